// The rsu command line taken apart, and its output put together: plain functions, no library
// calls, so both can be tested alone. main.cpp runs the request in between. The command line
// (one table of commands, `log` and `help` among them, and one of options) is in cli.cpp, the
// reports in cli_report.cpp.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "log/exchanges.h"
#include "protocol/causes.h"
#include "protocol/limits.h"
#include "protocol/results.h"
#include "rsu_simlock/rsu_simlock_cause.h"
#include "tools/common/names.h"

namespace rsu::cli {

// Exit codes beyond the results' own (the catalogue's, protocol/results.h).
using rsu::protocol::kExitOk;
using rsu::protocol::kExitUsage;         // bad arguments: no request was made
inline constexpr int kExitIoError = 74;  // EX_IOERR: standard output could not be written

inline constexpr int kDefaultBufferLen = 256;
inline constexpr int kMaxBufferLen = 1 << 20;
inline constexpr int kMaxTimeoutMs = 3600000;

enum class Command {
  kSharedKey,
  kUpdateSettings,
  kSimlockVersion,
  kReset,
  kModemStatus,
  kModemConfig,
  kApiVersion,
  kSimSlots,
  kRequest,
  // Not requests: `rsu log` reads a capture, `rsu doctor` checks the way to the daemon, `rsu help`
  // prints help.
  kLog,
  kDoctor,
  kHelp,
};

// liblog priorities for --log-level; kLogUnchanged leaves liblog as it is.
inline constexpr int kLogUnchanged = -1;

struct Invocation {
  Command command = Command::kApiVersion;
  std::string name;  // as typed: "api-version"
  int request_id = 0;
  int request_code = rsu::protocol::kDefaultRequestCode;
  int buffer_len = kDefaultBufferLen;
  std::string payload;  // raw bytes
  bool has_payload = false;
  bool show_key = false;
  bool json = false;
  int log_priority = kLogUnchanged;
  int timeout_ms = 0;  // --timeout: the call's time limit; 0 for none
};

struct Parsed;
struct Library;  // run.h
// A function of the command table's column (run.h has them): runs what a parse asks for.
using RunFunction = int (*)(const Parsed& parsed, const Library& library);

struct Parsed {
  enum class Kind {
    kRun,         // make the request in `invocation`
    kLog,         // run `rsu log` with `log_args`
    kDoctor,      // run `rsu doctor` with `log_args` (the words after "doctor")
    kHelp,        // print `text` (help, or the version) and exit 0
    kUsageError,  // `text` is the message
  };
  Kind kind = Kind::kUsageError;
  Invocation invocation;
  std::string text;
  std::vector<std::string> log_args;  // the words after "log"
  // What runs it: the function of the command's row, or the help's or the usage error's.
  RunFunction run = nullptr;
  bool json_error = false;  // a usage error of a command line that asks for JSON
};

// Parses argv[1..]. Reads the --file it names (a file that cannot be read is a usage error).
// `log` takes the words after it as its own, so it comes first.
Parsed ParseArgs(const std::vector<std::string>& args);

// Whether the arguments ask for JSON, even when they are otherwise wrong.
bool WantsJson(const std::vector<std::string>& args);

// The exit code, name and meaning of a result, as every tool shows them.
using rsu::tools::ExitCodeFor;
using rsu::tools::ResultMeaning;
using rsu::tools::ResultName;

// What the request gave back: the result and the buffer as the library left it, and the
// library's own account of the exchange, from its lines (why.h).
struct Outcome {
  int result = 0;
  std::vector<uint8_t> buffer;
  std::optional<rsu::log::Exchange> exchange;
  // The library's cause of the call (rsu_last_cause), read on the calling thread right after it.
  std::optional<rsu_cause> cause;
};

// rsu's exit code for the outcome: the result's, but for what the cause tells apart from reply
// bytes: ERROR:3001 (kExitModemError3001) and a text reply to the shared key
// (kExitTextReplyForKey), both failures.
int ExitCodeForOutcome(const Invocation& invocation, const Outcome& outcome);

// Text and JSON reports on stdout (each ends with a newline); the JSON is written by jsoncpp. For
// a failed result with the library's account of it, the text ends in a "why:" line with the
// failed step and its cause, and the JSON has that exchange as `rsu log --json` writes it.
std::string FormatText(const Invocation& invocation, const Outcome& outcome);
std::string FormatJson(const Invocation& invocation, const Outcome& outcome);
// The JSON report of a usage error.
std::string FormatJsonUsageError(const std::string& message);

}  // namespace rsu::cli
