#include "log/log_command.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

#include "log/destination.h"
#include "log/report.h"
#include "log/source_report.h"
#include "log/sources.h"
#include "protocol/operations.h"
#include "tools/common/numbers.h"
#include "tools/common/options.h"
#include "tools/common/output.h"

namespace rsu::log {
namespace {

// Each value ties a row of kOptions to the Has or Get call in Parse that reads it.
enum OptionId { kJson, kTrace, kOnly, kPid, kTid, kOperation, kJobs, kZipLimit, kHelp };

constexpr tools::Option kOptions[] = {
    {kJson, "--json", 0, nullptr, "one JSON object per exchange per line, instead of text, then\n"
                                  "one summary object (schema/rsu-log.schema.json)"},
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
    {kJobs, "--jobs", 'j', "N",
     "read up to N sources at once (default: the machine's cores);\n"
     "the output is the same as with -j 1"},
    {kZipLimit, "--zip-limit", 0, "SIZE",
     "the most a zip archive on standard input may take in TMPDIR:\n"
     "bytes, or with k, m or g for KiB, MiB or GiB (400k, 1m, 4g;\n"
     "default 4g)"},
    {kHelp, "--help", 'h', nullptr, "this text"},
};

struct Options {
  std::vector<std::string> inputs;
  SourceOptions source;  // what each source's reading is asked
  std::optional<std::string> trace;
  size_t jobs = 0;  // 0: the machine's cores
  bool help = false;
};

// An operation by its function or rsu's command name, or the dispatcher; "" for none.
std::string OperationName(const std::string& name) {
  if (name == protocol::kDispatcherFunction) return name;
  const protocol::Operation* op = protocol::FindByFunction(name);
  // A command name is tried only when no function has the name. Either way the function's name is
  // returned, since that is what Shown compares with an exchange's operation.
  if (op == nullptr) op = protocol::FindByCommand(name);
  return op != nullptr ? op->function : "";
}

// Every name --operation takes, from the operations' table.
std::string OperationNames() {
  std::string names;
  for (const protocol::Operation& op : protocol::kOperations) {
    names += std::string(names.empty() ? "" : ", ") + op.command + " (" + op.function + ")";
  }
  // The dispatcher is added by hand, as OperationName accepts it apart from the table lookups.
  return names + ", " + protocol::kDispatcherFunction;
}

// Parses the arguments; "" or the usage error.
// NOLINTNEXTLINE(readability-function-cognitive-complexity): one option after another
std::string Parse(const std::vector<std::string>& args, Options* options) {
  const tools::ParsedArgs parsed = tools::ParseOptions(kOptions, args);
  options->help = parsed.Has(kHelp);
  // Wanted even when the line is wrong further on, so that the error comes as JSON too.
  const auto options_end = std::find(args.begin(), args.end(), "--");
  options->source.json = std::find(args.begin(), options_end, "--json") != options_end;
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
    options->source.only = *only;
  }
  for (const auto& [id, name, target] :
       {std::make_tuple(kPid, "--pid", &options->source.pid),
        std::make_tuple(kTid, "--tid", &options->source.tid)}) {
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
  if (const std::string* jobs = parsed.Get(kJobs)) {
    int64_t value = 0;
    const tools::Range range = {1, 1024};
    const tools::WholeStatus status = tools::ParseWhole(*jobs, range, &value);
    if (status != tools::WholeStatus::kOk) return tools::WholeError(status, "--jobs", *jobs, range);
    options->jobs = static_cast<size_t>(value);
  }
  if (const std::string* limit = parsed.Get(kZipLimit)) {
    if (!tools::ParseSize(*limit, &options->source.read.zip_copy_limit)) {
      return tools::SizeError("--zip-limit", *limit);
    }
  }
  if (const std::string* operation = parsed.Get(kOperation)) {
    options->source.operation = OperationName(*operation);
    if (options->source.operation->empty()) {
      return "unknown operation '" + *operation + "' for --operation; it takes " +
             OperationNames();
    }
  }
  return "";
}

// Where the command's words go, and how it ends. With --json an error is also a JSON object on
// stdout ({"error", "message", "exit_code"}), as for rsu's own commands.
class Output {
 public:
  Output(std::ostream& out, std::ostream& err, bool json)
      : out_(out), err_(err), json_(json), destination_(out) {}

