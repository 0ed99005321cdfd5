// The rsu command line taken apart, and its output put together: plain functions, no library
// calls, so both can be tested alone. main.cpp runs the request in between. The command line
// (one table of commands, `log` and `help` among them, and one of options) is in cli.cpp, the
// reports in cli_report.cpp.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace rsu::cli {

// Exit codes: one per result code of the library, and one for bad arguments.
inline constexpr int kExitOk = 0;               // result >= 0: the exchange completed
inline constexpr int kExitFailed = 11;          // -1 MODEM_STATUS_FAILED
inline constexpr int kExitUnsupported = 12;     // -2 MODEM_STATUS_UNSUPPORTED_COMMAND
inline constexpr int kExitModemError3000 = 13;  // -3 MODEM_STATUS_MODEM_ERROR_3000
inline constexpr int kExitBufferError = 14;     // -4 MODEM_STATUS_BUFFER_ERROR
inline constexpr int kExitModemError = 15;      // -5 MODEM_STATUS_MODEM_ERROR
inline constexpr int kExitUnknownResult = 20;   // any other negative result
inline constexpr int kExitUsage = 64;           // bad arguments: no request was made
inline constexpr int kExitIoError = 74;         // EX_IOERR: standard output could not be written

inline constexpr int kDefaultBufferLen = 256;
inline constexpr int kMaxBufferLen = 1 << 20;
inline constexpr int kDefaultRequestCode = 100;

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
  // Not requests: `rsu log` reads a capture, `rsu help` prints help.
  kLog,
  kHelp,
};

// liblog priorities for --log-level; kLogUnchanged leaves liblog as it is.
inline constexpr int kLogUnchanged = -1;

struct Invocation {
  Command command = Command::kApiVersion;
  std::string name;  // as typed: "api-version"
  int request_id = 0;
  int request_code = kDefaultRequestCode;
  int buffer_len = kDefaultBufferLen;
  std::string payload;  // raw bytes
  bool has_payload = false;
  bool show_key = false;
  bool json = false;
  int log_priority = kLogUnchanged;
};

struct Parsed {
  enum class Kind {
    kRun,         // make the request in `invocation`
    kLog,         // run `rsu log` with `log_args`
    kHelp,        // print `text` (help, or the version) and exit 0
    kUsageError,  // `text` is the message
  };
  Kind kind = Kind::kUsageError;
  Invocation invocation;
  std::string text;
  std::vector<std::string> log_args;  // the words after "log"
};

// Parses argv[1..]. Reads the --file it names (a file that cannot be read is a usage error).
// `log` takes the words after it as its own, so it comes first.
Parsed ParseArgs(const std::vector<std::string>& args);

// Whether the arguments ask for JSON, even when they are otherwise wrong.
bool WantsJson(const std::vector<std::string>& args);

int ExitCodeFor(int result);
// "OK" for results of 0 or more, else the result code's name in the library's header.
const char* ResultName(int result);
std::string ResultMeaning(int result);

// What the request gave back: the result and the buffer as the library left it.
struct Outcome {
  int result = 0;
  std::vector<uint8_t> buffer;
};

// Text and JSON reports on stdout (each ends with a newline); the JSON is written by jsoncpp.
std::string FormatText(const Invocation& invocation, const Outcome& outcome);
std::string FormatJson(const Invocation& invocation, const Outcome& outcome);
// The JSON report of a usage error.
std::string FormatJsonUsageError(const std::string& message);

}  // namespace rsu::cli
