// The kinds of the cause beside every result (rsu_simlock_cause.h): one row each, with its
// enumerator's name, what it says of the exchange, the result it gives, its usual step, whether the
// modem may have acted, the advice, and one sentence. Every reader decides from these columns
// (the accessors below): the JNI layer, Java's CauseKind (a test compares the two), the doctors,
// rsu and rsu log. The library's rsu_cause_name and rsu_cause_description give the names and
// sentences; the tools read the rows here, without a call into the library. Also here: the exit
// codes rsu gives where the cause tells apart what the result alone cannot.
#pragma once

#include <errno.h>
#include <stddef.h>

#include "rsu_simlock/rsu_simlock.h"
#include "rsu_simlock/rsu_simlock_cause.h"

namespace rsu::protocol {

// What a kind says about the exchange, the class the readers decide on: the JNI layer and Java
// (reply data or a throw), the doctors (the daemon answered), rsu's report (the modem may have
// acted).
enum class Outcome {
  kNone,        // no call has run
  kData,        // a reply of data: the call succeeds
  kText,        // a whole reply that is text, not data
  kModemError,  // the modem answered ERROR
  kNoRoom,      // a whole reply the buffer could not hold
  kRefused,     // refused before anything was sent
  kLocal,       // a failure on this side: memory, the adaptor, the lock
  kConnect,     // the connect to rild-oem failed
  kBrokenOff,   // the exchange broke off before a whole reply came
};

// What a caller should do about a call that did not end in reply data (Java's
// SimLockException.Advice, the same names).
enum class Advice { kRetry, kGiveUp, kOutcomeUnknown };

struct CauseKind {
  const char* name;         // "RSU_CAUSE_LOCK_BUSY"
  const char* description;  // one sentence for people
  int kind;
  Outcome outcome;
  int result;     // the result the kind gives; for a count (data, text), 0, the least
  int step;       // the step the library usually records it in (enum rsu_step)
  Advice advice;  // for a read, or when nothing was sent
  // The request may have reached the modem without a reply that says what it did: for an
  // operation that changes the modem, and with any of the request sent, the outcome is unknown.
  bool may_have_acted;
};

#define RSU_CAUSE_ROW(kind, outcome, result, step, may_have_acted, advice, description) \
  { #kind, description, kind, Outcome::outcome, result, step, Advice::advice, may_have_acted }
// Indexed by kind.
inline constexpr CauseKind kCauseKinds[] = {
    RSU_CAUSE_ROW(RSU_CAUSE_NONE, kNone, MODEM_STATUS_FAILED, RSU_STEP_NONE, false, kGiveUp,
                  "no SIM lock call has run on this thread yet"),
    RSU_CAUSE_ROW(RSU_CAUSE_DATA, kData, 0, RSU_STEP_DECODE, false, kGiveUp,
                  "the reply was hexadecimal data, decoded into the buffer"),
    RSU_CAUSE_ROW(RSU_CAUSE_EMPTY_REPLY, kData, 0, RSU_STEP_DECODE, false, kGiveUp,
                  "the reply was empty"),
    RSU_CAUSE_ROW(RSU_CAUSE_NULL_REPLY, kData, 0, RSU_STEP_DECODE, false, kGiveUp,
                  "the reply was \"(null)\", an empty reply"),
    RSU_CAUSE_ROW(RSU_CAUSE_TEXT_REPLY, kText, 0, RSU_STEP_DECODE, true, kGiveUp,
                  "the reply was a text, not data: the result is its length, nothing was written"),
    RSU_CAUSE_ROW(RSU_CAUSE_MODEM_ERROR_3001, kModemError, MODEM_STATUS_MODEM_ERROR_3001,
                  RSU_STEP_DECODE, false, kGiveUp, "the modem replied ERROR:3001"),
    RSU_CAUSE_ROW(RSU_CAUSE_MODEM_ERROR_3000, kModemError, MODEM_STATUS_MODEM_ERROR_3000,
                  RSU_STEP_DECODE, false, kGiveUp, "the modem replied ERROR:3000"),
    RSU_CAUSE_ROW(RSU_CAUSE_MODEM_ERROR_CODE, kModemError, MODEM_STATUS_MODEM_ERROR,
                  RSU_STEP_DECODE, false, kGiveUp, "the modem replied ERROR with another code"),
    RSU_CAUSE_ROW(RSU_CAUSE_MODEM_ERROR_NO_CODE, kModemError, MODEM_STATUS_MODEM_ERROR,
                  RSU_STEP_DECODE, false, kGiveUp, "the modem replied ERROR without a code"),
    RSU_CAUSE_ROW(RSU_CAUSE_BUFFER_TOO_SMALL, kNoRoom, MODEM_STATUS_BUFFER_ERROR, RSU_STEP_DECODE,
                  true, kGiveUp, "the buffer is too small for the reply"),
    RSU_CAUSE_ROW(RSU_CAUSE_UNSUPPORTED_REQUEST, kRefused, MODEM_STATUS_UNSUPPORTED_COMMAND,
                  RSU_STEP_DISPATCH, false, kGiveUp,
                  "the request ID names no operation of the dispatcher"),
    RSU_CAUSE_ROW(RSU_CAUSE_NULL_BUFFER, kRefused, MODEM_STATUS_BUFFER_ERROR, RSU_STEP_CHECK, false,
                  kGiveUp, "the buffer is missing"),
    RSU_CAUSE_ROW(RSU_CAUSE_BAD_LENGTH, kRefused, MODEM_STATUS_BUFFER_ERROR, RSU_STEP_CHECK, false,
                  kGiveUp,
                  "a negative length, or a payload longer than the buffer: nothing was sent"),
    // The frame's own checks, which run where the frame is built, before its first byte goes.
    RSU_CAUSE_ROW(RSU_CAUSE_HEADER_OUT_OF_RANGE, kRefused, MODEM_STATUS_FAILED, RSU_STEP_SEND,
                  false, kGiveUp, "the request code or type is above 255: nothing was sent"),
    RSU_CAUSE_ROW(RSU_CAUSE_PAYLOAD_TOO_LONG, kRefused, MODEM_STATUS_FAILED, RSU_STEP_SEND, false,
                  kGiveUp, "the payload is longer than 372 bytes: nothing was sent"),
    // Usually the reply's copy, after the request went out (the reset's scratch area: CHECK).
    RSU_CAUSE_ROW(RSU_CAUSE_NO_MEMORY, kLocal, MODEM_STATUS_FAILED, RSU_STEP_RECEIVE, true, kRetry,
                  "an allocation failed"),
    RSU_CAUSE_ROW(RSU_CAUSE_SETUP_FAILED, kLocal, MODEM_STATUS_FAILED, RSU_STEP_SETUP, true, kRetry,
                  "the socket adaptor could not be made"),
    RSU_CAUSE_ROW(RSU_CAUSE_LOCK_BUSY, kLocal, MODEM_STATUS_FAILED, RSU_STEP_LOCK, true, kRetry,
                  "another exchange held the lock throughout the wait"),
    // Retry, but give up for the errnos of a gate (DeniedConnect).
    RSU_CAUSE_ROW(RSU_CAUSE_CONNECT_FAILED, kConnect, MODEM_STATUS_FAILED, RSU_STEP_CONNECT, false,
                  kRetry, "the connection to rild-oem could not be opened"),
    RSU_CAUSE_ROW(RSU_CAUSE_SEND_FAILED, kBrokenOff, MODEM_STATUS_FAILED, RSU_STEP_SEND, true,
                  kRetry, "sending the request failed"),
    RSU_CAUSE_ROW(RSU_CAUSE_NO_REPLY, kBrokenOff, MODEM_STATUS_FAILED, RSU_STEP_RECEIVE, true,
                  kRetry, "the connection ended before any reply byte"),
    RSU_CAUSE_ROW(RSU_CAUSE_LENGTH_CUT_SHORT, kBrokenOff, MODEM_STATUS_FAILED, RSU_STEP_RECEIVE,
                  true, kRetry, "the reply broke off in its 4-byte length"),
    // A daemon that announces a negative length says the same again.
    RSU_CAUSE_ROW(RSU_CAUSE_BAD_REPLY_LENGTH, kBrokenOff, MODEM_STATUS_FAILED, RSU_STEP_RECEIVE,
                  true, kGiveUp, "the daemon announced a negative reply length"),
    RSU_CAUSE_ROW(RSU_CAUSE_REPLY_CUT_SHORT, kBrokenOff, MODEM_STATUS_FAILED, RSU_STEP_RECEIVE,
                  true, kRetry, "fewer reply bytes came than the daemon announced"),
    RSU_CAUSE_ROW(RSU_CAUSE_DEADLINE, kBrokenOff, MODEM_STATUS_FAILED, RSU_STEP_RECEIVE, true,
                  kRetry, "the thread's time limit passed"),
};
#undef RSU_CAUSE_ROW
inline constexpr int kCauseKindCount =
    static_cast<int>(sizeof(kCauseKinds) / sizeof(kCauseKinds[0]));

constexpr bool CauseRowsInOrder() {
  for (int i = 0; i < kCauseKindCount; ++i) {
    if (kCauseKinds[i].kind != i) return false;
  }
  return true;
}
static_assert(CauseRowsInOrder() && kCauseKindCount == RSU_CAUSE_DEADLINE + 1,
              "one row per kind, in the header's order");

// The row of a kind, or nullptr for a number that is none.
constexpr const CauseKind* FindCauseKind(int kind) {
  return kind >= 0 && kind < kCauseKindCount ? &kCauseKinds[kind] : nullptr;
}

// The steps of rsu_step, by number, as the library's deadline line and the tools name them.
inline constexpr const char* kStepNames[] = {"none",    "check", "dispatch", "setup", "lock",
                                             "connect", "send",  "receive",  "decode"};
static_assert(sizeof(kStepNames) / sizeof(kStepNames[0]) == RSU_STEP_DECODE + 1,
              "one name per step, in the header's order");

constexpr const char* StepName(int step) {
  return step >= 0 && step <= RSU_STEP_DECODE ? kStepNames[step] : "none";
}

// The readers' questions, each answered from the row (a number that is no kind: kNone's row).
constexpr const CauseKind& CauseRow(int kind) {
  const CauseKind* row = FindCauseKind(kind);
  return row != nullptr ? *row : kCauseKinds[RSU_CAUSE_NONE];
}

constexpr Outcome OutcomeOf(int kind) { return CauseRow(kind).outcome; }

// The call succeeds with the reply's bytes (the JNI layer returns them, Java's isSuccess). A
// cause of no kind leaves it to the result: data when it is 0 or more.
constexpr bool IsReplyData(int kind, int result) {
  const Outcome outcome = OutcomeOf(kind);
  return (outcome == Outcome::kData || outcome == Outcome::kNone) && result >= 0;
}

// The modem itself answered, with an error: the way to it works (the doctors' "modem answered").
constexpr bool IsModemError(int kind) { return OutcomeOf(kind) == Outcome::kModemError; }

// The request went out, or may have, and no whole reply came (why.cpp's SentNote).
constexpr bool EndsWithoutAWholeReply(int kind) {
  const CauseKind& row = CauseRow(kind);
  return row.may_have_acted && row.outcome != Outcome::kText && row.outcome != Outcome::kNoRoom;
}

// The modem may have acted on a call whose outcome nothing tells: an operation that changes it
// (Operation::changes_modem), any of its request sent, and a kind that may have acted.
constexpr bool ModemMayHaveActed(int kind, bool changes_modem, int sent) {
  return changes_modem && sent != RSU_SENT_NOTHING && CauseRow(kind).may_have_acted;
}

// The errnos of a connect that a gate refused (the socket's rights, SELinux): asking again gets
// the same answer.
constexpr bool DeniedConnect(int sys_errno) { return sys_errno == EACCES || sys_errno == EPERM; }

// What to do about a call (Java's getAdvice()).
constexpr Advice AdviceOf(int kind, bool changes_modem, int sent, int sys_errno) {
  if (ModemMayHaveActed(kind, changes_modem, sent)) return Advice::kOutcomeUnknown;
  if (OutcomeOf(kind) == Outcome::kConnect && DeniedConnect(sys_errno)) return Advice::kGiveUp;
  return CauseRow(kind).advice;
}

// The names of the advice, as Java's enum spells them.
constexpr const char* AdviceName(Advice advice) {
  switch (advice) {
    case Advice::kRetry:
      return "RETRY";
    case Advice::kGiveUp:
      return "GIVE_UP";
    case Advice::kOutcomeUnknown:
      return "OUTCOME_UNKNOWN";
  }
  return "GIVE_UP";
}

// rsu's exit codes from the cause: the modem's ERROR:3001, which returns 1 as one reply byte does,
// and a text reply to the shared key, which returns its length as that many key bytes would.
inline constexpr int kExitModemError3001 = 16;
inline constexpr int kExitTextReplyForKey = 17;

}  // namespace rsu::protocol
