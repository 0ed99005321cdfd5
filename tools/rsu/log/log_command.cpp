#include "log/log_command.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <optional>
#include <tuple>

#include "log/assemble.h"
#include "log/capture.h"
#include "log/denials.h"
#include "log/exchanges.h"
#include "log/input.h"
#include "log/report.h"
#include "protocol/operations.h"
#include "tools/common/numbers.h"
#include "tools/common/options.h"

namespace rsu::log {
namespace {

enum OptionId { kJson, kTrace, kOnly, kPid, kTid, kOperation, kHelp };

constexpr tools::Option kOptions[] = {
    {kJson, "--json", 0, nullptr, "one JSON object per exchange per line, instead of text"},
    {kTrace, "--trace", 0, "FILE",
     "also write the exchanges as a Chrome trace-event file, which\n"
     "Perfetto's UI and chrome://tracing open as a timeline"},
    {kOnly, "--only", 0, "failed|ok",
     "only exchanges that failed or are incomplete, or only the others"},
    {kPid, "--pid", 0, "N", "only the exchanges of this process, or thread", tools::kAllCommands,
     false, "--pid N, --tid N"},
    {kTid, "--tid", 0, "N", nullptr},
    {kOperation, "--operation", 0, "NAME",
     "only this operation: its function (rsu_get_api_version) or\n"
     "rsu's command name (api-version); ModemAPI_Send_request: the\n"
     "calls made through the dispatcher"},
    {kHelp, "--help", 'h', nullptr, "this text"},
};

struct Options {
  std::vector<std::string> inputs;
  bool json = false;
  std::optional<std::string> trace;
  std::optional<std::string> only;  // "failed" or "ok"
  std::optional<int> pid;
  std::optional<int> tid;
  std::optional<std::string> operation;  // a function's name, or the dispatcher's
  bool help = false;
};

// An operation by its function or rsu's command name, or the dispatcher; "" for none.
std::string OperationName(const std::string& name) {
  if (name == protocol::kDispatcherFunction) return name;
  const protocol::Operation* op = protocol::FindByFunction(name);
  if (op == nullptr) op = protocol::FindByCommand(name);
  return op != nullptr ? op->function : "";
}

// Parses the arguments; "" or the usage error.
std::string Parse(const std::vector<std::string>& args, Options* options) {
  const tools::ParsedArgs parsed = tools::ParseOptions(kOptions, args);
  options->help = parsed.Has(kHelp);
  // Wanted even when the line is wrong further on, so that the error comes as JSON too.
  const auto options_end = std::find(args.begin(), args.end(), "--");
  options->json = std::find(args.begin(), options_end, "--json") != options_end;
  options->inputs = parsed.arguments;
  if (!parsed.ok()) {
    return parsed.error.kind == tools::ParseError::Kind::kUnknown
               ? "unknown option '" + parsed.error.arg + "' for log"
               : parsed.error.message;
  }
  if (const std::string* trace = parsed.Get(kTrace)) {
    if (trace->empty()) return "--trace needs a file name";
    options->trace = *trace;
  }
  if (const std::string* only = parsed.Get(kOnly)) {
    if (*only != "failed" && *only != "ok") return "--only takes failed or ok, not '" + *only + "'";
    options->only = *only;
  }
  for (const auto& [id, name, target] :
       {std::make_tuple(kPid, "--pid", &options->pid), std::make_tuple(kTid, "--tid", &options->tid)}) {
    const std::string* text = parsed.Get(id);
    if (text == nullptr) continue;
    int64_t value = 0;
    const tools::Range range = {0, INT32_MAX};
    const tools::WholeStatus status = tools::ParseWhole(*text, range, &value);
    if (status == tools::WholeStatus::kNotWhole) {
      return std::string(name) + " must be a process or thread ID, not '" + *text + "'";
    }
    if (status != tools::WholeStatus::kOk) return tools::WholeError(status, name, *text, range);
    *target = static_cast<int>(value);
  }
  if (const std::string* operation = parsed.Get(kOperation)) {
    options->operation = OperationName(*operation);
    if (options->operation->empty()) {
      return "unknown operation '" + *operation + "' for --operation";
    }
  }
  return "";
}

bool Shown(const Options& options, const Exchange& e) {
  if (options.only && (*options.only == "failed") != e.failed()) return false;
  if (options.pid && e.pid != *options.pid) return false;
  if (options.tid && e.tid != *options.tid) return false;
  if (options.operation) {
    // The dispatcher's calls: those it named an operation for, and those it refused.
    const bool dispatched = e.request_id.has_value() || e.failed_step == protocol::kDispatcherFunction;
    if (*options.operation == protocol::kDispatcherFunction ? !dispatched
                                                            : e.operation != *options.operation) {
      return false;
    }
  }
  return true;
}

// Where the command's words go, and how it ends. With --json an error is also a JSON object on
// stdout ({"error", "message", "exit_code"}), as for rsu's own commands.
class Output {
 public:
  Output(std::ostream& out, std::ostream& err, bool json) : out_(out), err_(err), json_(json) {}

