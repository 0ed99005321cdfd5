// Why an exchange ended as it did, as data: a kind and the numbers that go with it. The
// diagnosis (diagnose.h) decides it from the exchange's lines; only the report (describe.h) puts
// it into words, and nothing decides anything by reading those words.
#pragma once

#include <stddef.h>

#include <optional>
#include <string>
#include <vector>

#include "protocol/connect_failures.h"

namespace rsu::log {

enum class CauseKind {
  // Completed without an error.
  kCompleted,   // a result of 0 or more, with no decoding line to say more
  kReplyBytes,  // hex digits decoded into the buffer (the reset's scratch area: reset_scratch)
  kEmptyReply,
  kNullReply,   // the body "(null)", which counts as empty
  kTextReply,   // a text reply that is not hex: the result counts its characters
  // Failed, in the order of the steps of an exchange.
  kUnsupportedRequest,        // request_id
  kNoBuffer,                  // the caller passed NULL
  kBadLengths,                // buffer_len, payload_len
  kResetScratchAllocFailed,   // the reset's scratch area
  kSetUpFailed,               // the adaptor could not be made
  kLockNotObtained,           // lock_retries, lock_wait_ms, holder
  kConnectFailed,             // error_code, denial, denials, possible_failures
  kHeaderValueTooLarge,       // request_code, request_type
  kSlotOutOfRange,
  kCommandTooLong,            // command_length
  kCommandAllocFailed,        // command_length
  kSendFailed,                // send_part
  kFrameNotSent,              // sendRequest failed without a line saying where
  kNoReplyBuffer,             // recv_data given no buffer
  kNegativeReplyLength,       // announced_length
  kReplyAllocFailed,          // announced_length
  kClosedWithoutReply,        // error_code (errno, 0 when none)
  kNothingReceived,           // error_code: the receive failed before any reply byte
  kLengthBrokenOff,           // received, error_code
  kReplyBrokenOff,            // announced_length, received, error_code
  kBufferTooSmall,            // needed_length, buffer_len
  kModemError3000,
  kModemError3001,            // which the library returns as 1
  kModemErrorOther,           // reply_text when the traffic was shown
  kDeadlinePassed,            // deadline_ms, deadline_step: stopped before the connect
  kStepUnknown,               // the result is an error, but no line shows which step failed
  // The capture does not hold the whole exchange.
  kIncomplete,                // incomplete
};

// Which part of the request frame a failed send was sending.
enum class SendPart { kArgCount, kCommandLength, kCommand };

// The exchange that held the exchange lock while a wait for it gave up.
struct LockHolder {
  size_t number = 0;
  std::string operation;  // "" when its lines do not tell
  int tid = -1;
  bool complete = false;  // it finished in the capture
  // Not 0: it was still open this many lines after the wait's exchange ended, when that one was
  // handed out (an exchange held by a silent daemon can stay open for hours).
  size_t open_after_lines = 0;
};

// An SELinux denial that explains a failed connect.
struct Denial {
  size_t line = 0;
  std::string text;
};

// The two forms a denial of a client's connect to rild-oem takes: `{ write }` on the socket's
// sock_file (name="rild-oem"), `{ connectto }` on the daemon's unix_stream_socket (its path, or
// the daemon's domain rild); anything else is about another object.
enum class DenialTarget { kOther, kSockFile, kDaemonSocket };

// Why a denial near a failed connect was taken as its cause, or passed over.
enum class DenialReason {
  kTaken,         // enforcing, about rild-oem, of this process
  kPermissive,    // would be taken, but permissive=1 denied nothing: enforcing mode would deny it
  kOtherTarget,   // about another socket or object
  kOtherProcess,  // of another pid
  kNoPid,         // it names no process
  kPidReused,     // its pid's process died or was started anew between (event_line)
  kAmbiguousPid,  // the kernel log's, without a time, and the pid had several processes
  kFarInTime,     // seconds away on the same clock
  kDuplicate,     // the same denial (audit serial) as same_as, counted once
};

struct DenialVerdict {
  size_t line = 0;
  DenialReason reason = DenialReason::kOtherTarget;
  DenialTarget target = DenialTarget::kOther;
  int pid = -1;
  int64_t serial = -1;     // audit(...:serial), -1 without
  size_t event_line = 0;   // kPidReused, kAmbiguousPid
  int64_t seconds = 0;     // kFarInTime
  size_t same_as = 0;      // kDuplicate
  std::string object;      // what it is about: its path, name or class
  std::string text;        // the line's message, shortened

