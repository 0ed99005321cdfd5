#include "log/describe.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>

#include <algorithm>

#include "protocol/limits.h"
#include "protocol/operations.h"
#include "protocol/connect_failures.h"
#include "tools/common/names.h"

namespace rsu::log {
namespace {

// snprintf into a string; longer texts are cut (they only quote log lines, themselves cut). A
// C-style variadic function, so that the compiler checks every format against its arguments: a
// length such as %lu for a size_t is right on 64-bit targets only.
// NOLINTNEXTLINE(cert-dcl50-cpp): a parameter pack cannot carry the format attribute.
__attribute__((format(printf, 1, 2))) std::string Printf(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  const int length = vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  return length < 0 ? std::string() : std::string(buffer);
}

std::string Quote(const std::string& text) {
  constexpr size_t kMaxShown = 120;
  // A text of 120 bytes is shown whole; one of 121 becomes its first 120 and three dots.
  return "\"" + (text.size() > kMaxShown ? text.substr(0, kMaxShown) + "..." : text) + "\"";
}

// The dispatcher's request IDs, lowest and highest, as the catalogue has them.
std::pair<int, int> RequestIdRange() {
  int low = 0;
  int high = 0;
  for (const protocol::Operation& op : protocol::kOperations) {
    if (op.request_id == 0) continue;
    // A low of 0 means none seen yet, which works only because entries with ID 0 are skipped
    // above. IDs 0, 5, 3 take low from 0 to 5 to 3 and high to 5.
    low = low == 0 ? op.request_id : std::min(low, op.request_id);
    high = std::max(high, op.request_id);
  }
  return {low, high};
}

// Lines in no logcat format after the exchange's last line: "line N (and M more)".
std::string DamagedLines(const Incomplete& incomplete) {
  return Printf("line %zu", incomplete.damaged_line) +
         (incomplete.damaged_lines > 1 ? Printf(" and %zu more", incomplete.damaged_lines - 1)
                                       : std::string());
}

std::string CutText(const Incomplete& incomplete) {
  if (incomplete.damaged_line != 0) {
    // What cut it is the damage, whatever came after.
    const std::string damaged = "the capture is damaged after this exchange's last line: " +
                                DamagedLines(incomplete) + " in no logcat format";
    switch (incomplete.cut) {
      case CutReason::kCaptureEnds:
        return damaged + ", and its thread writes none of its lines after them";
      case CutReason::kNewCall:
        return damaged + Printf(", then its thread began a new call at line %zu",
                                incomplete.cut_line);
      case CutReason::kProcessDied:
      case CutReason::kProcessStarted:
        return damaged + Printf(", then the process %s at line %zu (%s)",
                                incomplete.cut == CutReason::kProcessDied ? "died"
                                                                          : "was started anew",
                                incomplete.cut_line, Quote(incomplete.event_text).c_str());
      case CutReason::kNone:
        break;
    }
  }
  switch (incomplete.cut) {
    case CutReason::kCaptureEnds:
      return "the capture ends before this exchange's last line";
    case CutReason::kNewCall:
      return Printf("its thread began a new call at line %zu before this exchange's last line: "
                    "the process restarted, or lines were lost",
                    incomplete.cut_line);
    case CutReason::kProcessDied:
    case CutReason::kProcessStarted:
      return Printf("the process %s at line %zu (%s) before this exchange's last line",
                    incomplete.cut == CutReason::kProcessDied ? "died" : "was started anew",
                    incomplete.cut_line, Quote(incomplete.event_text).c_str());
    case CutReason::kNone:
      break;
  }
  return "";
}

std::string StoppedText(const Cause& cause) {
  switch (cause.incomplete.stopped) {
    case StoppedAt::kBeforeExchange:
      return "before the exchange began";
    case StoppedAt::kLockWait:
      return "while it waited for the exchange lock";
    case StoppedAt::kConnecting:
      return std::string("while it connected to ") + protocol::kSocketName;
    case StoppedAt::kAwaitingReply:
      return "after the command was sent, waiting for the reply (a daemon that stays silent "
             "holds the exchange and the lock)";
    case StoppedAt::kSendingCommand:
      return "while it sent the command";
    case StoppedAt::kAwaitingReplyBytes:
      // For an incomplete exchange, Diagnose copies the announced length into the Cause at this
      // stop alone, so the other phrases cannot use it.
      return Printf("after the daemon announced %d reply bytes, waiting for them",
                    cause.announced_length.value_or(0));
    case StoppedAt::kDecoding:
      return "while it decoded the reply";
    case StoppedAt::kClosing:
      return "while it closed the connection";
    case StoppedAt::kBeforeReturn:
      break;
  }
  return "before the operation returned";
}

std::string IncompleteText(const Cause& cause) {
  const Incomplete& incomplete = cause.incomplete;
  std::string why = CutText(incomplete);
  if (incomplete.began_before) {
    // Both ends can be missing: the lost beginning is then named first and the cut joined with ";
    // and". With only the beginning lost, the cut's text is empty and the joint is left out.
    why = "the capture begins after this exchange's first line" +
          (why.empty() ? std::string() : "; and " + why);
  }
  return "incomplete: " + why + "; its last line, " + Quote(incomplete.last_message) +
         ", came " + StoppedText(cause);
}

std::string LockText(const Cause& cause) {
  std::string why = Printf("the exchange lock was not obtained: the wait gave up after %d retries",
                           cause.lock_retries.value_or(static_cast<int>(protocol::kLockRetries)));
  // Milliseconds shown as seconds with one decimal: 2300 gives "(2.3 s)". A wait that was not
  // measured is left out.
  if (cause.lock_wait_ms) why += Printf(" (%.1f s)", *cause.lock_wait_ms / 1000.0);
  if (!cause.holder) return why + "; the exchange that held it is not in the capture";
  const LockHolder& holder = *cause.holder;
  // Opens a bracket that each of the three returns below must close.
  why += Printf(" while exchange #%zu held it (%s", holder.number,
                holder.operation.empty() ? "operation unknown" : holder.operation.c_str());
  if (holder.tid >= 0) why += Printf(", tid %d", holder.tid);
  if (holder.complete) return why + ")";
  // Not 0: the holder was still open that many lines later. At 0 the sentence says instead that it
  // did not finish in the capture.
  if (holder.open_after_lines != 0) {
    return why + Printf(", which had not finished %zu lines later)", holder.open_after_lines);
  }
  return why + ", which did not finish in the capture)";
}

std::string ReceiveText(const Cause& cause) {
  const int error = cause.error_code.value_or(0);
  // A receive that failed, rather than a daemon that closed: the errno in words.
  const std::string then = error != 0 ? ", then " + ReceiveErrnoWords(error) : std::string();
  switch (cause.kind) {
    case CauseKind::kNoReplyBuffer:
      return "no output buffer (NULL): the command was sent, the reply was not read";
    case CauseKind::kNegativeReplyLength:
      return Printf("the daemon announced a negative reply length (%d); nothing more was read",
                    cause.announced_length.value_or(0));
    case CauseKind::kReplyAllocFailed:
      return Printf("no memory for the %d-byte reply body (allocation failed)",
                    cause.announced_length.value_or(0));
    case CauseKind::kClosedWithoutReply:
      return "the daemon closed the connection without a reply";
    case CauseKind::kNothingReceived:
      return ReceiveErrnoWords(error) + " before any reply byte";
    case CauseKind::kLengthBrokenOff:
      return Printf("the daemon's reply broke off in its 4-byte length (%d bytes came%s)",
                    cause.received.value_or(0), then.c_str());
    default:  // kReplyBrokenOff
      if (error != 0) {
        return Printf("the daemon announced %d reply bytes and %d came%s: an incomplete reply",
                      cause.announced_length.value_or(0), cause.received.value_or(0),
                      then.c_str());
      }
      return Printf("the daemon announced %d reply bytes and closed the connection after %d: "
                    "an incomplete reply",
                    cause.announced_length.value_or(0), cause.received.value_or(0));
  }
}

// The kinds of failure the lines cannot tell apart, in words: "no socket, no daemon and DAC".
std::string Kinds(const std::vector<protocol::ConnectFailure>& kinds) {
  std::string text;
  for (size_t i = 0; i < kinds.size(); ++i) {
    if (i > 0) text += i + 1 == kinds.size() ? " and " : ", ";
    text += protocol::ConnectFailureWord(kinds[i]);
  }
  return text;
}

std::string ConnectText(const Cause& cause) {
  const char* socket = protocol::kSocketName;
  std::string text;
  if (cause.denial) {
    // The kinds are appended outside Printf, so they do not count against its buffer.
    text = Printf("could not connect to %s: SELinux denied it (line %zu: %s): ", socket,
                  cause.denial->line, Quote(cause.denial->text).c_str()) +
           Kinds(cause.possible_failures) + ", which a denial does not tell apart";
  } else {
    // The number is the call's return value, not an errno; -1 is also what TakeConnect fills in
    // when the connect line itself is absent.
    text = Printf("could not connect to %s (socket_local_client returned %d): the library's "
                  "connect line carries no errno, so ",
                  socket, cause.error_code.value_or(-1)) +
           Kinds(cause.possible_failures) +
           " look alike here; no denial of this process for " + socket +
           " is at hand, and a missing denial proves nothing (dontaudit rules and the kernel's "
           "rate limit hide them)";
  }
  // Added to either text above, since a permissive denial let the access through and cannot be the
  // cause. The first one is quoted and the break passes over the others.
  for (const DenialVerdict& v : cause.denials) {
    if (v.reason != DenialReason::kPermissive) continue;
    text += Printf("; a permissive denial (line %zu: %s) denied nothing, but enforcing mode would "
                   "deny it",
                   v.line, Quote(v.text).c_str());
    break;
  }
  return text;
}

std::string SendText(const Cause& cause) {
  switch (cause.kind) {
    case CauseKind::kConnectFailed:
      return ConnectText(cause);
    case CauseKind::kHeaderValueTooLarge:
      // Both values are shown, because the cause does not record which of them is over the limit.
      return Printf("request code %d or request type %d is above %d: refused before anything "
                    "was sent",
                    cause.request_code.value_or(0), cause.request_type.value_or(0),
                    protocol::kMaxHeaderValue);
    case CauseKind::kSlotOutOfRange:
      return Printf("the slot does not fit the command prefix (%d to %d): refused before "
                    "anything was sent",
                    protocol::kMinSlot, protocol::kMaxSlot);
    case CauseKind::kCommandTooLong:
      return Printf("the command would be %d bytes, at most %d are sent (%d payload bytes): "
                    "refused before anything was sent",
                    cause.command_length.value_or(0),
                    static_cast<int>(protocol::kCommandLengthLimit - 1),
                    protocol::kMaxPayloadBytes);
    case CauseKind::kCommandAllocFailed:
      return Printf("no memory for the %d-byte command (allocation failed); the connection was "
                    "closed",
                    cause.command_length.value_or(-1));
    // The braces are needed: without them the jump to default would cross the initialisation of
    // `what`, which does not compile.
    case CauseKind::kSendFailed: {
      const char* what = cause.send_part == SendPart::kArgCount        ? "the arg count"
                         : cause.send_part == SendPart::kCommandLength ? "the command length"
                                                                       : "the command";
      return Printf("sending %s to %s failed: the daemon had closed the connection, or the "
                    "send broke off; the connection was closed",
                    what, protocol::kSocketName);
    }
    // Reached when none of the lines for a particular send step was found, as their rules stand
    // before this one in kFailureRules.
    default:  // kFrameNotSent
      return "the request frame was not sent";
  }
}

std::string Described(const Cause& cause);

}  // namespace

std::string ReceiveErrnoWords(int error) {
  const char* symbol = protocol::ErrnoSymbol(error);
  const std::string name = symbol != nullptr ? symbol : "errno " + std::to_string(error);
  switch (error) {
    case EAGAIN:
      return "the thread's time limit passed (" + name + ")";
    case ECONNRESET:
      return "connection reset by the daemon (" + name + ")";
    default:
      return "the receive failed (" + name + ")";
  }
}

// With the library's deadline line, the words say that the thread's limit ended the call.
std::string Describe(const Cause& cause) {
  std::string words = Described(cause);
  if (!cause.deadline_ms || cause.kind == CauseKind::kDeadlinePassed) return words;
  return words + Printf("; the thread's time limit of %d ms ended the call at %s",
                        *cause.deadline_ms, cause.deadline_step.c_str());
}

namespace {

std::string Described(const Cause& cause) {
  const int result = cause.result.value_or(0);
  switch (cause.kind) {
    case CauseKind::kCompleted:
      return "";
    case CauseKind::kReplyBytes:
      return Printf("%d reply %s decoded from hex%s", result, result == 1 ? "byte" : "bytes",
                    cause.reset_scratch ? " into the reset's own scratch area, and dropped" : "");
    case CauseKind::kEmptyReply:
      return "an empty reply";
    case CauseKind::kNullReply:
      return "the reply \"(null)\", which counts as empty";
    case CauseKind::kTextReply:
      if (cause.key_expected) {
        return Printf("a text reply of %d %s, not a key", result,
                      result == 1 ? "character" : "characters");
      }
      return Printf("a text reply of %d %s, not hex: the result counts the characters and "
                    "nothing was written to the buffer",
                    result, result == 1 ? "character" : "characters");
    case CauseKind::kModemError3001:
      return "the modem replied ERROR:3001, which the library returns as 1 (not one decoded "
             "byte)";
    case CauseKind::kUnsupportedRequest: {
      const auto [low, high] = RequestIdRange();
      return Printf("request ID %d is not supported (the dispatcher knows %d to %d); no "
                    "operation ran",
                    cause.request_id.value_or(0), low, high);
    }
    case CauseKind::kNoBuffer:
      return "the caller passed no buffer (NULL); no exchange was started";
    case CauseKind::kBadLengths:
      return Printf("the caller's lengths cannot be right (buffer_len=%d, payload_len=%d); no "
                    "exchange was started",
                    cause.buffer_len.value_or(0), cause.payload_len.value_or(0));
    case CauseKind::kResetScratchAllocFailed:
      return Printf("the reset's %d-byte scratch area could not be allocated (out of memory); no "
                    "exchange was started",
                    protocol::kResetScratchSize);
    case CauseKind::kSetUpFailed:
      return "the adaptor could not be created (out of memory); no lock was tried";
    case CauseKind::kLockNotObtained:
      return LockText(cause);
    case CauseKind::kConnectFailed:
    case CauseKind::kHeaderValueTooLarge:
    case CauseKind::kSlotOutOfRange:
    case CauseKind::kCommandTooLong:
    case CauseKind::kCommandAllocFailed:
    case CauseKind::kSendFailed:
    case CauseKind::kFrameNotSent:
      return SendText(cause);
    case CauseKind::kNoReplyBuffer:
    case CauseKind::kNegativeReplyLength:
    case CauseKind::kReplyAllocFailed:
    case CauseKind::kClosedWithoutReply:
    case CauseKind::kNothingReceived:
    case CauseKind::kLengthBrokenOff:
    case CauseKind::kReplyBrokenOff:
      return ReceiveText(cause);
    case CauseKind::kBufferTooSmall:
      return Printf("the buffer is too small: the reply needs %d bytes, the buffer holds %d",
                    cause.needed_length.value_or(0), cause.buffer_len.value_or(0));
    case CauseKind::kModemError3000:
      return "the modem replied ERROR:3000";
    case CauseKind::kModemErrorOther:
      if (cause.bare_error) return "the modem replied ERROR without a code";
      return cause.reply_text ? "the modem replied " + Quote(*cause.reply_text) +
                                    ", an error code the library has no name for"
                              : "the modem replied ERROR with a code the library has no name "
                                "for (3000 and 3001 have their own)";
    case CauseKind::kDeadlinePassed:
      return Printf("the thread's time limit of %d ms passed before the %s: nothing was sent",
                    cause.deadline_ms.value_or(0), cause.deadline_step.c_str());
    case CauseKind::kStepUnknown:
      return Printf("the result is %d, but the lines do not show which step failed", result);
    case CauseKind::kIncomplete:
      return IncompleteText(cause);
  }
  return "";
}

}  // namespace

std::string DenialWhy(const DenialVerdict& v) {
  switch (v.reason) {
    case DenialReason::kTaken:
      return Printf("about %s (%s), of this process (pid %d), enforcing", v.object.c_str(),
                    DenialTargetName(v.target), v.pid);
    case DenialReason::kPermissive:
      return Printf("about %s, of this process, but permissive=1: it denied nothing (enforcing "
                    "mode would deny it)",
                    v.object.c_str());
    // The object may be empty, when the denial named none; a general word then keeps the sentence
    // whole.
    case DenialReason::kOtherTarget:
      return "about " + (v.object.empty() ? std::string("another object") : v.object) +
             Printf(", not a write to %s's sock_file nor a connectto on its daemon's socket",
                    protocol::kSocketName);
    case DenialReason::kOtherProcess:
      return Printf("of pid %d, another process", v.pid);
    case DenialReason::kNoPid:
      return "it names no process";
    case DenialReason::kPidReused:
      return Printf("the pid's process died or was started anew at line %zu, between the two",
                    v.event_line);
    case DenialReason::kAmbiguousPid:
      return Printf("from the kernel log, without a time beside logcat's, and the pid had another "
                    "process (line %zu)",
                    v.event_line);
    case DenialReason::kFarInTime:
      return Printf("%lld s away from the connect", static_cast<long long>(v.seconds));
    // The audit serial identifies the event, so a second line with the same one adds no evidence;
    // same_as is the line that was counted.
    case DenialReason::kDuplicate:
      return Printf("the same denial as line %zu (audit serial %lld), counted once", v.same_as,
                    static_cast<long long>(v.serial));
  }
  return "";
}

std::string Meaning(const Cause& cause) {
  if (cause.kind == CauseKind::kIncomplete || !cause.result) {
    return "the capture does not hold the whole exchange";
  }
  const int result = *cause.result;
  // Must come before the tests on the result: its 1 would otherwise read as "1 reply byte".
  if (cause.kind == CauseKind::kModemError3001) return "the modem replied ERROR:3001";
  if (cause.kind == CauseKind::kTextReply && cause.key_expected) return kTextForKeyMeaning;
  // Characters are split off before the general case, which would call a text of 12 characters "12
  // reply bytes".
  if (cause.kind == CauseKind::kTextReply && result > 0) {
    return "the exchange completed, a text reply of " + std::to_string(result) +
           (result == 1 ? " character" : " characters");
  }
  if (result > 0) {
    return "the exchange completed, " + std::to_string(result) +
           (result == 1 ? " reply byte" : " reply bytes");
  }
  return tools::ResultMeaning(result);  // 0, and the error codes
}

}  // namespace rsu::log