  bool Write(const std::string& text) {
    if (!broken_) out_ << text;
    if (!broken_ && !out_) {
      broken_ = true;
      const int saved = errno;
      err_ << "rsu: cannot write to standard output: " << strerror(saved != 0 ? saved : EIO)
           << "\n";
    }
    return !broken_;
  }
  bool Flush() {
    if (!broken_) out_.flush();
    return Write("");
  }
  bool broken() const { return broken_; }

  // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a kind and a message, never mixed up
  int Error(const char* kind, const std::string& message, int exit_code) {
    err_ << "rsu: " << message << "\n";
    if (exit_code == kExitUsage && std::string(kind) == "usage") err_ << "Try 'rsu log --help'.\n";
    if (json_) {
      Json::Value json(Json::objectValue);
      json["error"] = kind;
      json["message"] = message;
      json["exit_code"] = exit_code;
      Write(WriteJson(json) + "\n");
    }
    return Flush() ? exit_code : kExitIoError;
  }

 private:
  std::ostream& out_;
  std::ostream& err_;
  bool json_;
  bool broken_ = false;
};

// One run over every source: exchanges written as they are handed out, the summary and the trace
// gathering what they need of them.
struct Run {
  Run(const Options& run_options, Output& run_output) : options(run_options), output(run_output) {}

  const Options& options;
  Output& output;
  Summary summary;
  std::optional<TraceWriter> trace;
  bool any_failed = false;
  bool any_library_line = false;

  void Shown(Exchange&& e) {
    summary.Add(e);
    if (trace) trace->Add(e);
    if (e.failed()) any_failed = true;
    output.Write(options.json ? WriteJson(ToJson(e)) + "\n" : FormatText(e) + "\n");
  }