  bool Taken() const { return reason == DenialReason::kTaken; }
};


// Why an exchange's lines stop short.
enum class CutReason {
  kNone,
  kCaptureEnds,     // the capture ends before its last line
  kNewCall,         // its thread began a new call (at cut_line)
  kProcessDied,     // at cut_line: event_text
  kProcessStarted,  // started anew, at cut_line: event_text
};

// Where an exchange was when its lines stopped.
enum class StoppedAt {
  kBeforeExchange,
  kLockWait,
  kConnecting,
  kSendingCommand,
  kAwaitingReply,       // the command was sent; a silent daemon holds the exchange and the lock
  kAwaitingReplyBytes,  // the length came (announced_length), the bytes did not
  kDecoding,
  kClosing,
  kBeforeReturn,
};

struct Incomplete {
  bool began_before = false;  // the capture begins after its first line
  CutReason cut = CutReason::kNone;
  size_t cut_line = 0;
  // The first line in no logcat format after its last line (and before cut_line), 0 for none:
  // where the capture is damaged, which may be what lost its lines; damaged_lines in that run.
  size_t damaged_line = 0;
  size_t damaged_lines = 0;
  std::string event_text;    // the process event's line, for kProcessDied and kProcessStarted
  StoppedAt stopped = StoppedAt::kBeforeExchange;
  std::string last_message;  // its last line's message (long ones shortened)
};

struct Cause {
  CauseKind kind = CauseKind::kCompleted;
  std::optional<int> result;  // null when incomplete
  // The function whose line shows the failure ("connectTarget", "recv_data", ...); "" when the
  // exchange completed without an error or is incomplete.
  std::string step;

  // The numbers, each set for the kinds above that name it.
  std::optional<int> request_id;
  std::optional<int> request_code;
  std::optional<int> request_type;
  std::optional<int> buffer_len;
  std::optional<int> payload_len;
  std::optional<int> needed_length;
  std::optional<int> command_length;
  std::optional<int> announced_length;
  std::optional<int> received;
  std::optional<int> error_code;
  SendPart send_part = SendPart::kCommand;
  bool reset_scratch = false;  // kReplyBytes: into the reset's own scratch area, and dropped
  std::optional<std::string> reply_text;  // kModemErrorOther: the reply, when it was shown
  bool bare_error = false;  // kModemErrorOther: the word ERROR alone, without a code
  // kTextReply: the operation's reply is the shared key, and a text is no key (a failure, as rsu
  // reports it from the library's cause).
  bool key_expected = false;

  // Any failure the thread's time limit ended (the library's own line says so): the limit and
  // the step it passed in ("lock", "connect", "send", "receive").
  std::optional<int> deadline_ms;
  std::string deadline_step;

  // kLockNotObtained.
  std::optional<int> lock_retries;
  std::optional<double> lock_wait_ms;
  std::optional<LockHolder> holder;

  // kConnectFailed: the denial taken, every denial judged, and the kinds of failure the lines
  // cannot tell apart.
  std::optional<Denial> denial;
  std::vector<DenialVerdict> denials;
  std::vector<protocol::ConnectFailure> possible_failures;  // in rsu doctor's words

  // kIncomplete (for a lock wait cut off, holder is set too).
  Incomplete incomplete;

  bool failed() const;  // an error (ERROR:3001 and a text for the key included) or incomplete
};

// A stable lower-case name for the kind ("connect_failed"), for JSON.
const char* CauseKindName(CauseKind kind);
// Stable names for JSON: "taken", "permissive", "other_target", ...; "sock_file", ...
const char* DenialReasonName(DenialReason reason);
const char* DenialTargetName(DenialTarget target);


}  // namespace rsu::log
