// What `rsu log` writes: a text line per exchange and a summary, JSON lines, and a Chrome
// trace-event file (Perfetto's UI and chrome://tracing open it as a timeline). Each exchange is
// written as it comes; the summary and the trace keep only what they need of it.
#pragma once

#include <json/json.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "log/exchanges.h"
#include "log/json_text.h"

namespace rsu::log {

// One line, without the newline.
std::string FormatText(const Exchange& exchange);

// One exchange as a JSON object: its facts, its outcome, its cause with the cause's numbers
// ("cause": {"kind": "connect_failed", "error_code": -1, ...}) and its source.
Json::Value ToJson(const Exchange& exchange);

// The --json run's lines around ToJson: an exchange's ({"type": "exchange", "schema_version",
// and ToJson's members) and an error's ({"type": "error", "schema_version", "error": KIND,
// "message", "exit_code"}, with "source" when one source's reading ended in it).
Json::Value ExchangeLine(const Exchange& exchange);
Json::Value ErrorLine(const std::string& kind, const std::string& message, int exit_code,
                      const std::string* source = nullptr);

// The reply_kind values; a "(null)" reply is "(null)", never to be read as JSON's null.
const char* ReplyKindName(ReplyKind kind);

// "1 exchange", "2 exchanges".
std::string Count(size_t count, const char* one, const char* many);

// How much of a source was read.
enum class SourceRead {
  kWhole,    // to its end
  kPartly,   // up to an error (a gzip stream cut short or corrupt): its exchanges until then count
  kNotRead,  // it could not be opened, or is no capture
};

// What a source gave beside its exchanges.
struct SourceCounts {
  std::string name;
  size_t lines = 0;
  size_t other_tags = 0;
  size_t unparsed = 0;
  size_t not_logcat = 0;
  size_t outside_lines = 0;
  size_t nul_bytes = 0;
  bool bug_report = false;
  SourceRead read = SourceRead::kWhole;
  std::string error;  // for kPartly and kNotRead: why
};

// The summary across every source read: exchanges per operation and result, the slowest, the
// longest lock wait, the skipped lines; with several sources also the failures by diagnosis and
// the exchanges by source.
class Summary {
 public:
  // An exchange shown; it counts for the source that AddSource adds next.
  void Add(const Exchange& exchange);
  // A source read, after its exchanges: a row of its own in the summary, whatever its name.
  void AddSource(const SourceCounts& source);
  // Another run's summary, of the sources after this one's: the same as if its exchanges and
  // sources had been added here, in order.
  void Merge(const Summary& later);
  // `sources`: the number of sources the run was given; with more than one, an exchange is named
  // with its source.
  std::string Format() const;
  // The summary as the --json run's last line: {"type": "summary", ...}.
  Json::Value ToJson() const;

 private:
  struct Notable {
    size_t number = 0;
    std::string source;
    std::string name;
    double ms = 0;
    std::optional<int> retries;
    bool gave_up = false;
  };
  struct PerSource {
    size_t exchanges = 0;
    size_t failed = 0;
    size_t incomplete = 0;
  };
  size_t ok_ = 0;
  size_t failed_ = 0;
  size_t incomplete_ = 0;
  std::map<std::string, std::map<std::string, size_t>> by_operation_;
  std::map<std::string, size_t> failures_by_cause_;
  struct SourceRow {
    SourceCounts counts;
    PerSource exchanges;
  };
  PerSource pending_;  // the exchanges added since the last AddSource
  std::vector<SourceRow> sources_read_;
  std::optional<Notable> slowest_;
  std::optional<Notable> longest_wait_;
  SourceCounts skipped_;
};

// The version of the JSON lines' layout (schema/rsu-log.schema.json): raised when a member changes
// meaning or goes; a new member leaves it.
inline constexpr int kJsonSchemaVersion = 1;

// The trace-event JSON, written as the exchanges come: a complete ("X") event per exchange and
// per lock wait, one track per thread, named by metadata events. Each source is a TraceWriter of
// its own, whose processes are told apart from other sources' (the trace's pid is the capture's
// plus the source's index times 2^22, above any pid a kernel hands out) and named with the source.
// Exchanges whose lines carry no time, or carry another clock than the source's first exchange,
// are left out (their count is in "otherData"). Times are from the source's first exchange with a
// time, at the coarsest resolution seen so far. On a clock coarser than a microsecond, the events
// of one thread that share a tick are laid end to end, a microsecond each at least, so that none
// seems to hold the next; their times as the capture gives them stay in their args, and
// "otherData" says so. Exchanges come in capture order, so a thread's come in the order of time.
class TraceWriter {
 public:
  // `source_index` 0 keeps the capture's own pids; `source_label` is "" for a run of one source.
  TraceWriter(size_t source_index, std::string source_label);
  TraceWriter(const TraceWriter&) = delete;
  TraceWriter& operator=(const TraceWriter&) = delete;
  ~TraceWriter();

  // Appends the exchange's events, each as "," and the event's JSON and a newline.
  void Add(const Exchange& exchange, std::string* out);

  // What "otherData" gathers from every source.
  struct Totals {
    size_t left_out = 0;
    int64_t resolution = 1;
    bool laid_end_to_end = false;
  };
  void AddTo(Totals* totals) const;

  // The text before the first event and after the last; `events` as Add writes them, with the
  // first one's comma dropped.
  static std::string Head();
  static std::string Tail(const Totals& totals);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace rsu::log
