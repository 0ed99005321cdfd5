// rsu's command line and reports, without the library: argument tables, the exit code of every
// result, and the text and JSON of typical outcomes.
#include "cli.h"

#include <android/log.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "protocol/operations.h"
#include "run.h"
#include "rsu_simlock/rsu_simlock.h"
#include "trace_check.h"
#include "why.h"

namespace rsu::cli {
namespace {

using Args = std::vector<std::string>;

std::string TempFile(const std::string& content) {
  char path[] = "/tmp/rsu_cli_test_XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(static_cast<ssize_t>(content.size()), write(fd, content.data(), content.size()));
  close(fd);
  return path;
}

TEST(RsuCliArgs, GoodCommandLines) {
  const std::string settings = TempFile(std::string("\x0A\x00\xFF", 3));
  const std::string largest = TempFile(std::string(RSU_MAX_PAYLOAD_LEN, '\x5A'));
  const std::string empty = TempFile("");
  // Each row gives its command and how the rest differs from the default invocation: code 100,
  // buffer 256, no payload, no key shown, text, liblog unchanged.
  struct Case {
    const char* name;
    Args args;
    Command command;
    std::function<void(Invocation*)> differs;
  };
  const std::vector<Case> cases = {
      {"plain", {"api-version"}, Command::kApiVersion, [](Invocation*) {}},
      {"options before",
       {"--json", "--buffer-len", "8", "modem-status"},
       Command::kModemStatus,
       [](Invocation* w) {
         w->buffer_len = 8;
         w->json = true;
       }},
      {"options after, = form",
       {"sim-slots", "--buffer-len=0", "--code=255"},
       Command::kSimSlots,
       [](Invocation* w) {
         w->buffer_len = 0;
         w->request_code = 255;
       }},
      {"raw code: a negative one reaches the library as given",
       {"sim-slots", "--raw-code=-1"},
       Command::kSimSlots,
       [](Invocation* w) { w->request_code = -1; }},
      {"largest buffer",
       {"modem-config", "--buffer-len", "1048576"},
       Command::kModemConfig,
       [](Invocation* w) { w->buffer_len = 1048576; }},
      {"shared key shown",
       {"shared-key", "--show-key"},
       Command::kSharedKey,
       [](Invocation* w) { w->show_key = true; }},
      {"raw code above 255 passes to the library",
       {"simlock-version", "--raw-code", "256"},
       Command::kSimlockVersion,
       [](Invocation* w) { w->request_code = 256; }},
      {"code 0",
       {"modem-status", "--code", "0"},
       Command::kModemStatus,
       [](Invocation* w) { w->request_code = 0; }},
      {"reset",
       {"reset", "--code", "7"},
       Command::kReset,
       [](Invocation* w) { w->request_code = 7; }},
      {"update, hex in either case",
       {"update-settings", "0aFf"},
       Command::kUpdateSettings,
       [](Invocation* w) { w->payload = "\x0A\xFF"; }},
      {"update, empty payload",
       {"update-settings", ""},
       Command::kUpdateSettings,
       [](Invocation*) {}},
      {"update from a file",
       {"update-settings", "--file", settings},
       Command::kUpdateSettings,
       [](Invocation* w) { w->payload = std::string("\x0A\x00\xFF", 3); }},
      {"update from an empty file",
       {"update-settings", "--file=" + empty},
       Command::kUpdateSettings,
       [](Invocation*) {}},
      {"update of 372 bytes widens the default buffer",
       {"update-settings", "--file", largest},
       Command::kUpdateSettings,
       [](Invocation* w) {
         w->buffer_len = 372;
         w->payload = std::string(372, '\x5A');
       }},
      {"update keeps a given buffer length",
       {"update-settings", "0102", "--buffer-len", "3"},
       Command::kUpdateSettings,
       [](Invocation* w) {
         w->buffer_len = 3;
         w->payload = "\x01\x02";
       }},
      {"update with a buffer of exactly the payload",
       {"update-settings", "0102", "--buffer-len", "2"},
       Command::kUpdateSettings,
       [](Invocation* w) {
         w->buffer_len = 2;
         w->payload = "\x01\x02";
       }},
      {"request", {"request", "7"}, Command::kRequest, [](Invocation* w) { w->request_id = 7; }},
      {"request, negative ID",
       {"request", "-1"},
       Command::kRequest,
       [](Invocation* w) { w->request_id = -1; }},
      {"request, most negative ID",
       {"request", "-2147483648"},
       Command::kRequest,
       [](Invocation* w) { w->request_id = INT32_MIN; }},
      {"request with payload",
       {"request", "2", "0102", "--show-key"},
       Command::kRequest,
       [](Invocation* w) {
         w->request_id = 2;
         w->payload = "\x01\x02";
         w->show_key = true;
       }},
      {"after --",
       {"--", "request", "-5"},
       Command::kRequest,
       [](Invocation* w) { w->request_id = -5; }},
      {"verbose",
       {"api-version", "--verbose"},
       Command::kApiVersion,
       [](Invocation* w) { w->log_priority = ANDROID_LOG_DEBUG; }},
      {"log level wins over verbose",
       {"--verbose", "--log-level", "warn", "api-version"},
       Command::kApiVersion,
       [](Invocation* w) { w->log_priority = ANDROID_LOG_WARN; }},
      {"silent",
       {"--log-level=silent", "api-version"},
       Command::kApiVersion,
       [](Invocation* w) { w->log_priority = ANDROID_LOG_SILENT; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Invocation want;
    want.command = c.command;
    c.differs(&want);
    const Parsed parsed = ParseArgs(c.args);
    ASSERT_EQ(Parsed::Kind::kRun, parsed.kind) << parsed.text;
    const Invocation& inv = parsed.invocation;
    EXPECT_EQ(want.command, inv.command);
    EXPECT_EQ(want.request_id, inv.request_id);
    EXPECT_EQ(want.request_code, inv.request_code);
    EXPECT_EQ(want.buffer_len, inv.buffer_len);
    EXPECT_EQ(want.payload, inv.payload);
    EXPECT_EQ(want.show_key, inv.show_key);
    EXPECT_EQ(want.json, inv.json);
    EXPECT_EQ(want.log_priority, inv.log_priority);
  }
  for (const std::string& path : {settings, largest, empty}) unlink(path.c_str());
}

TEST(RsuCliArgs, BadCommandLinesAreUsageErrors) {
  const std::string too_long = TempFile(std::string(RSU_MAX_PAYLOAD_LEN + 1, '\x01'));
  struct Case {
    const char* name;
    Args args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, "no command given"},
      {"unknown command", {"frobnicate"}, "unknown command 'frobnicate'"},
      {"command in the wrong case", {"API-VERSION"}, "unknown command 'API-VERSION'"},
      {"unknown option", {"api-version", "--jsn"}, "unknown option '--jsn'"},
      {"single-dash option", {"api-version", "-x"}, "unknown option '-x'"},
      {"extra argument", {"api-version", "extra"}, "unexpected argument 'extra' for api-version"},
      {"non-hex payload", {"update-settings", "0G"}, "not a hex digit in the payload: 'G'"},
      {"0x payload", {"update-settings", "0x01"}, "not a hex digit in the payload: 'x'"},
      {"odd payload",
       {"update-settings", "012"},
       "the payload has an odd number of hex digits (3)"},
      {"payload over 372 bytes",
       {"update-settings", std::string(2 * 373, 'A')},
       "the payload has 373 bytes; the library sends at most 372"},
      {"file over 372 bytes",
       {"update-settings", "--file", too_long},
       "the payload has more than 372 bytes; the library sends at most 372"},
      {"missing file",
       {"update-settings", "--file", "/nonexistent/settings.bin"},
       "cannot read /nonexistent/settings.bin: No such file or directory"},
      {"directory as file", {"update-settings", "--file", "/"}, "cannot read /: Is a directory"},
      {"hex and file",
       {"update-settings", "01", "--file", too_long},
       "give the payload as HEX or as --file, not both"},
      {"no payload", {"update-settings"}, "update-settings needs the payload: HEX or --file FILE"},
      {"negative buffer length",
       {"api-version", "--buffer-len", "-1"},
       "--buffer-len -1 is out of range (0 to 1048576)"},
      {"buffer length too big",
       {"api-version", "--buffer-len", "1048577"},
       "--buffer-len 1048577 is out of range (0 to 1048576)"},
      {"buffer length not a number",
       {"api-version", "--buffer-len", "12k"},
       "--buffer-len must be a whole number, not '12k'"},
      {"buffer length out of int",
       {"api-version", "--buffer-len", "99999999999"},
       "--buffer-len 99999999999 is out of range (0 to 1048576)"},
      {"buffer length without value",
       {"api-version", "--buffer-len"},
       "--buffer-len needs a value"},
      {"buffer length twice",
       {"api-version", "--buffer-len", "1", "--buffer-len=2"},
       "--buffer-len given twice"},
      {"buffer length for reset", {"reset", "--buffer-len", "4"}, "reset takes no --buffer-len"},
      {"code not a number",
       {"api-version", "--code", "x"},
       "--code must be a whole number, not 'x'"},
      {"negative code", {"modem-status", "--code", "-1"}, "--code -1 is out of range (0 to 255)"},
      {"code above 255", {"api-version", "--code=256"}, "--code 256 is out of range (0 to 255)"},
      {"code out of int",
       {"api-version", "--code", "4294967396"},
       "--code 4294967396 is out of range (0 to 255)"},
      {"raw code out of int",
       {"api-version", "--raw-code", "4294967396"},
       "--raw-code 4294967396 is out of range (-2147483648 to 2147483647)"},
      {"code and raw code",
       {"api-version", "--code", "1", "--raw-code", "1"},
       "give --code or --raw-code, not both"},
      {"raw code for request",
       {"request", "3", "--raw-code", "100"},
       "request takes no --raw-code (the dispatcher uses 100)"},
      {"payload longer than the buffer",
       {"update-settings", "0A0B0C0D", "--buffer-len", "2"},
       "the payload (4 bytes) does not fit the buffer (--buffer-len 2)"},
      {"request's payload longer than the buffer",
       {"request", "2", "--buffer-len=0", "01"},
       "the payload (1 byte) does not fit the buffer (--buffer-len 0)"},
      {"code for request",
       {"request", "3", "--code", "100"},
       "request takes no --code (the dispatcher uses 100)"},
      {"file for a read", {"api-version", "--file", too_long}, "api-version takes no --file"},
      {"show-key on another command",
       {"modem-status", "--show-key"},
       "modem-status has no key to show"},
      {"value for a flag", {"api-version", "--json=yes"}, "--json takes no value"},
      {"unknown log level", {"api-version", "--log-level", "loud"}, "unknown --log-level 'loud'"},
      {"request without ID", {"request"}, "request needs a request ID"},
      {"request ID not a number",
       {"request", "two"},
       "request ID must be a whole number, not 'two'"},
      {"request ID out of int",
       {"request", "2147483648"},
       "request ID 2147483648 is out of range (-2147483648 to 2147483647)"},
      {"request with two payloads",
       {"request", "2", "01", "02"},
       "unexpected argument '02' for request"},
      {"help of an unknown command", {"help", "nope"}, "unknown command 'nope'"},
      {"help of two commands",
       {"help", "reset", "log"},
       "help takes one command name, not also 'log'"},
      {"log after an option",
       {"--json", "log"},
       "log comes first, before its options: rsu log "
       "[FILE|DIR|-]... [--json] ..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed parsed = ParseArgs(c.args);
    EXPECT_EQ(Parsed::Kind::kUsageError, parsed.kind);
    EXPECT_EQ(c.message, parsed.text);
  }
  unlink(too_long.c_str());
}

// The library as the command table's functions see it: a fake that records each call.
std::vector<std::string> gCalls;

int FakeOperation(int type, int code, unsigned char*, int buffer_len, int payload_len) {
  gCalls.push_back("operation " + std::to_string(type) + " code " + std::to_string(code) +
                   " buffer " + std::to_string(buffer_len) + " payload " +
                   std::to_string(payload_len));
  return 0;
}
int FakeDispatcher(int request_id, unsigned char*, int buffer_len, int payload_len) {
  gCalls.push_back("dispatcher " + std::to_string(request_id) + " buffer " +
                   std::to_string(buffer_len) + " payload " + std::to_string(payload_len));
  return MODEM_STATUS_UNSUPPORTED_COMMAND;
}
int FakeTimeout(int timeout_ms) {
  gCalls.push_back("timeout " + std::to_string(timeout_ms));
  return 0;
}
int FakeLastCause(rsu_cause*, size_t) { return -1; }
int FakeDoctor(const std::vector<std::string>& args) {
  std::string call = "doctor";
  for (const std::string& arg : args) call += " " + arg;
  gCalls.push_back(call);
  return 3;
}

TEST(RsuCliRun, EachCommandRunsTheFunctionOfItsRow) {
  const Library library = {FakeOperation, FakeDispatcher, FakeTimeout, FakeLastCause, FakeDoctor};
  const struct {
    Args args;
    std::vector<std::string> calls;
    int exit_code;
  } cases[] = {
      {{"api-version"}, {"operation 7 code 100 buffer 256 payload 0"}, kExitOk},
      {{"reset", "--code", "5"}, {"operation 4 code 5 buffer 256 payload 0"}, kExitOk},
      {{"update-settings", "0A0B", "--buffer-len", "8"},
       {"operation 2 code 100 buffer 8 payload 2"},
       kExitOk},
      {{"sim-slots", "--timeout", "50"},
       {"timeout 50", "operation 8 code 100 buffer 256 payload 0"},
       kExitOk},
      {{"request", "9"}, {"dispatcher 9 buffer 256 payload 0"}, 12},
      {{"doctor", "--json"}, {"doctor --json"}, 3},
      {{"help", "reset"}, {}, kExitOk},
      {{"--version"}, {}, kExitOk},
      {{"nope"}, {}, kExitUsage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    gCalls.clear();
    EXPECT_EQ(c.exit_code, rsu::cli::Run(c.args, library));
    EXPECT_EQ(c.calls, gCalls);
  }
}

TEST(RsuCliArgs, HelpForTheToolAndEachCommand) {
  const Parsed main_help = ParseArgs({"--help"});
  ASSERT_EQ(Parsed::Kind::kHelp, main_help.kind);
  for (const char* name : {"shared-key", "update-settings", "simlock-version", "reset",
                           "modem-status", "modem-config", "api-version", "sim-slots", "request"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(std::string::npos, main_help.text.find(std::string("  ") + name)) << main_help.text;
    for (const Args& args : {Args{name, "--help"}, Args{"help", name}, Args{"-h", name, "junk"}}) {
      const Parsed parsed = ParseArgs(args);
      ASSERT_EQ(Parsed::Kind::kHelp, parsed.kind);
      EXPECT_EQ(0u, parsed.text.find(std::string("usage: rsu ") + name)) << parsed.text;
    }
  }
  for (const char* code :
       {"   0  result 0 or more", "  11  -1 MODEM_STATUS_FAILED",
        "  12  -2 MODEM_STATUS_UNSUPPORTED_COMMAND", "  13  -3 MODEM_STATUS_MODEM_ERROR_3000",
        "  14  -4 MODEM_STATUS_BUFFER_ERROR", "  15  -5 MODEM_STATUS_MODEM_ERROR",
        "  20  any other negative result", "  64  bad arguments"}) {
    EXPECT_NE(std::string::npos, main_help.text.find(code)) << code;
  }
  EXPECT_EQ(main_help.text, ParseArgs({"help"}).text);
}

TEST(RsuCliArgs, HelpTakesItsNumbersFromTheCatalogue) {
  // Each command's request type; the payload limit; the reset's scratch area; the dispatcher's
  // code, its IDs with their commands, and the result and the first number past them.
  for (const rsu::protocol::Operation& op : rsu::protocol::kOperations) {
    SCOPED_TRACE(op.command);
    const std::string type = "(type " + std::to_string(op.type) + ")";
    EXPECT_NE(std::string::npos, ParseArgs({"--help"}).text.find(type));
    EXPECT_NE(std::string::npos,
              ParseArgs({"help", op.command}).text.find("type " + std::to_string(op.type) + "."));
  }
  const std::string update = ParseArgs({"help", "update-settings"}).text;
  EXPECT_NE(std::string::npos,
            update.find("At most\n" + std::to_string(rsu::protocol::kMaxPayloadBytes) + " bytes"))
      << update;
  const std::string reset = ParseArgs({"help", "reset"}).text;
  EXPECT_NE(std::string::npos,
            reset.find(std::to_string(rsu::protocol::kResetScratchSize) + "-byte area"))
      << reset;
  const std::string request = ParseArgs({"help", "request"}).text;
  EXPECT_NE(std::string::npos,
            request.find("request code " + std::to_string(rsu::protocol::kDefaultRequestCode)));
  EXPECT_NE(std::string::npos,
            request.find("at most " + std::to_string(rsu::protocol::kMaxPayloadBytes) + " bytes"));
  EXPECT_NE(std::string::npos, request.find("gives " + std::to_string(MODEM_STATUS_UNSUPPORTED_COMMAND)));
  int past = 0;
  for (const rsu::protocol::Operation& op : rsu::protocol::kOperations) {
    if (op.request_id == 0) continue;
    EXPECT_NE(std::string::npos, request.find(std::to_string(op.request_id) + " " + op.command))
        << op.command << "\n" << request;
    past = std::max(past, op.request_id + 1);
  }
  EXPECT_NE(std::string::npos, request.find(std::to_string(past) + " and above")) << request;
  EXPECT_EQ(std::string::npos, request.find('{')) << "a field left unfilled: " << request;
}

// The options' numbers are rsu's limits: the request code's range and default, the buffer's.
TEST(RsuCliArgs, TheOptionsHelpTakesItsNumbersFromTheLimits) {
  const std::string max_code = std::to_string(rsu::protocol::kMaxHeaderValue);
  const std::string help = ParseArgs({"--help"}).text;
  for (const std::string& line :
       {"request code of a direct operation, 0 to " + max_code + " (default " +
            std::to_string(rsu::protocol::kDefaultRequestCode) + ")",
        "a code outside 0 to " + max_code + " (it refuses one above",
        "  " + max_code + " and sends",
        "bytes in the reply buffer, 0 to " + std::to_string(kMaxBufferLen) + " (default " +
            std::to_string(kDefaultBufferLen) + ")"}) {
    EXPECT_NE(std::string::npos, help.find(line)) << line << "\n" << help;
  }
  EXPECT_EQ(std::string::npos, help.find('{')) << "a field left unfilled: " << help;
  for (const char* command : {"modem-status", "update-settings", "api-version"}) {
    const std::string own = ParseArgs({"help", command}).text;
    EXPECT_NE(std::string::npos, own.find("0 to " + max_code)) << own;
    EXPECT_EQ(std::string::npos, own.find('{')) << "a field left unfilled: " << own;
  }
  EXPECT_NE(std::string::npos, ParseArgs({"help", "update-settings"})
                                   .text.find("defaults to " + std::to_string(kDefaultBufferLen)));
}

TEST(RsuCliArgs, EachCommandsHelpListsExactlyTheOptionsItTakes) {
  const std::string payload = TempFile("\x01");
  // The words that make a good command line of each, and the options it takes beyond --json,
  // --verbose and --log-level, which every request takes.
  struct Case {
    Args command;
    std::string takes;
  };
  const std::vector<Case> cases = {
      {{"shared-key"}, "--buffer-len --code --raw-code --show-key"},
      {{"update-settings", "01"}, "--buffer-len --code --raw-code --file"},
      {{"simlock-version"}, "--buffer-len --code --raw-code"},
      {{"reset"}, "--code --raw-code"},
      {{"modem-status"}, "--buffer-len --code --raw-code"},
      {{"modem-config"}, "--buffer-len --code --raw-code"},
      {{"api-version"}, "--buffer-len --code --raw-code"},
      {{"sim-slots"}, "--buffer-len --code --raw-code"},
      {{"request", "2"}, "--buffer-len --file --show-key"},
  };
  const std::vector<Args> options = {{"--json"},          {"--buffer-len", "8"},  {"--code", "1"},
                                     {"--raw-code", "1"}, {"--file", payload},    {"--show-key"},
                                     {"--verbose"},       {"--log-level", "warn"}};
  for (const Case& c : cases) {
    const Parsed help = ParseArgs({"help", c.command[0]});
    ASSERT_EQ(Parsed::Kind::kHelp, help.kind);
    const std::string usage = help.text.substr(0, help.text.find('\n'));
    const std::string takes = " --json --verbose --log-level " + c.takes + " ";
    for (const Args& option : options) {
      SCOPED_TRACE(c.command[0] + " " + option[0]);
      Args args = c.command;
      if (option[0] == "--file" && c.command[0] == "update-settings") args.pop_back();
      args.insert(args.end(), option.begin(), option.end());
      const bool accepted = ParseArgs(args).kind == Parsed::Kind::kRun;
      EXPECT_EQ(takes.find(" " + option[0] + " ") != std::string::npos, accepted);
      EXPECT_EQ(accepted, usage.find("[" + option[0] + " ") != std::string::npos ||
                              usage.find("[" + option[0] + "]") != std::string::npos)
          << usage;
      EXPECT_EQ(accepted, help.text.find("\n  " + option[0] + " ") != std::string::npos)
          << help.text;
    }
  }
  unlink(payload.c_str());
}

TEST(RsuCliArgs, TheCommandListKeepsItsColumn) {
  const std::string text = ParseArgs({"--help"}).text;
  const size_t begin = text.find("Commands:\n") + 10;
  const size_t end = text.find("\n\n", begin);
  size_t column = std::string::npos;
  for (size_t at = begin; at < end; at = text.find('\n', at) + 1) {
    const std::string line = text.substr(at, text.find('\n', at) - at);
    const size_t summary = line.find_first_not_of(' ', line.find("  ", 2));
    SCOPED_TRACE(line);
    ASSERT_NE(std::string::npos, summary);
    if (column == std::string::npos) column = summary;
    EXPECT_EQ(column, summary);
  }
  EXPECT_NE(std::string::npos, text.find("\n  update-settings HEX | --file FILE  send new SIM"));
}

TEST(RsuCliArgs, VersionIsTheProjects) {
  for (const Args& args : {Args{"--version"}, Args{"api-version", "--version"}}) {
    const Parsed parsed = ParseArgs(args);
    EXPECT_EQ(Parsed::Kind::kHelp, parsed.kind);
    EXPECT_EQ(std::string("rsu ") + RSU_PROJECT_VERSION + "\n", parsed.text);
  }
}

TEST(RsuCliArgs, LogTakesTheRestOfTheLine) {
  const Parsed parsed = ParseArgs({"log", "capture.txt", "--json", "--bogus", "-1"});
  ASSERT_EQ(Parsed::Kind::kLog, parsed.kind);
  EXPECT_EQ((Args{"capture.txt", "--json", "--bogus", "-1"}), parsed.log_args);
  EXPECT_EQ(0U, ParseArgs({"help", "log"}).text.find("usage: rsu log"));
  EXPECT_EQ(ParseArgs({"help", "log"}).text, ParseArgs({"--help", "log"}).text);
}

TEST(RsuCliArgs, JsonIsWantedEvenWhenTheRestIsWrong) {
  EXPECT_TRUE(WantsJson({"bogus", "--json"}));
  EXPECT_FALSE(WantsJson({"api-version"}));
  EXPECT_FALSE(WantsJson({"--", "--json"}));
}

TEST(RsuCliExitCodes, OneCodePerResultCode) {
  struct Case {
    int result;
    int exit_code;
    const char* name;
  };
  const std::vector<Case> cases = {
      {0, 0, "OK"},
      {MODEM_STATUS_MODEM_ERROR_3001, 0, "OK"},
      {32, 0, "OK"},
      {INT32_MAX, 0, "OK"},
      {MODEM_STATUS_FAILED, 11, "MODEM_STATUS_FAILED"},
      {MODEM_STATUS_UNSUPPORTED_COMMAND, 12, "MODEM_STATUS_UNSUPPORTED_COMMAND"},
      {MODEM_STATUS_MODEM_ERROR_3000, 13, "MODEM_STATUS_MODEM_ERROR_3000"},
      {MODEM_STATUS_BUFFER_ERROR, 14, "MODEM_STATUS_BUFFER_ERROR"},
      {MODEM_STATUS_MODEM_ERROR, 15, "MODEM_STATUS_MODEM_ERROR"},
      {-6, 20, "UNKNOWN"},
      {INT32_MIN, 20, "UNKNOWN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    EXPECT_EQ(c.exit_code, ExitCodeFor(c.result));
    EXPECT_STREQ(c.name, ResultName(c.result));
    EXPECT_FALSE(ResultMeaning(c.result).empty());
  }
}

Invocation Parse(const Args& args) {
  const Parsed parsed = ParseArgs(args);
  EXPECT_EQ(Parsed::Kind::kRun, parsed.kind) << parsed.text;
  return parsed.invocation;
}

Outcome MakeOutcome(int result, std::vector<uint8_t> bytes, size_t size = 256) {
  Outcome outcome;
  outcome.result = result;
  outcome.buffer = std::move(bytes);
  outcome.buffer.resize(size, 0);
  return outcome;
}

// The outcome with the library's cause of the call: `kind`, at decode, the whole request sent.
Outcome WithDecodedCause(Outcome outcome, int kind, int reply_len) {
  rsu_cause cause{};
  cause.kind = kind;
  cause.step = RSU_STEP_DECODE;
  cause.result = outcome.result;
  cause.sent = RSU_SENT_WHOLE;
  cause.modem_code = -1;
  cause.needed_len = -1;
  cause.reply_len = reply_len;
  cause.received = reply_len;
  outcome.cause = cause;
  return outcome;
}

TEST(RsuCliFormat, TextAndJsonReports) {
  struct Case {
    const char* name;
    Args args;
    Outcome outcome;
    std::string text;
    std::string json;
  };
  const std::vector<Case> cases = {
      {"bytes",
       {"api-version"},
       MakeOutcome(2, {0x01, 0x02, 0x03}),
       "api-version: result 2 (OK: the exchange completed, 2 reply bytes)\nreply: 0102\n",
       R"j({"command":"api-version","request_code":100,"buffer_len":256,"result":2,"name":"OK",)j"
       R"j("meaning":"the exchange completed, 2 reply bytes","exit_code":0,"reply":"0102",)j"
       R"j("reply_length":2})j"},
      {"empty",
       {"simlock-version"},
       MakeOutcome(0, {0xEE}),
       "simlock-version: result 0 (OK: the exchange completed, an empty reply)\nreply: (empty)\n",
       R"j({"command":"simlock-version","request_code":100,"buffer_len":256,"result":0,)j"
       R"j("name":"OK","meaning":"the exchange completed, an empty reply","exit_code":0,)j"
       R"j("reply":"","reply_length":0})j"},
      {"hidden key",
       {"shared-key"},
       MakeOutcome(3, {0xAA, 0xBB, 0xCC}),
       "shared-key: result 3 (OK: the exchange completed, 3 reply bytes)\n"
       "reply: 3 key bytes, not shown (--show-key prints them)\n",
       R"j({"command":"shared-key","request_code":100,"buffer_len":256,"result":3,"name":"OK",)j"
       R"j("meaning":"the exchange completed, 3 reply bytes","exit_code":0,"reply":null,)j"
       R"j("reply_length":3,"key_shown":false})j"},
      {"shown key",
       {"shared-key", "--show-key"},
       MakeOutcome(3, {0xAA, 0xBB, 0xCC}),
       "shared-key: result 3 (OK: the exchange completed, 3 reply bytes)\nreply: AABBCC\n",
       R"j({"command":"shared-key","request_code":100,"buffer_len":256,"result":3,"name":"OK",)j"
       R"j("meaning":"the exchange completed, 3 reply bytes","exit_code":0,"reply":"AABBCC",)j"
       R"j("reply_length":3,"key_shown":true})j"},
      {"key through the dispatcher",
       {"request", "1"},
       MakeOutcome(1, {0xAA}),
       "request 1: result 1 (OK: the exchange completed, 1 reply byte, or the modem's "
       "ERROR:3001 (also 1))\nreply: 1 key bytes, not shown (--show-key prints them)\n",
       R"j({"command":"request","request_id":1,"buffer_len":256,"result":1,"name":"OK",)j"
       R"j("meaning":"the exchange completed, 1 reply byte, or the modem's ERROR:3001 (also 1)",)j"
       R"j("exit_code":0,"reply":null,"reply_length":1,"key_shown":false})j"},
      {"reset",
       {"reset"},
       MakeOutcome(2, {0x01, 0x02}),
       "reset: result 2 (OK: the exchange completed, 2 reply bytes)\n"
       "reply: 2 bytes, dropped by the library (the reset has no caller's buffer)\n",
       R"j({"command":"reset","request_code":100,"result":2,"name":"OK",)j"
       R"j("meaning":"the exchange completed, 2 reply bytes","exit_code":0,"reply":null,)j"
       R"j("reply_length":2})j"},
      {"update",
       {"update-settings", "0A0B"},
       MakeOutcome(4, {0, 0, 0, 2}),
       "update-settings: result 4 (OK: the exchange completed, 4 reply bytes)\nreply: 00000002\n",
       R"j({"command":"update-settings","request_code":100,"buffer_len":256,"payload_len":2,)j"
       R"j("result":4,"name":"OK","meaning":"the exchange completed, 4 reply bytes","exit_code":0,)j"
       R"j("reply":"00000002","reply_length":4})j"},
      {"a result above the buffer's length can only be a text reply: no bytes shown",
       {"api-version", "--buffer-len", "1"},
       MakeOutcome(5, {0x00, 0x00}, 4),
       "api-version: result 5 (OK: the exchange completed, 5 reply bytes)\n"
       "reply: none: more than --buffer-len 1, so a text reply of 5 characters (not hex); the "
       "library wrote nothing\n",
       R"j({"command":"api-version","request_code":100,"buffer_len":1,"result":5,"name":"OK",)j"
       R"j("meaning":"the exchange completed, 5 reply bytes","exit_code":0,"reply":null,)j"
       R"j("reply_length":5,"text_reply":true})j"},
      {"bytes that are all still zero may be a text reply",
       {"sim-slots"},
       MakeOutcome(2, {0x00, 0x00, 0x07}),
       "sim-slots: result 2 (OK: the exchange completed, 2 reply bytes)\nreply: 0000\n"
       "note: the buffer is as rsu filled it; a text reply of 2 characters (not hex) gives the "
       "same, writing nothing\n",
       R"j({"command":"sim-slots","request_code":100,"buffer_len":256,"result":2,"name":"OK",)j"
       R"j("meaning":"the exchange completed, 2 reply bytes","exit_code":0,"reply":"0000",)j"
       R"j("reply_length":2,"maybe_text_reply":true})j"},
      {"an update's payload still in place may be a text reply",
       {"update-settings", "0A0B"},
       MakeOutcome(2, {0x0A, 0x0B}),
       "update-settings: result 2 (OK: the exchange completed, 2 reply bytes)\nreply: 0A0B\n"
       "note: the buffer is as rsu filled it; a text reply of 2 characters (not hex) gives the "
       "same, writing nothing\n",
       R"j({"command":"update-settings","request_code":100,"buffer_len":256,"payload_len":2,)j"
       R"j("result":2,"name":"OK","meaning":"the exchange completed, 2 reply bytes","exit_code":0,)j"
       R"j("reply":"0A0B","reply_length":2,"maybe_text_reply":true})j"},
      {"a text reply the cause names: no bytes shown, no hedge",
       {"sim-slots"},
       WithDecodedCause(MakeOutcome(2, {0x00, 0x00}), RSU_CAUSE_TEXT_REPLY, 2),
       "sim-slots: result 2 (RSU_CAUSE_TEXT_REPLY: the reply was a text, not data: the result is "
       "its length, nothing was written)\n"
       "reply: none: a text reply of 2 characters, not data: the library wrote nothing\n",
       R"j({"command":"sim-slots","request_code":100,"buffer_len":256,"result":2,"name":"OK",)j"
       R"j("meaning":"the exchange completed, 2 reply bytes","exit_code":0,"reply":null,)j"
       R"j("reply_length":2,"text_reply":true,"library_cause":{"kind":"RSU_CAUSE_TEXT_REPLY",)j"
       R"j("step":"parse_response","sent":"whole","errno":null,"modem_code":-1,)j"
       R"j("lock_retries":0,"reply_len":2,"received":2,"why":"a text reply of 2 characters, )j"
       R"j(not data: the library wrote nothing"}})j"},
      {"zero bytes the cause calls data: no hedge",
       {"sim-slots"},
       WithDecodedCause(MakeOutcome(4, {0x00, 0x00, 0x00, 0x00}), RSU_CAUSE_DATA, 8),
       "sim-slots: result 4 (OK: the exchange completed, 4 reply bytes)\nreply: 00000000\n",
       R"j({"command":"sim-slots","request_code":100,"buffer_len":256,"result":4,"name":"OK",)j"
       R"j("meaning":"the exchange completed, 4 reply bytes","exit_code":0,"reply":"00000000",)j"
       R"j("reply_length":4})j"},
      {"one zero byte among others is no sign of a text reply",
       {"sim-slots"},
       MakeOutcome(2, {0x00, 0x01}),
       "sim-slots: result 2 (OK: the exchange completed, 2 reply bytes)\nreply: 0001\n",
       R"j({"command":"sim-slots","request_code":100,"buffer_len":256,"result":2,"name":"OK",)j"
       R"j("meaning":"the exchange completed, 2 reply bytes","exit_code":0,"reply":"0001",)j"
       R"j("reply_length":2})j"},
      {"a hidden key gives no hint about its bytes",
       {"shared-key"},
       MakeOutcome(2, {0x00, 0x00}),
       "shared-key: result 2 (OK: the exchange completed, 2 reply bytes)\n"
       "reply: 2 key bytes, not shown (--show-key prints them)\n",
       R"j({"command":"shared-key","request_code":100,"buffer_len":256,"result":2,"name":"OK",)j"
       R"j("meaning":"the exchange completed, 2 reply bytes","exit_code":0,"reply":null,)j"
       R"j("reply_length":2,"key_shown":false})j"},
      {"modem error",
       {"modem-status"},
       MakeOutcome(-3, {}),
       "modem-status: result -3 (MODEM_STATUS_MODEM_ERROR_3000: the modem replied "
       "ERROR:3000)\n",
       R"j({"command":"modem-status","request_code":100,"buffer_len":256,"result":-3,)j"
       R"j("name":"MODEM_STATUS_MODEM_ERROR_3000","meaning":"the modem replied ERROR:3000",)j"
       R"j("exit_code":13,"reply":null,"reply_length":0})j"},
      {"buffer too small, needed length shown",
       {"modem-config", "--buffer-len", "4"},
       MakeOutcome(-4, {0x28, 0, 0, 0}, 4),
       "modem-config: result -4 (MODEM_STATUS_BUFFER_ERROR: buffer missing or too small for the "
       "reply)\nneeded: 40 bytes (more than --buffer-len 4)\n",
       R"j({"command":"modem-config","request_code":100,"buffer_len":4,"result":-4,)j"
       R"j("name":"MODEM_STATUS_BUFFER_ERROR","meaning":"buffer missing or too small for the )j"
       R"j(reply","exit_code":14,"reply":null,"reply_length":0,"needed_length":40})j"},
      {"buffer too small below 4 bytes: no needed length",
       {"modem-config", "--buffer-len", "3"},
       MakeOutcome(-4, {0x28, 0, 0, 0}, 4),
       "modem-config: result -4 (MODEM_STATUS_BUFFER_ERROR: buffer missing or too small for the "
       "reply)\n",
       R"j({"command":"modem-config","request_code":100,"buffer_len":3,"result":-4,)j"
       R"j("name":"MODEM_STATUS_BUFFER_ERROR","meaning":"buffer missing or too small for the )j"
       R"j(reply","exit_code":14,"reply":null,"reply_length":0})j"},
      {"unsupported",
       {"request", "9"},
       MakeOutcome(-2, {}),
       "request 9: result -2 (MODEM_STATUS_UNSUPPORTED_COMMAND: request ID not supported)\n",
       R"j({"command":"request","request_id":9,"buffer_len":256,"result":-2,)j"
       R"j("name":"MODEM_STATUS_UNSUPPORTED_COMMAND","meaning":"request ID not supported",)j"
       R"j("exit_code":12,"reply":null,"reply_length":0})j"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Invocation inv = Parse(c.args);
    EXPECT_EQ(c.text, FormatText(inv, c.outcome));
    // The same keys and values; jsoncpp writes the keys in its own order.
    const std::string json = FormatJson(inv, c.outcome);
    ASSERT_FALSE(json.empty());
    EXPECT_EQ(json.size() - 1, json.find('\n')) << "one line, ending in a newline: " << json;
    EXPECT_EQ(rsu::log::test::ParseJson(c.json), rsu::log::test::ParseJson(json)) << json;
  }
}

rsu_cause Cause(int kind, int result, int step, int sent = RSU_SENT_WHOLE, int sys_errno = 0) {
  rsu_cause cause{};
  cause.kind = kind;
  cause.result = result;
  cause.step = step;
  cause.sent = sent;
  cause.sys_errno = sys_errno;
  cause.modem_code = -1;
  cause.needed_len = -1;
  cause.reply_len = -1;
  return cause;
}

Outcome WithCause(Outcome outcome, rsu_cause cause) {
  outcome.cause = cause;
  return outcome;
}

// What the library's cause changes in a report: the verdict where the result alone cannot tell
// (ERROR:3001, a text reply for the key), and the words where the lines cannot.
TEST(RsuCliFormat, ReportsFromTheCause) {
  rsu_cause text_reply = Cause(RSU_CAUSE_TEXT_REPLY, 64, RSU_STEP_DECODE);
  text_reply.reply_len = 64;
  rsu_cause lock_deadline = Cause(RSU_CAUSE_DEADLINE, -1, RSU_STEP_LOCK, RSU_SENT_NOTHING);
  lock_deadline.lock_retries = 20;
  struct Case {
    const char* name;
    Args args;
    Outcome outcome;
    int exit_code;
    std::string text;
    const char* json_kind;  // library_cause.kind in the JSON, nullptr for none
  };
  const std::vector<Case> cases = {
      {"ERROR:3001 is the modem's error",
       {"shared-key"},
       WithCause(MakeOutcome(1, {}), Cause(RSU_CAUSE_MODEM_ERROR_3001, 1, RSU_STEP_DECODE)),
       16,
       "shared-key: result 1 (MODEM_STATUS_MODEM_ERROR_3001: the modem replied ERROR:3001)\n",
       "RSU_CAUSE_MODEM_ERROR_3001"},
      {"one data byte is not",
       {"simlock-version"},
       WithCause(MakeOutcome(1, {0x07}), Cause(RSU_CAUSE_DATA, 1, RSU_STEP_DECODE)),
       0,
       "simlock-version: result 1 (OK: the exchange completed, 1 reply byte, or the modem's "
       "ERROR:3001 (also 1))\nreply: 07\n",
       nullptr},
      {"a cause of another call is not read",
       {"simlock-version"},
       WithCause(MakeOutcome(2, {0x07, 0x08}), Cause(RSU_CAUSE_MODEM_ERROR_3001, 1, 8)),
       0,
       "simlock-version: result 2 (OK: the exchange completed, 2 reply bytes)\nreply: 0708\n",
       nullptr},
      {"a text reply for the key is a failure",
       {"shared-key"},
       WithCause(MakeOutcome(64, {}), text_reply),
       17,
       "shared-key: result 64 (RSU_CAUSE_TEXT_REPLY: the reply was a text, not a key)\n"
       "reply: none: a text reply of 64 characters, not a key; the library wrote nothing\n",
       "RSU_CAUSE_TEXT_REPLY"},
      {"through the dispatcher too",
       {"request", "1"},
       WithCause(MakeOutcome(64, {}), text_reply),
       17,
       "request 1: result 64 (RSU_CAUSE_TEXT_REPLY: the reply was a text, not a key)\n"
       "reply: none: a text reply of 64 characters, not a key; the library wrote nothing\n",
       "RSU_CAUSE_TEXT_REPLY"},
      {"a connection reset before any reply byte",
       {"modem-status"},
       WithCause(MakeOutcome(-1, {}),
                 Cause(RSU_CAUSE_NO_REPLY, -1, RSU_STEP_RECEIVE, RSU_SENT_WHOLE, ECONNRESET)),
       11,
       "modem-status: result -1 (MODEM_STATUS_FAILED: the exchange failed: setup, lock, connect, "
       "send, receive or memory)\nwhy: at recv_data: connection reset by the daemon (ECONNRESET) "
       "before any reply byte\n",
       "RSU_CAUSE_NO_REPLY"},
      {"ERROR without a code",
       {"api-version"},
       WithCause(MakeOutcome(-5, {}), Cause(RSU_CAUSE_MODEM_ERROR_NO_CODE, -5, RSU_STEP_DECODE)),
       15,
       "api-version: result -5 (MODEM_STATUS_MODEM_ERROR: the modem replied ERROR with another "
       "code)\nwhy: at parse_response: the modem replied ERROR without a code\n",
       "RSU_CAUSE_MODEM_ERROR_NO_CODE"},
      {"the time limit in the lock wait",
       {"api-version", "--timeout", "1000"},
       WithCause(MakeOutcome(-1, {}), lock_deadline),
       11,
       "api-version: result -1 (MODEM_STATUS_FAILED: the exchange failed: setup, lock, connect, "
       "send, receive or memory)\nwhy: at executeRequest: the time limit of 1000 ms (--timeout) "
       "passed while another exchange held the lock (20 retries); nothing was sent\n",
       "RSU_CAUSE_DEADLINE"},
      {"an update that may have reached the modem",
       {"update-settings", "0A"},
       WithCause(MakeOutcome(-1, {0x0A}),
                 [] {
                   rsu_cause c =
                       Cause(RSU_CAUSE_SEND_FAILED, -1, RSU_STEP_SEND, RSU_SENT_PART, EPIPE);
                   c.request_type = 2;
                   return c;
                 }()),
       11,
       "update-settings: result -1 (MODEM_STATUS_FAILED: the exchange failed: setup, lock, "
       "connect, send, receive or memory)\nnote: part of the request reached the daemon before "
       "the exchange failed: the modem may have acted on it (read the SIM lock version before "
       "repeating it)\n",
       "RSU_CAUSE_SEND_FAILED"},
      {"a read that failed before sending gets no note, and its connect's errno is named",
       {"api-version"},
       WithCause(MakeOutcome(-1, {}),
                 Cause(RSU_CAUSE_CONNECT_FAILED, -1, RSU_STEP_CONNECT, RSU_SENT_NOTHING, ENOENT)),
       11,
       "api-version: result -1 (MODEM_STATUS_FAILED: the exchange failed: setup, lock, connect, "
       "send, receive or memory)\nwhy: at connectTarget: could not connect to rild-oem: no socket "
       "(ENOENT): there is no socket at /dev/socket/rild-oem\n",
       "RSU_CAUSE_CONNECT_FAILED"},
      {"nobody listens",
       {"api-version"},
       WithCause(MakeOutcome(-1, {}), Cause(RSU_CAUSE_CONNECT_FAILED, -1, RSU_STEP_CONNECT,
                                            RSU_SENT_NOTHING, ECONNREFUSED)),
       11,
       "api-version: result -1 (MODEM_STATUS_FAILED: the exchange failed: setup, lock, connect, "
       "send, receive or memory)\nwhy: at connectTarget: could not connect to rild-oem: no daemon "
       "(ECONNREFUSED): the socket exists, but no daemon listens on it\n",
       "RSU_CAUSE_CONNECT_FAILED"},
      {"refused by the socket's rights or the policy",
       {"api-version"},
       WithCause(MakeOutcome(-1, {}),
                 Cause(RSU_CAUSE_CONNECT_FAILED, -1, RSU_STEP_CONNECT, RSU_SENT_NOTHING, EACCES)),
       11,
       "api-version: result -1 (MODEM_STATUS_FAILED: the exchange failed: setup, lock, connect, "
       "send, receive or memory)\nwhy: at connectTarget: could not connect to rild-oem: refused "
       "by DAC or SELinux (EACCES): the socket's owner, group and mode or the SELinux policy keep "
       "this process out (rsu doctor tells which)\n",
       "RSU_CAUSE_CONNECT_FAILED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Invocation inv = Parse(c.args);
    EXPECT_EQ(c.exit_code, ExitCodeForOutcome(inv, c.outcome));
    EXPECT_EQ(c.text, FormatText(inv, c.outcome));
    const Json::Value json = rsu::log::test::ParseJson(FormatJson(inv, c.outcome));
    EXPECT_EQ(c.exit_code, json["exit_code"].asInt());
    if (c.json_kind == nullptr) {
      EXPECT_FALSE(json.isMember("library_cause")) << json;
    } else {
      EXPECT_EQ(c.json_kind, json["library_cause"]["kind"].asString()) << json;
    }
  }
}

TEST(RsuCliFormat, ErrnoNamesAndStepFunctions) {
  EXPECT_EQ("ECONNRESET", ErrnoName(ECONNRESET));
  EXPECT_EQ("ENOENT", ErrnoName(ENOENT));
  EXPECT_EQ("errno 9999", ErrnoName(9999));
  EXPECT_STREQ("recv_data", StepFunction(RSU_STEP_RECEIVE));
  EXPECT_STREQ("", StepFunction(RSU_STEP_NONE));
}

TEST(RsuCliExitCodes, TheCausesCodesAreInTheHelp) {
  const std::string help = ParseArgs({"--help"}).text;
  EXPECT_NE(std::string::npos, help.find("  16   1 MODEM_STATUS_MODEM_ERROR_3001")) << help;
  EXPECT_NE(std::string::npos, help.find("  17   n a text reply to shared-key")) << help;
  EXPECT_NE(std::string::npos, help.find("\n  --timeout MS ")) << help;
}

TEST(RsuCliArgs, Timeout) {
  EXPECT_EQ(0, Parse({"api-version"}).timeout_ms);
  EXPECT_EQ(1500, Parse({"api-version", "--timeout", "1500"}).timeout_ms);
  EXPECT_EQ(Parsed::Kind::kUsageError, ParseArgs({"api-version", "--timeout", "0"}).kind);
  EXPECT_EQ(Parsed::Kind::kUsageError, ParseArgs({"api-version", "--timeout", "x"}).kind);
}

TEST(RsuCliFormat, JsonStringsAreEscaped) {
  // Quotes, backslashes and control characters survive the round trip on one line.
  const std::string message = "cannot read \"x\\y\"\n\x01";
  const std::string json = FormatJsonUsageError(message);
  EXPECT_EQ(json.size() - 1, json.find('\n')) << json;
  Json::Value expected(Json::objectValue);
  expected["error"] = "usage";
  expected["message"] = message;
  expected["exit_code"] = 64;
  EXPECT_EQ(expected, rsu::log::test::ParseJson(json)) << json;
  // A byte that is not UTF-8 still gives valid JSON.
  EXPECT_TRUE(rsu::log::test::ParseJson(FormatJsonUsageError("unknown option '\xFF'")).isObject());
}

}  // namespace
}  // namespace rsu::cli