  bool Write(std::string_view text) {
    // Once a write has failed nothing more is tried, so the message appears once and callers need
    // only look at the result or at broken().
    if (!broken_ && !destination_.Put(text)) Broke();
    return !broken_;
  }
  bool Flush() {
    if (!broken_) destination_.Flush();
    if (!broken_ && !out_) Broke();
    return !broken_;
  }
  bool broken() const { return broken_; }
  // Gives out the checked wrapper instead of the stream's own destination, so that what ReadOne
  // and the spill files write also passes through Write and its failure is noticed.
  Destination* destination() { return &checked_; }
  std::ostream& err() { return err_; }

  // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a kind and a message, never mixed up
  int Error(const char* kind, const std::string& message, int exit_code) {
    err_ << "rsu: " << message << "\n";
    if (exit_code == kExitUsage && std::string(kind) == "usage") err_ << "Try 'rsu log --help'.\n";
    if (json_) Write(WriteJson(ErrorLine(kind, message, exit_code)) + "\n");
    return Flush() ? exit_code : kExitIoError;
  }

 private:
  // Standard output as a destination that says, once, when it cannot be written.
  class Checked : public Destination {
   public:
    explicit Checked(Output* output) : output_(output) {}
    bool Put(std::string_view text) override { return output_->Write(text); }

   private:
    Output* output_;
  };
  void Broke() {
    broken_ = true;
    const int saved = errno;
    err_ << rsu::tools::CannotWriteStdout("rsu", saved);
  }

  std::ostream& out_;
  std::ostream& err_;
  bool json_;
  StreamDestination destination_;
  Checked checked_{this};
  bool broken_ = false;
};

// The sources read by `jobs` threads, one source each at a time; each source's output waits in
// the spools (one for the output, one for the trace) until those before it are written, so that
// the output is the serial one. The spools are one file each, however many sources wait.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
void ReadInParallel(const Options& options, const std::vector<std::string>& sources, size_t jobs,
                    std::istream& in, Output* output, Spool* out_spool, Destination* trace,
                    Spool* trace_spool, const std::function<void(SourceResult&&)>& done) {
  struct Slot {
    std::unique_ptr<Spool::Part> out;
    std::unique_ptr<Spool::Part> trace;
    SourceResult result;
    bool ready = false;
  };
  std::vector<Slot> slots(sources.size());
  std::mutex mutex;
  std::condition_variable ready;
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  auto work = [&]() {
    for (size_t i = next++; i < sources.size() && !stop; i = next++) {
      auto out = std::make_unique<Spool::Part>(out_spool);
      auto trace_part = trace != nullptr ? std::make_unique<Spool::Part>(trace_spool) : nullptr;
      std::string err_text;
      SourceResult result = ReportSource(
          options.source, sources[i], i, sources.size(), in, out.get(), trace_part.get(),
          [&err_text](const std::string& text) { err_text += text; });
      result.err = std::move(err_text);
      for (const Spool::Part* part : {out.get(), trace_part.get()}) {
        if (part != nullptr && !part->error().empty() && result.spool_error.empty()) {
          result.spool_error = part->error();
        }
      }
      std::lock_guard<std::mutex> lock(mutex);
      slots[i].out = std::move(out);
      slots[i].trace = std::move(trace_part);
      slots[i].result = std::move(result);
      slots[i].ready = true;
      ready.notify_all();
    }
  };
  std::vector<std::thread> threads;
  for (size_t t = 0; t < jobs; ++t) threads.emplace_back(work);
  std::string block;
  for (size_t i = 0; i < sources.size(); ++i) {
    Slot slot;
    {
      std::unique_lock<std::mutex> lock(mutex);
      ready.wait(lock, [&] { return slots[i].ready; });
      slot = std::move(slots[i]);
    }
    output->err() << slot.result.err;
    if (!output->broken() && !slot.out->CopyTo(output->destination(), &block) &&
        !slot.out->error().empty()) {
      slot.result.spool_error = slot.out->error();
    }
    if (slot.trace && !slot.trace->CopyTo(trace, &block)) {
      slot.result.exit_code = kExitCannotCreate;
      if (!slot.trace->error().empty()) slot.result.spool_error = slot.trace->error();
    }
    const bool spool_failed = !slot.result.spool_error.empty();
    done(std::move(slot.result));
    if (output->broken() || spool_failed) {
      stop = true;  // the sources not begun are left; those being read end first
      break;
    }
  }
  for (std::thread& thread : threads) thread.join();
}

// What to do about a temporary folder that fails the parallel reading.
std::string TemporaryHint(size_t jobs) {
  return "; with -j " + std::to_string(jobs) +
         " the output of a source read ahead waits there: set TMPDIR to a folder that can take "
         "it, or give -j 1";
}

// The trace never takes an input's place: "" or the usage error, checked before anything is
// opened for writing.
std::string TraceTakesAnInput(const Options& options, const std::vector<std::string>& sources,
                              bool stdin_is_fd0) {
  if (!options.trace) return "";
  const std::string replaced = TraceReplacesInput(*options.trace, sources, stdin_is_fd0);
  if (replaced.empty()) return "";
  return "--trace " + *options.trace + " is the input " + replaced +
         ": the trace would replace the capture; give it another name";
}

// With several sources at once, the spools their output waits in (the trace's only with a
// trace); "" once made, or why one could not be.
std::string MakeSpools(bool with_trace, std::optional<Spool>* out_spool,
                       std::optional<Spool>* trace_spool) {
  for (std::optional<Spool>* spool : {out_spool, trace_spool}) {
    if (spool == trace_spool && !with_trace) continue;
    if (!spool->emplace().error().empty()) return (*spool)->error();
  }
  return "";
}

// What the sources gave, taken in their order: the summary across them, the trace's totals, and
// how the run ends.
struct RunTotals {
  Summary summary;
  TraceWriter::Totals trace;
  bool any_library_line = false;
  bool any_failed = false;
  bool trace_failed = false;
  bool output_failed = false;
  std::string spool_error;
  int exit_code = kExitAllCompleted;