  // Reads one source. kExitAllCompleted, or the exit code of what went wrong with it.
  int Read(const std::string& path, const std::string& shown_name, std::istream& in) {
    // A bug report's sections are not in time order: a first pass finds the denials that a
    // failed connect's window would miss (denials.h).
    std::optional<DenialIndex> index;
    if (WorthADenialPass(path)) ReadPath(path, in, &index.emplace());
    Assembler assembler(
        [this, &shown_name](Exchange&& e) {
          if (!log::Shown(options, e)) return;
          e.source = shown_name;
          Shown(std::move(e));
        },
        index ? &*index : nullptr);
    const ReadResult read = ReadPath(path, in, &assembler);
    assembler.Finish();
    if (read.status != ReadStatus::kRead) {
      return output.Error(read.status == ReadStatus::kCannotRead ? "input" : "not_capture",
                          read.error,
                          read.status == ReadStatus::kCannotRead ? kExitUsage
                                                                 : kExitNoLibraryLines);
    }
    SourceCounts counts;
    counts.name = shown_name;
    counts.lines = read.counts.lines;
    counts.other_tags = read.counts.other_tags + assembler.other_tags();
    counts.unparsed = read.counts.unparsed;
    counts.not_logcat = read.counts.not_logcat;
    counts.outside_lines = assembler.outside_lines();
    counts.bug_report = read.counts.bug_report;
    summary.AddSource(counts);
    if (assembler.library_lines() + assembler.outside_lines() == 0) {
      return output.Error(
          "no_library_lines",
          (path == "-" ? std::string("the input") : path) + " holds no line of librsu_simlock (" +
              Count(counts.lines, "line", "lines") + " read, " + std::to_string(counts.other_tags) +
              " of other tags, " + std::to_string(counts.unparsed) + " in no logcat format)",
          kExitNoLibraryLines);
    }
    any_library_line = true;
    return kExitAllCompleted;
  }
};

}  // namespace

std::string LogHelp() {
  return "usage: rsu log [FILE|DIR|-]... [--json] [--trace FILE] [--only failed|ok] [--pid N]\n"
         "               [--tid N] [--operation NAME]\n"
         "\n"
         "Reads logcat captures or bug reports (each FILE, each file of a DIR in name order, or\n"
         "standard input for - or none) and reports every exchange of librsu_simlock in them:\n"
         "when and where it ran, the operation with its request type and code (and request ID\n"
         "through ModemAPI_Send_request), the wait for the exchange lock, the command and reply\n"
         "lengths, the result code with its name and meaning and, for a failure, the step that\n"
         "failed and why. Each exchange is written as soon as it is settled, then one summary of\n"
         "all sources. Needs no device, no daemon and no library call.\n"
         "\n"
         "Reads logcat's text formats (threadtime, time, brief, process, thread, tag, long, with\n"
         "the year, usec, nsec, UTC, zone, epoch, monotonic, uid, printable and color\n"
         "modifiers), the logcat sections of a bug report, Android Studio's Logcat export, and\n"
         "the lines liblog writes to stderr on a Linux host, detected line by line; a bug\n"
         "report's zip, gzip, UTF-16 and a byte order mark are found from the first bytes. Lines\n"
         "of other tags, and lines in no known format, are skipped and counted.\n"
         "\n"
         "Options:\n" +
         tools::OptionsHelp(kOptions) +
         "\n"
         "Exit codes:\n"
         "   0  every exchange shown completed without an error\n"
         "   1  one failed (the modem's ERROR:3001 counts as an error) or is incomplete\n"
         "  64  bad arguments, or a FILE cannot be read\n"
         "  65  an input holds no line of the library, or is no capture\n"
         "  73  the --trace file cannot be written\n"
         "  74  standard output cannot be written\n"
         "With --json an error is also written to standard output as one JSON object:\n"
         "{\"error\": KIND, \"message\": TEXT, \"exit_code\": N}.\n";
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): stdout and stderr, as main passes them
int RunLog(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
           std::ostream& err) {
  Options options;
  const std::string error = Parse(args, &options);
  Output output(out, err, options.json);
  if (options.help) {
    output.Write(LogHelp());
    return output.Flush() ? kExitAllCompleted : kExitIoError;
  }
  if (!error.empty()) return output.Error("usage", error, kExitUsage);
  if (options.inputs.empty()) options.inputs.push_back("-");
  std::vector<std::string> sources;
  std::string list_error;
  if (!ListSources(options.inputs, &sources, &list_error)) {
    return output.Error("input", list_error, kExitUsage);
  }
  if (&in == &std::cin && isatty(STDIN_FILENO) == 1 &&
      std::find(sources.begin(), sources.end(), "-") != sources.end()) {
    err << "rsu log: reading a capture from standard input (end it with Ctrl-D; 'rsu log "
           "--help' for more)\n";
  }

  Run run(options, output);
  if (options.trace) run.trace.emplace();
  int exit_code = kExitAllCompleted;
  for (const std::string& source : sources) {
    const int code = run.Read(source, source == "-" ? "standard input" : source, in);
    if (output.broken()) return kExitIoError;
    // The worst outcome counts: what could not be read, over what held nothing of the library.
    if (code == kExitUsage || (code != kExitAllCompleted && exit_code == kExitAllCompleted)) {
      exit_code = code;
    }
  }
  if (!run.any_library_line) return exit_code;
  if (!options.json) output.Write(run.summary.Format());
  if (!output.Flush()) return kExitIoError;
  if (options.trace) {
    std::ofstream trace(*options.trace, std::ios::binary | std::ios::trunc);
    if (trace) trace << WriteJson(run.trace->Finish()) << "\n";
    trace.close();
    if (!trace) {
      return output.Error("trace", "cannot write " + *options.trace + ": " + strerror(errno),
                          kExitCannotCreate);
    }
  }
  if (exit_code != kExitAllCompleted) return exit_code;
  return run.any_failed ? kExitSomeFailed : kExitAllCompleted;
}

}  // namespace rsu::log
