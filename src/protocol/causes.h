// The kinds of the cause beside every result (rsu_simlock_cause.h): one row each, with its
// enumerator's name and one sentence. The library's rsu_cause_name and rsu_cause_description give
// these rows; the tools read them here, without a call into the library. Also here: the exit codes
// rsu gives where the cause tells apart what the result alone cannot.
#pragma once

#include <stddef.h>

#include "rsu_simlock/rsu_simlock_cause.h"

namespace rsu::protocol {

struct CauseKind {
  int kind;
  const char* name;         // "RSU_CAUSE_LOCK_BUSY"
  const char* description;  // one sentence for people
};

#define RSU_CAUSE_ROW(kind, description) \
  { kind, #kind, description }
// Indexed by kind.
inline constexpr CauseKind kCauseKinds[] = {
    RSU_CAUSE_ROW(RSU_CAUSE_NONE, "no SIM lock call has run on this thread yet"),
    RSU_CAUSE_ROW(RSU_CAUSE_DATA, "the reply was hexadecimal data, decoded into the buffer"),
    RSU_CAUSE_ROW(RSU_CAUSE_EMPTY_REPLY, "the reply was empty"),
    RSU_CAUSE_ROW(RSU_CAUSE_NULL_REPLY, "the reply was \"(null)\", an empty reply"),
    RSU_CAUSE_ROW(RSU_CAUSE_TEXT_REPLY,
                  "the reply was a text, not data: the result is its length, nothing was written"),
    RSU_CAUSE_ROW(RSU_CAUSE_MODEM_ERROR_3001, "the modem replied ERROR:3001"),
    RSU_CAUSE_ROW(RSU_CAUSE_MODEM_ERROR_3000, "the modem replied ERROR:3000"),
    RSU_CAUSE_ROW(RSU_CAUSE_MODEM_ERROR_CODE, "the modem replied ERROR with another code"),
    RSU_CAUSE_ROW(RSU_CAUSE_MODEM_ERROR_NO_CODE, "the modem replied ERROR without a code"),
    RSU_CAUSE_ROW(RSU_CAUSE_BUFFER_TOO_SMALL, "the buffer is too small for the reply"),
    RSU_CAUSE_ROW(RSU_CAUSE_UNSUPPORTED_REQUEST,
                  "the request ID names no operation of the dispatcher"),
    RSU_CAUSE_ROW(RSU_CAUSE_NULL_BUFFER, "the buffer is missing"),
    RSU_CAUSE_ROW(RSU_CAUSE_BAD_LENGTH,
                  "a negative length, or a payload longer than the buffer: nothing was sent"),
    RSU_CAUSE_ROW(RSU_CAUSE_HEADER_OUT_OF_RANGE,
                  "the request code or type is above 255: nothing was sent"),
    RSU_CAUSE_ROW(RSU_CAUSE_PAYLOAD_TOO_LONG,
                  "the payload is longer than 372 bytes: nothing was sent"),
    RSU_CAUSE_ROW(RSU_CAUSE_NO_MEMORY, "an allocation failed"),
    RSU_CAUSE_ROW(RSU_CAUSE_SETUP_FAILED, "the socket adaptor could not be made"),
    RSU_CAUSE_ROW(RSU_CAUSE_LOCK_BUSY, "another exchange held the lock throughout the wait"),
    RSU_CAUSE_ROW(RSU_CAUSE_CONNECT_FAILED, "the connection to rild-oem could not be opened"),
    RSU_CAUSE_ROW(RSU_CAUSE_SEND_FAILED, "sending the request failed"),
    RSU_CAUSE_ROW(RSU_CAUSE_NO_REPLY, "the connection ended before any reply byte"),
    RSU_CAUSE_ROW(RSU_CAUSE_LENGTH_CUT_SHORT, "the reply broke off in its 4-byte length"),
    RSU_CAUSE_ROW(RSU_CAUSE_BAD_REPLY_LENGTH, "the daemon announced a negative reply length"),
    RSU_CAUSE_ROW(RSU_CAUSE_REPLY_CUT_SHORT, "fewer reply bytes came than the daemon announced"),
    RSU_CAUSE_ROW(RSU_CAUSE_DEADLINE, "the thread's time limit passed"),
};
#undef RSU_CAUSE_ROW
inline constexpr int kCauseKindCount = static_cast<int>(sizeof(kCauseKinds) / sizeof(kCauseKinds[0]));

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

// rsu's exit codes from the cause: the modem's ERROR:3001, which returns 1 as one reply byte does,
// and a text reply to the shared key, which returns its length as that many key bytes would.
inline constexpr int kExitModemError3001 = 16;
inline constexpr int kExitTextReplyForKey = 17;

}  // namespace rsu::protocol
