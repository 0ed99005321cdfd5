// rsu's two tables, from which both the parser's rules (cli.cpp) and every help text
// (cli_help.cpp) come: the options, with the commands that take each, and the commands, each
// with its usage, help and the function that runs it (run.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <iterator>
#include <string>
#include <string_view>

#include "cli.h"
#include "protocol/operations.h"
#include "run.h"
#include "tools/common/options.h"

namespace rsu::cli {

using rsu::tools::Option;

constexpr uint32_t Bit(Command command) { return 1U << static_cast<unsigned>(command); }

// Option scopes: the commands that take each option. The main help has a bit of its own.
inline constexpr uint32_t kRequests = Bit(Command::kLog) - 1;
inline constexpr uint32_t kDirect = kRequests & ~Bit(Command::kRequest);
inline constexpr uint32_t kWithBuffer = kRequests & ~Bit(Command::kReset);
inline constexpr uint32_t kWithPayload = Bit(Command::kUpdateSettings) | Bit(Command::kRequest);
inline constexpr uint32_t kWithKey = Bit(Command::kSharedKey) | Bit(Command::kRequest);
inline constexpr uint32_t kMainHelp = 1U << 31;
static_assert(Bit(Command::kHelp) < kMainHelp, "a command's bit collides with the main help's");

enum OptionId {
  kOptJson,
  kOptBufferLen,
  kOptCode,
  kOptRawCode,
  kOptFile,
  kOptShowKey,
  kOptVerbose,
  kOptLogLevel,
  kOptTimeout,
  kOptHelp,
  kOptVersion,
};

// The help's numbers are rsu's limits and the catalogue's (FillIn): {max_code} the highest request
// code, {code} the default one, {max_buffer} and {buffer} the reply buffer's highest and default
// length.
inline constexpr Option kOptions[] = {
    {kOptJson, "--json", 0, nullptr, "print one JSON object instead of text (errors too)",
     kRequests | kMainHelp},
    {kOptBufferLen, "--buffer-len", 0, "N",
     "bytes in the reply buffer, 0 to {max_buffer} (default {buffer})", kWithBuffer | kMainHelp},
    {kOptCode, "--code", 0, "N",
     "request code of a direct operation, 0 to {max_code} (default {code})", kDirect | kMainHelp},
    {kOptRawCode, "--raw-code", 0, "N",
     "a request code passed to the library as given, any whole number: for\n"
     "testing the library with a code outside 0 to {max_code} (it refuses one above\n"
     "{max_code} and sends the low 8 bits of a negative one)",
     kDirect | kMainHelp},
    {kOptFile, "--file", 0, "FILE", "the payload's raw bytes (update-settings, request)",
     kWithPayload | kMainHelp},
    {kOptShowKey, "--show-key", 0, nullptr, "print the shared key's bytes (shared-key, request 1)",
     kWithKey | kMainHelp},
    {kOptVerbose, "--verbose", 0, nullptr,
     "show every library log line on stderr (same as --log-level debug)", kRequests | kMainHelp},
    {kOptLogLevel, "--log-level", 0, "LEVEL",
     "verbose, debug, info, warn, error or silent: the lowest priority of\n"
     "the library's log lines that are shown. On a host they go to\n"
     "stderr and the default is silent (the library writes error-priority\n"
     "lines on ordinary paths); on a device they go to logcat, unchanged\n"
     "unless this is given",
     kRequests | kMainHelp},
    {kOptTimeout, "--timeout", 0, "MS",
     "a time limit for the call, 1 to 3600000 ms: the wait for the lock, the\n"
     "connect, the send and the reply all end when it passes (exit 11)",
     kRequests | kMainHelp},
    {kOptHelp, "--help", 'h', nullptr, "this text; 'rsu COMMAND --help' for a command's own",
     rsu::tools::kAllCommands},
    {kOptVersion, "--version", 0, nullptr, "the version of rsu", kMainHelp},
};

constexpr bool InIdOrder() {
  for (size_t i = 0; i < std::size(kOptions); ++i) {
    if (kOptions[i].id != static_cast<int>(i)) return false;
  }
  return true;
}
static_assert(InIdOrder(), "kOptions[id] is the row of option id");

// Fields in the order of the table's columns; 8 padding bytes per row of a constant table do not
// matter.
struct CommandInfo {  // NOLINT(clang-analyzer-optin.performance.Padding)
  Command command;
  const char* name;
  const char* args;  // after the name, in the usage line
  const char* summary;
  const char* detail;  // nullptr: the command writes its own help (log)
  RunFunction run;     // what runs the command (run.h)
};

// An operation's command name is the catalogue's (protocol/operations.h).
constexpr const char* CommandOf(int type) { return rsu::protocol::OperationOf(type).command; }

// The help's numbers are the catalogue's: {type} is the command's request type, {payload} the
// payload limit, {scratch} the reset's scratch area, {code} the default request code, {buffer} the
// default buffer length, {ids} the dispatcher's request IDs with their commands, {unsupported} the
// result of any other ID and {past_ids} the first number above the IDs (FillIn).
inline constexpr CommandInfo kCommands[] = {
    {Command::kSharedKey, CommandOf(rsu::protocol::kTypeGetSharedKey), "",
     "fetch the modem's shared key (type {type})",
     "Fetches the modem's shared key: rsu_get_shared_key(code, buff, buffer_len), type {type}.\n"
     "Only the number of key bytes is printed, unless --show-key is given.\n",
     RunRequest},
    {Command::kUpdateSettings, CommandOf(rsu::protocol::kTypeUpdateSimlockSettings),
     "HEX | --file FILE", "send new SIM lock settings (type {type})",
     "Sends new SIM lock settings: rsu_update_simlock_settings(code, buff, payload_len,\n"
     "buffer_len), request type {type}. HEX is the payload as hex digits (an even number,\n"
     "either case; \"\" for none); --file FILE takes the payload from a file's raw bytes. At most\n"
     "{payload} bytes. The reply overwrites the payload in the buffer, so the payload must fit "
     "it;\n"
     "--buffer-len defaults to {buffer}, or to the payload's length when that is more.\n",
     RunRequest},
    {Command::kSimlockVersion, CommandOf(rsu::protocol::kTypeGetSimlockVersion), "",
     "read the SIM lock version (type {type})",
     "Reads the SIM lock version: rsu_get_simlock_version(code, buff, buffer_len), type {type}.\n",
     RunRequest},
    {Command::kReset, CommandOf(rsu::protocol::kTypeResetSimlockSettings), "",
     "reset the SIM lock settings (type {type})",
     "Resets the SIM lock settings: rsu_reset_simlock_settings(code), request type {type}. The\n"
     "library takes the reply into a {scratch}-byte area of its own and drops it; only the result\n"
     "is shown. Takes no --buffer-len.\n",
     RunRequest},
    {Command::kModemStatus, CommandOf(rsu::protocol::kTypeGetModemStatus), "",
     "read the modem status (type {type})",
     "Reads the modem status: rsu_get_modem_status(code, buff, buffer_len), request type "
     "{type}.\n",
     RunRequest},
    {Command::kModemConfig, CommandOf(rsu::protocol::kTypeGetModemConfig), "",
     "read the modem configuration (type {type})",
     "Reads the modem configuration: rsu_get_modem_config(code, buff, buffer_len), type {type}.\n",
     RunRequest},
    {Command::kApiVersion, CommandOf(rsu::protocol::kTypeGetApiVersion), "",
     "read the modem's API version (type {type})",
     "Reads the modem's API version: rsu_get_api_version(code, buff, buffer_len), type {type}.\n",
     RunRequest},
    {Command::kSimSlots, CommandOf(rsu::protocol::kTypeGetSimSlots), "",
     "read the SIM slot information (type {type})",
     "Reads the SIM slot information: rsu_get_sim_slots(code, buff, buffer_len), type {type}.\n"
     "(The dispatcher has no request ID for it.)\n",
     RunRequest},
    {Command::kRequest, "request", "ID [HEX | --file FILE]",
     "ModemAPI_Send_request with request ID ID",
     "Calls the dispatcher: ModemAPI_Send_request(ID, buff, buffer_len, payload_len), which\n"
     "always uses request code {code}. Its IDs, each the operation of a command:\n"
     "{ids}"
     "Any other ID (0, negative, {past_ids} and above) gives {unsupported}. HEX or --file FILE "
     "puts\n"
     "a payload (at most {payload} bytes, and no more than --buffer-len) at the start of the\n"
     "buffer and gives its length as payload_len, which ID {update_id} sends. --show-key applies\n"
     "to ID {key_id}.\n",
     RunRequest},
    {Command::kLog, "log", "[FILE|DIR|-]...",
     "diagnose every exchange in a logcat capture or bug\nreport ('rsu log --help'); makes no "
     "request",
     nullptr, RunLogCommand},
    {Command::kDoctor, "doctor", "[--app PACKAGE] [--json]",
     "check what stands between a client and rild-oem\n('rsu doctor --help')", nullptr,
     RunDoctorCommand},
    {Command::kHelp, "help", "[COMMAND]", "this text, or a command's own",
     "Prints rsu's help, or with COMMAND that command's own (as 'rsu COMMAND --help').\n", RunText},
};

// The requests come first, one per operation of the catalogue in the order of its request types,
// so that a new operation without a command here, or out of place, fails to compile.
constexpr bool CommandsFollowTheCatalogue() {
  size_t i = 0;
  for (const rsu::protocol::Operation& op : rsu::protocol::kOperations) {
    if (i >= std::size(kCommands) || static_cast<int>(kCommands[i].command) != op.type - 1 ||
        std::string_view(kCommands[i].name) != op.command) {
      return false;
    }
    ++i;
  }
  return kCommands[i].command == Command::kRequest;
}
static_assert(CommandsFollowTheCatalogue(), "one command per operation, in request-type order");

// The help texts.
std::string MainHelp();
std::string CommandHelp(const CommandInfo& info);

}  // namespace rsu::cli
