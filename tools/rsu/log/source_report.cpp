#include "log/source_report.h"

#include <map>
#include <utility>
#include <vector>

#include "log/assemble.h"
#include "log/capture.h"
#include "log/denials.h"
#include "log/exchanges.h"
#include "protocol/operations.h"

namespace rsu::log {
namespace {

bool Shown(const SourceOptions& options, const Exchange& e) {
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

// Exchanges into capture order (the order of their first lines, their numbers), from the order
// they settle in. An exchange that waits for a later line (a failed connect for a denial, a lock
// waiter for its holder's end) holds back those after it, at most kMostHeld of them: past that,
// the held ones go out, and the late one comes when it settles, out of order.
class CaptureOrder {
 public:
  static constexpr size_t kMostHeld = kMostHeldBack;

  template <typename Write>
  void Take(Exchange&& e, const Write& write) {
    if (e.number < next_) {
      write(e);
      return;
    }
    const size_t number = e.number;
    held_.emplace(number, std::move(e));
    Release(write);
    while (held_.size() > kMostHeld) {
      next_ = held_.begin()->first;
      Release(write);
    }
  }
  template <typename Write>
  void Finish(const Write& write) {
    while (!held_.empty()) {
      next_ = held_.begin()->first;
      Release(write);
    }
  }

 private:
  template <typename Write>
  void Release(const Write& write) {
    while (!held_.empty() && held_.begin()->first == next_) {
      write(held_.begin()->second);
      held_.erase(held_.begin());
      ++next_;
    }
  }
  std::map<size_t, Exchange> held_;
  size_t next_ = 1;
};

// Hands the reader's lines to the assembler, and keeps what the reader says of the source.
class SourceSink : public CaptureSink {
 public:
  SourceSink(Assembler* assembler, std::string* name, std::function<void(const std::string&)> note)
      : assembler_(assembler), name_(name), note_(std::move(note)) {}
  void OnLibrary(const Record& record) override { assembler_->OnLibrary(record); }
  void OnDenial(const Record& record) override { assembler_->OnDenial(record); }
  void OnProcessEvent(const Record& record, int pid, bool died) override {
    assembler_->OnProcessEvent(record, pid, died);
  }
  void OnUnparsed(size_t line) override { assembler_->OnUnparsed(line); }
  void OnSource(const SourceInfo& source) override {
    if (!source.entry.empty()) *name_ = source.name + "!" + source.entry;
  }
  void OnNote(const std::string& note) override { note_(*name_ + ": " + note); }

 private:
  Assembler* assembler_;
  std::string* name_;
  std::function<void(const std::string&)> note_;
};

// A source's output as its exchanges come in capture order: those shown, as text or JSON lines
// and as trace events, counted in the source's result.
class SourceOutput {
 public:
  // `name` is the source's name as its exchanges give it, which a bug report's entry extends.
  // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a source's index and the count of all
  SourceOutput(const SourceOptions& options, const std::string& name, size_t index,
               size_t source_count, Destination* out, Destination* trace, SourceResult* result)
      : options_(options), name_(name), several_(source_count > 1), result_(result), lines_(out) {
    if (trace != nullptr) {
      events_.emplace(trace);
      trace_writer_.emplace(index, several_ ? name : std::string());
    }
  }

  void Write(Exchange& e) {
    e.source = name_;
    if (!log::Shown(options_, e)) return;
    result_->summary.Add(e);
    if (trace_writer_) {
      trace_writer_->Add(e, events_->text());
      events_->Added();
    }
    if (e.failed()) result_->any_failed = true;
    std::string* text = lines_.text();
    if (options_.json) {
      AppendJson(ExchangeLine(e), text);
    } else {
      if (several_) text->append(name_).append(": ");
      text->append(FormatText(e));
    }
    text->push_back('\n');
    lines_.Added();
  }

  // What ended the source's reading, as the last of its JSON lines with --json.
  void Error(const char* kind, const std::string& message, int exit_code) {
    if (options_.json) {
      AppendJson(ErrorLine(kind, message, exit_code, &name_), lines_.text());
      lines_.text()->push_back('\n');
    }
    result_->exit_code = exit_code;
  }

  // After the last exchange: the trace's totals taken.
  void EndTrace() {
    if (trace_writer_) trace_writer_->AddTo(&result_->trace);
  }
  // The text still buffered handed on; a destination that refused it says so in the exit code.
  void Flush() {
    if (!lines_.Flush()) result_->exit_code = kExitIoError;
    if (events_ && !events_->Flush()) result_->exit_code = kExitCannotCreate;
  }

 private:
  const SourceOptions& options_;
  const std::string& name_;
  const bool several_;
  SourceResult* result_;
  Buffered lines_;
  std::optional<Buffered> events_;
  std::optional<TraceWriter> trace_writer_;
};

// The source's row of the summary, from what its reading and its assembly counted.
SourceCounts CountsOf(const std::string& name, const ReadResult& read, const Assembler& assembler) {
  SourceCounts counts;
  counts.name = name;
  counts.lines = read.counts.lines;
  counts.other_tags = read.counts.other_tags + assembler.other_tags();
  counts.unparsed = read.counts.unparsed;
  counts.not_logcat = read.counts.not_logcat;
  counts.outside_lines = assembler.outside_lines();
  counts.bug_report = read.counts.bug_report;
  counts.nul_bytes = read.counts.nul_bytes;
  return counts;
}

}  // namespace

SourceResult ReportSource(const SourceOptions& options, const std::string& path, size_t index,
                          size_t source_count, std::istream& in, Destination* out,
                          Destination* trace, const std::function<void(const std::string&)>& err) {
  SourceResult result;
  std::string name = path == "-" ? "standard input" : path;
  SourceOutput output(options, name, index, source_count, out, trace, &result);
  CaptureOrder order;
  auto write = [&output](Exchange& e) { output.Write(e); };
  // A bug report's sections are not in time order: a first pass finds the denials that a failed
  // connect's window would miss (denials.h).
  std::optional<DenialIndex> denials;
  Input input(path, in);
  if (input.WorthADenialPass()) input.Read(&denials.emplace(), options.read);
  Assembler assembler(
      [&](Exchange&& e) {
        // What the diagnosis read, no writer needs: an exchange held back keeps only its outcome.
        std::vector<LineFact>().swap(e.lines.facts);
        order.Take(std::move(e), write);
      },
      denials ? &*denials : nullptr);
  SourceSink sink(&assembler, &name, [&err](const std::string& note) {
    err("rsu: warning: " + note + "\n");
  });
  const ReadResult read = input.Read(&sink, options.read);
  assembler.Finish();
  order.Finish(write);
  output.EndTrace();

  auto error = [&](const char* kind, const std::string& message, int exit_code) {
    err("rsu: " + message + "\n");
    output.Error(kind, message, exit_code);
  };
  SourceCounts counts = CountsOf(name, read, assembler);
  if (read.status != ReadStatus::kRead) {
    counts.read = read.partial ? SourceRead::kPartly : SourceRead::kNotRead;
    counts.error = read.error;
    result.summary.AddSource(counts);
    error(read.status == ReadStatus::kCannotRead ? "input" : "not_capture", read.error,
          read.status == ReadStatus::kCannotRead ? kExitUsage : kExitNoLibraryLines);
    result.any_library_line = assembler.library_lines() + assembler.outside_lines() > 0;
  } else {
    result.summary.AddSource(counts);
    if (assembler.library_lines() + assembler.outside_lines() == 0) {
      error("no_library_lines",
            (path == "-" ? std::string("the input") : path) + " holds no line of librsu_simlock (" +
                Count(counts.lines, "line", "lines") + " read, " +
                std::to_string(counts.other_tags) + " of other tags, " +
                std::to_string(counts.unparsed) + " in no logcat format)",
            kExitNoLibraryLines);
    } else {
      result.any_library_line = true;
    }
  }
  output.Flush();
  return result;
}

}  // namespace rsu::log
