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

namespace rsu::log {

// One line, without the newline.
std::string FormatText(const Exchange& exchange);

// One exchange as a JSON object: its facts, its outcome, its cause with the cause's numbers
// ("cause": {"kind": "connect_failed", "error_code": -1, ...}) and its source.
Json::Value ToJson(const Exchange& exchange);

// Compact JSON text of a value, without a newline.
std::string WriteJson(const Json::Value& value);

// The reply_kind values; a "(null)" reply is "(null)", never to be read as JSON's null.
const char* ReplyKindName(ReplyKind kind);

// "1 exchange", "2 exchanges".
std::string Count(size_t count, const char* one, const char* many);

// What a source gave beside its exchanges.
struct SourceCounts {
  std::string name;
  size_t lines = 0;
  size_t other_tags = 0;
  size_t unparsed = 0;
  size_t not_logcat = 0;
  size_t outside_lines = 0;
  bool bug_report = false;
};

// The summary across every source read: exchanges per operation and result, the slowest, the
// longest lock wait, the skipped lines; with several sources also the failures by diagnosis and
// the exchanges by source.
class Summary {
 public:
  void Add(const Exchange& exchange);  // an exchange shown
  void AddSource(const SourceCounts& source);
  std::string Format() const;

 private:
  struct Notable {
    size_t number = 0;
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
  std::map<std::string, PerSource> by_source_;
  std::vector<std::string> source_order_;
  std::optional<Notable> slowest_;
  std::optional<Notable> longest_wait_;
  SourceCounts skipped_;
  size_t sources_ = 0;
};

// The trace-event JSON: a complete ("X") event per exchange and per lock wait, one track per
// thread, named by metadata events. Exchanges whose lines carry no time are left out (their
// count is in "otherData"). On a clock coarser than a microsecond, the events of one thread that
// share a tick are laid end to end, a microsecond each at least, so that none seems to hold the
// next; their times as the capture gives them stay in their args, and "otherData" says so.
class TraceWriter {
 public:
  TraceWriter();
  TraceWriter(const TraceWriter&) = delete;
  TraceWriter& operator=(const TraceWriter&) = delete;
  ~TraceWriter();
  void Add(const Exchange& exchange);  // an exchange shown
  Json::Value Finish() const;

  struct Item;  // what the trace needs of an exchange

 private:
  std::vector<Item> items_;
  size_t left_out_ = 0;
};

}  // namespace rsu::log
