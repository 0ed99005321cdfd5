// rild-oem-sim: a simulated RIL daemon OEM socket for librsu_simlock and its clients.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "scenario.h"
#include "server.h"
#include "tools/common/options.h"
#include "tools/common/output.h"
#include "tools/common/version.h"

namespace {

// Kept apart from kExitFailure, so a script can tell bad arguments from a failed start.
constexpr int kExitUsage = 64;
constexpr int kExitFailure = 1;

enum OptionId { kOptScenario, kOptVerbose, kOptHelp, kOptVersion };

// Drives the parser, the usage line and the option list alike, so a new row appears in the help by
// itself; main still has to act on its id.
constexpr rsu::tools::Option kOptions[] = {
    {kOptScenario, "--scenario", 0, "FILE",
     "the modem's values and scripted answers (docs/scenario-format.md);\n"
     "without it, a default modem that answers every request"},
    {kOptVerbose, "--verbose", 0, nullptr,
     "also log each request's bytes, the settings and the shared key"},
    {kOptHelp, "--help", 'h', nullptr, "this text"},
    {kOptVersion, "--version", 0, nullptr, "the version of rild-oem-sim"},
};

std::string UsageText() {
  return "usage: rild-oem-sim " + rsu::tools::OptionsSynopsis(kOptions) +
         "\n"
         "\n"
         "Plays the RIL daemon's OEM socket rild-oem (/dev/socket/rild-oem) with a simulated "
         "modem,\n"
         "answering librsu_simlock's SIMMELOCK_COMMON requests one connection after another.\n"
         "Run it under rsu-sandbox, which gives it and its clients a private /dev/socket, and\n"
         "start a client once it has printed \"ready\" (it listens then; sooner, the client may\n"
         "find no socket):\n"
         "  rsu-sandbox bash -c 'coproc SIM { exec rild-oem-sim --scenario my.scenario; }\n"
         "    read -r _ <&\"${SIM[0]}\" && your-client; kill \"$SIM_PID\"'\n"
         "\n" +
         rsu::tools::OptionsHelp(kOptions, rsu::tools::kAllCommands, 17) +
         "\n"
         "Prints \"ready\" on stdout once it listens; logs one line per connection on stderr.\n"
         "Stops on SIGINT or SIGTERM, removing its socket (exit 0). Exit 1 when it cannot listen "
         "or\n"
         "read the scenario, 64 for bad arguments, 74 when standard output cannot be written.\n";
}

// Carries a stop signal out of the handler: the handler writes to [1], and the server's Run is
// given [0]. Global because a signal handler gets no pointer of the caller's.
int gStopPipe[2] = {-1, -1};

// Does no more than write, which is allowed in a signal handler. errno is put back because the
// signal may land between a failed call and the code that reads its errno.
void OnStopSignal(int) {
  const int saved = errno;
  const char byte = 1;
  (void)!write(gStopPipe[1], &byte, 1);
  errno = saved;
}

void LogLine(const std::string& line) {
  // One write per line, so lines of a busy log never interleave.
  const std::string text = "rild-oem-sim: " + line + "\n";
  (void)!write(STDERR_FILENO, text.data(), text.size());
}

// Returns the exit code, so main can print and leave in one statement.
int Usage(const std::string& message) {
  (void)fprintf(stderr, "rild-oem-sim: %s\nTry 'rild-oem-sim --help'.\n", message.c_str());
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  const rsu::tools::ParsedArgs given =
      rsu::tools::ParseOptions(kOptions, std::vector<std::string>(argv + 1, argv + argc));
  // Worded as they always were: --scenario is the one option with a value.
  switch (given.error.kind) {
    case rsu::tools::ParseError::Kind::kNone:
      break;
    case rsu::tools::ParseError::Kind::kUnknown:
      return Usage("unknown argument '" + given.error.arg + "'");
    case rsu::tools::ParseError::Kind::kNeedsValue:
      return Usage(given.error.arg + " needs a FILE");
    default:
      return Usage(given.error.message);
  }
  if (given.Has(kOptHelp) || given.Has(kOptVersion)) {
    const std::string text =
        given.Has(kOptHelp) ? UsageText() : rsu::tools::VersionText("rild-oem-sim");
    return rsu::tools::WriteStdout("rild-oem-sim", text) ? 0 : rsu::tools::kExitIoError;
  }
  if (!given.arguments.empty()) return Usage("unknown argument '" + given.arguments[0] + "'");
  rsu::sim::ServerOptions options;
  options.verbose = given.Has(kOptVerbose);
  const std::string* scenario_file = given.Get(kOptScenario);
  if (scenario_file != nullptr && scenario_file->empty()) return Usage("--scenario needs a FILE");
  const std::string scenario_path = scenario_file != nullptr ? *scenario_file : "";

  rsu::sim::Scenario scenario;
  if (!scenario_path.empty()) {
    std::string error;
    if (!rsu::sim::LoadScenarioFile(scenario_path, &scenario, &error)) {
      LogLine("bad scenario: " + error);
      return kExitFailure;
    }
  }

  if (pipe2(gStopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    LogLine(std::string("pipe: ") + strerror(errno));
    return kExitFailure;
  }
  struct sigaction stop = {};
  stop.sa_handler = OnStopSignal;
  sigemptyset(&stop.sa_mask);
  // These cannot fail for valid signal numbers and handlers.
  (void)sigaction(SIGINT, &stop, nullptr);
  (void)sigaction(SIGTERM, &stop, nullptr);
  (void)signal(SIGPIPE, SIG_IGN);

  rsu::sim::SimServer server(scenario, LogLine, options);
  std::string error;
  if (!server.Listen(&error)) {
    LogLine(error + " (run it under rsu-sandbox for a private /dev/socket)");
    return kExitFailure;
  }
  LogLine(std::string("listening on ") + rsu::sim::kSocketPath + " with " +
          (scenario_path.empty() ? "the default modem" : "scenario " + scenario_path));
  // A client waits for this line: one that cannot reach it is a start that failed.
  if (!rsu::tools::WriteStdout("rild-oem-sim", "ready\n")) {
    server.Close();
    return rsu::tools::kExitIoError;
  }

  server.Run(gStopPipe[0]);
  server.Close();
  const size_t served = server.connections();
  LogLine("stopped after " + std::to_string(served) +
          (served == 1 ? " connection; " : " connections; ") + rsu::sim::kSocketPath + " removed");
  return 0;
}
