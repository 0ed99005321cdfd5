// The library's result codes: one row each, with the name people see, what it means, and the exit
// code rsu gives for it. The codes themselves are the installed header's; only the tools read the
// names, meanings and exit codes, so the library's code refers to none of this table.
//
// Also here: the reply texts that produce a result other than a byte count.
#pragma once

#include <string_view>

#include "rsu_simlock/rsu_simlock.h"

namespace rsu::protocol {

struct Result {
  int code;
  int exit_code;        // rsu's
  const char* name;     // the header's enumerator, "MODEM_STATUS_FAILED"
  const char* meaning;  // one wording, for reports
};

// rsu's exit codes that belong to no row.
inline constexpr int kExitOk = 0;              // result 0 or more
inline constexpr int kExitUnknownResult = 20;  // a negative result the library does not document
inline constexpr int kExitUsage = 64;          // bad arguments: nothing was sent

#define RSU_RESULT_ROW(code, meaning, exit_code) \
  { code, exit_code, #code, meaning }
inline constexpr Result kResults[] = {
    RSU_RESULT_ROW(MODEM_STATUS_MODEM_ERROR_3001,
                   "the exchange completed, 1 reply byte, or the modem's ERROR:3001 (also 1)",
                   kExitOk),
    RSU_RESULT_ROW(MODEM_STATUS_FAILED,
                   "the exchange failed: setup, lock, connect, send, receive or memory", 11),
    RSU_RESULT_ROW(MODEM_STATUS_UNSUPPORTED_COMMAND, "request ID not supported", 12),
    RSU_RESULT_ROW(MODEM_STATUS_MODEM_ERROR_3000, "the modem replied ERROR:3000", 13),
    RSU_RESULT_ROW(MODEM_STATUS_BUFFER_ERROR, "buffer missing or too small for the reply", 14),
    RSU_RESULT_ROW(MODEM_STATUS_MODEM_ERROR, "the modem replied ERROR with another code", 15),
};
#undef RSU_RESULT_ROW

// The row of a code, or nullptr: 0 and the byte counts other than 1 have none, nor do negative
// codes the library never returns.
constexpr const Result* FindResult(int code) {
  for (const Result& row : kResults) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

// The exit code rsu gives for a result.
constexpr int ExitCodeFor(int code) {
  if (code >= 0) return kExitOk;
  const Result* row = FindResult(code);
  return row != nullptr ? row->exit_code : kExitUnknownResult;
}

// Reply texts that are not hexadecimal and mean something: "(null)" is an empty reply,
// "ERROR:<code>" the modem's error, 3000 and 3001 having results of their own.
inline constexpr char kNullReply[] = "(null)";
inline constexpr char kErrorWord[] = "ERROR";
inline constexpr int kModemError3000 = 3000;
inline constexpr int kModemError3001 = 3001;

static_assert(FindResult(0) == nullptr, "an empty reply is a count, not a row");
static_assert(ExitCodeFor(-6) == kExitUnknownResult, "undocumented codes are told apart");

}  // namespace rsu::protocol