  void Take(SourceResult&& result) {
    if (!result.spool_error.empty()) {
      if (spool_error.empty()) spool_error = result.spool_error;
      return;
    }
    summary.Merge(result.summary);
    trace.left_out += result.trace.left_out;
    trace.resolution = std::max(trace.resolution, result.trace.resolution);
    trace.laid_end_to_end = trace.laid_end_to_end || result.trace.laid_end_to_end;
    any_library_line = any_library_line || result.any_library_line;
    any_failed = any_failed || result.any_failed;
    const int code = result.exit_code;
    if (code == kExitCannotCreate) {
      trace_failed = true;
      return;
    }
    if (code == kExitIoError) {
      output_failed = true;  // a temporary file that held the output could not be written
      return;
    }
    // The worst outcome counts: what could not be read, over what held nothing of the library.
    if (code == kExitUsage || (code != kExitAllCompleted && exit_code == kExitAllCompleted)) {
      exit_code = code;
    }
  }
};

// The run's end, once every source is read: the trace's tail and the file closed, then the
// summary (when any source held a line of the library), and the exit code.
int EndRun(const Options& options, const RunTotals& totals, std::ofstream& trace_stream,
           TraceFile* trace, Output* output) {
  if (options.trace) {
    errno = 0;
    trace_stream << TraceWriter::Tail(totals.trace);
    trace_stream.close();
    if (!trace_stream && trace->error() == 0) trace->Failed(errno != 0 ? errno : EIO);
    if (totals.trace_failed || !trace_stream) {
      // The errno of the write that failed, not whatever a later call left.
      const int why = trace->error() != 0 ? trace->error() : EIO;
      return output->Error("trace", "cannot write " + *options.trace + ": " + strerror(why),
                           kExitCannotCreate);
    }
  }
  if (!totals.any_library_line) return output->Flush() ? totals.exit_code : kExitIoError;
  if (options.source.json) {
    output->Write(WriteJson(totals.summary.ToJson()) + "\n");
  } else {
    output->Write(totals.summary.Format());
  }
  if (!output->Flush()) return kExitIoError;
  if (totals.exit_code != kExitAllCompleted) return totals.exit_code;
  return totals.any_failed ? kExitSomeFailed : kExitAllCompleted;
}

}  // namespace

std::string LogHelp() {
  return "usage: rsu log [FILE|DIR|-]... [--json] [--trace FILE] [--only failed|ok] [--pid N]\n"
         "               [--tid N] [--operation NAME] [-j N] [--zip-limit SIZE]\n"
         "\n"
         "Reads logcat captures or bug reports (each FILE, each file of a DIR in name order, or\n"
         "standard input for - or none) and reports every exchange of librsu_simlock in them:\n"
         "when and where it ran, the operation with its request type and code (and request ID\n"
         "through ModemAPI_Send_request), the wait for the exchange lock, the command and reply\n"
         "lengths, the result code with its name and meaning and, for a failure, the step that\n"
         "failed and why. The exchanges are written as they settle, in capture order, then one\n"
         "summary of all sources; several sources are read at once (-j), each exchange named\n"
         "with its source. A source named twice (the same file under any name, or - again) is\n"
         "read once, with a warning; a trace rsu log wrote into a DIR is skipped. Needs no\n"
         "device, no daemon and no library call.\n"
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
         "   1  one failed (ERROR:3001 and a text for the key count as errors) or is incomplete\n"
         "  64  bad arguments, or a FILE cannot be read\n"
         "  65  an input holds no line of the library, or is no capture\n"
         "  73  the --trace file, or with -j a temporary file in TMPDIR, cannot be\n"
         "      written (the message names the folder and why)\n"
         "  74  standard output cannot be written\n"
         "With --json an error is also written to standard output as one JSON object:\n"
         "{\"type\": \"error\", \"error\": KIND, \"message\": TEXT, \"exit_code\": N, ...}.\n";
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): stdout and stderr, as main passes them
int RunLog(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
           std::ostream& err) {
  Options options;
  const std::string error = Parse(args, &options);
  Output output(out, err, options.source.json);
  if (options.help) {
    output.Write(LogHelp());
    return output.Flush() ? kExitAllCompleted : kExitIoError;
  }
  if (!error.empty()) return output.Error("usage", error, kExitUsage);
  if (options.inputs.empty()) options.inputs.push_back("-");
  SourceList listed;
  std::string list_error;
  if (!DistinctSources(options.inputs, &in == &std::cin, &listed, &list_error)) {
    return output.Error("input", list_error, kExitUsage);
  }
  for (const std::string& warning : listed.warnings) err << "rsu: warning: " << warning << "\n";
  const std::vector<std::string>& sources = listed.paths;
  const std::string replaced = TraceTakesAnInput(options, sources, &in == &std::cin);
  if (!replaced.empty()) return output.Error("usage", replaced, kExitUsage);
  // Several sources at once wait in temporary files: a folder that cannot take one is said
  // before anything is read, not found out with the output half written.
  size_t jobs = options.jobs != 0 ? options.jobs : std::max(1U, std::thread::hardware_concurrency());
  jobs = std::min(jobs, sources.size());
  std::optional<Spool> out_spool;
  std::optional<Spool> trace_spool;
  // Each worker reads its file ahead on a thread of its own only while there is a core for it:
  // past that the threads take turns on the cores, and the run is slower than without them.
  const size_t cores = std::max(1U, std::thread::hardware_concurrency());
  if (jobs > 1 && jobs * 2 > cores) options.source.read.read_ahead = false;
  if (jobs > 1) {
    const std::string spool_error = MakeSpools(options.trace.has_value(), &out_spool, &trace_spool);
    if (!spool_error.empty()) {
      return output.Error("temporary", spool_error + TemporaryHint(jobs), kExitCannotCreate);
    }
  }
  std::ofstream trace_stream;
  std::optional<TraceFile> trace;
  if (options.trace) {
    trace_stream.open(*options.trace, std::ios::binary | std::ios::trunc);
    if (!trace_stream) {
      return output.Error("trace", "cannot write " + *options.trace + ": " + strerror(errno),
                          kExitCannotCreate);
    }
    trace_stream << TraceWriter::Head();
    trace.emplace(trace_stream);
  }
  if (&in == &std::cin && isatty(STDIN_FILENO) == 1 &&
      std::find(sources.begin(), sources.end(), "-") != sources.end()) {
    err << "rsu log: reading a capture from standard input (end it with Ctrl-D; 'rsu log "
           "--help' for more)\n";
  }

  RunTotals totals;
  auto done = [&totals](SourceResult&& result) { totals.Take(std::move(result)); };
  if (jobs <= 1) {
    for (size_t i = 0; i < sources.size(); ++i) {
      done(ReportSource(options.source, sources[i], i, sources.size(), in, output.destination(),
                        trace ? &*trace : nullptr,
                        [&err](const std::string& text) { err << text; }));
      if (output.broken()) return kExitIoError;
    }
  } else {
    ReadInParallel(options, sources, jobs, in, &output, &*out_spool, trace ? &*trace : nullptr,
                   trace_spool ? &*trace_spool : nullptr, done);
    if (output.broken() || totals.output_failed) return kExitIoError;
    if (!totals.spool_error.empty()) {
      return output.Error("temporary", totals.spool_error + TemporaryHint(jobs), kExitCannotCreate);
    }
  }
  return EndRun(options, totals, trace_stream, trace ? &*trace : nullptr, &output);
}

}  // namespace rsu::log
