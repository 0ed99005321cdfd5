#include "log/log_command.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <optional>

#include "log/capture.h"
#include "log/exchanges.h"
#include "log/input.h"
#include "log/report.h"

namespace rsu::log {
namespace {

struct Options {
  std::string input = "-";
  bool json = false;
  std::optional<std::string> trace;
  std::optional<std::string> only;  // "failed" or "ok"
  std::optional<int> pid;
  std::optional<int> tid;
  std::optional<std::string> operation;
  bool help = false;
};

std::optional<int> Whole(const std::string& text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const int64_t value = strtoll(text.c_str(), nullptr, 10);
  if (value > INT32_MAX) return std::nullopt;
  return static_cast<int>(value);
}

// rsu's command names stand for the functions too: "api-version" is rsu_get_api_version.
std::string OperationName(const std::string& name) {
  static constexpr const char* kNames[][2] = {
      {"shared-key", "rsu_get_shared_key"},
      {"update-settings", "rsu_update_simlock_settings"},
      {"simlock-version", "rsu_get_simlock_version"},
      {"reset", "rsu_reset_simlock_settings"},
      {"modem-status", "rsu_get_modem_status"},
      {"modem-config", "rsu_get_modem_config"},
      {"api-version", "rsu_get_api_version"},
      {"sim-slots", "rsu_get_sim_slots"},
  };
  for (const auto& pair : kNames) {
    if (name == pair[0] || name == pair[1]) return pair[1];
  }
  return "";
}

// Parses the arguments; "" or the usage error.
std::string Parse(const std::vector<std::string>& args, Options* options) {
  bool input_given = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      options->help = true;
      continue;
    }
    if (arg == "--json") {
      options->json = true;
      continue;
    }
    if (arg == "-" || arg.empty() || arg[0] != '-') {
      if (input_given) return "log takes one FILE, not also '" + arg + "'";
      options->input = arg;
      input_given = true;
      continue;
    }
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    if (name != "--trace" && name != "--only" && name != "--pid" && name != "--tid" &&
        name != "--operation") {
      return "unknown option '" + arg + "' for log";
    }
    std::string value;
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return name + " needs a value";
    }
    if (name == "--trace") {
      if (value.empty()) return "--trace needs a file name";
      options->trace = value;
    } else if (name == "--only") {
      if (value != "failed" && value != "ok") {
        return "--only takes failed or ok, not '" + value + "'";
      }
      options->only = value;
    } else if (name == "--pid" || name == "--tid") {
      const std::optional<int> number = Whole(value);
      if (!number) {
        std::string message = name;
        message += " must be a process or thread ID, not '";
        message += value;
        return message + "'";
      }
      (name == "--pid" ? options->pid : options->tid) = number;
    } else {
      const std::string operation = OperationName(value);
      if (operation.empty()) return "unknown operation '" + value + "' for --operation";
      options->operation = operation;
    }
  }
  return "";
}

bool Shown(const Options& options, const Exchange& e) {
  if (options.only && (*options.only == "failed") != e.failed()) return false;
  if (options.pid && e.pid != *options.pid) return false;
  if (options.tid && e.tid != *options.tid) return false;
  if (options.operation && e.operation != *options.operation) return false;
  return true;
}

}  // namespace

std::string LogHelp() {
  return "usage: rsu log [FILE|-] [--json] [--trace FILE] [--only failed|ok] [--pid N]\n"
         "               [--tid N] [--operation NAME]\n"
         "\n"
         "Reads a logcat capture or a bug report (FILE, or standard input for - or none) and\n"
         "reports every exchange of librsu_simlock in it: when and where it ran, the operation\n"
         "with its request type and code (and request ID through ModemAPI_Send_request), the\n"
         "wait for the exchange lock, the command and reply lengths, the result code with its\n"
         "name and meaning and, for a failure, the step that failed and why. Needs no device,\n"
         "no daemon and no library call.\n"
         "\n"
         "Reads logcat's text formats (threadtime, time, brief, process, thread, tag, long, with\n"
         "the year, usec, nsec, UTC, zone, epoch, monotonic, uid, printable and color\n"
         "modifiers), the logcat sections of a bug report, the lines liblog writes to stderr\n"
         "on a Linux host, and Android Studio's Logcat export, detected line by line. Lines of\n"
         "other tags, and lines in no known format, are skipped and counted. The first bytes\n"
         "tell what FILE is packed in: a bug report's zip (its main entry is read), gzip,\n"
         "UTF-16 or UTF-8 with a byte order mark; LF, CRLF or CR CR LF line ends.\n"
         "\n"
         "Options:\n"
         "  --json             one JSON object per exchange per line, instead of text\n"
         "  --trace FILE       also write the exchanges as a Chrome trace-event file, which\n"
         "                     Perfetto's UI and chrome://tracing open as a timeline\n"
         "  --only failed|ok   only exchanges that failed or are incomplete, or only the others\n"
         "  --pid N, --tid N   only the exchanges of this process, or thread\n"
         "  --operation NAME   only this operation: its function (rsu_get_api_version) or\n"
         "                     rsu's command name (api-version)\n"
         "  -h, --help         this text\n"
         "\n"
         "Exit codes:\n"
         "   0  every exchange shown completed without an error\n"
         "   1  one failed (the modem's ERROR:3001 counts as an error) or is incomplete\n"
         "  64  bad arguments, or FILE cannot be read (a gzip stream cut short, a damaged zip)\n"
         "  65  the input holds no line of the library, or is no capture (the error says what\n"
         "      it looks like)\n"
         "  73  the --trace file cannot be written\n";
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): stdout and stderr, as main passes them
int RunLog(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
           std::ostream& err) {
  Options options;
  const std::string error = Parse(args, &options);
  if (options.help) {
    out << LogHelp();
    return kExitAllCompleted;
  }
  if (!error.empty()) {
    err << "rsu: " << error << "\nTry 'rsu log --help'.\n";
    return kExitUsage;
  }
  Capture capture;
  CaptureKeeper keeper(&capture);
  const ReadResult read = ReadPath(options.input, in, &keeper);
  if (read.status != ReadStatus::kRead) {
    err << "rsu: " << read.error << "\n";
    return read.status == ReadStatus::kCannotRead ? kExitUsage : kExitNoLibraryLines;
  }
  keeper.SetCounts(read.counts);
  const Analysis analysis = Analyze(capture);
  if (analysis.library_lines + analysis.outside_lines == 0) {
    err << "rsu: " << (options.input == "-" ? std::string("the input") : options.input)
        << " holds no line of librsu_simlock (" << analysis.lines << " lines read, "
        << analysis.other_tags << " of other tags, " << analysis.unparsed
        << " in no logcat format)\n";
    return kExitNoLibraryLines;
  }

  std::vector<const Exchange*> shown;
  for (const Exchange& e : analysis.exchanges) {
    if (Shown(options, e)) shown.push_back(&e);
  }
  if (options.json) {
    out << FormatJsonLines(shown);
  } else {
    for (const Exchange* e : shown) out << FormatText(*e) << "\n";
    out << FormatSummary(analysis, shown);
  }
  if (options.trace) {
    std::ofstream trace(*options.trace, std::ios::binary | std::ios::trunc);
    if (trace) trace << WriteJson(ToTrace(shown)) << "\n";
    trace.close();
    if (!trace) {
      err << "rsu: cannot write " << *options.trace << ": " << strerror(errno) << "\n";
      return kExitCannotCreate;
    }
  }
  for (const Exchange* e : shown) {
    if (e->failed()) return kExitSomeFailed;
  }
  return kExitAllCompleted;
}

}  // namespace rsu::log
