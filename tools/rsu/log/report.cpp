#include "log/report.h"

#include <stdio.h>

#include <string_view>

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

#include "log/describe.h"
#include "log/diagnose.h"
#include "protocol/operations.h"

namespace rsu::log {
namespace {

// The string is made from the terminated buffer and not from `length`, because snprintf returns
// the length it wanted: 1e100 needs over 100 characters and is cut to the 63 that fit. A negative
// return is an encoding error, after which the buffer is not used.
std::string Fixed(double value, int digits) {
  char text[64];
  const int length = snprintf(text, sizeof(text), "%.*f", digits, value);
  return length < 0 ? std::string() : std::string(text);
}

// The OrNull overloads keep a key in the object when its value is absent, so a reader of the JSON
// finds null and not a missing key.
Json::Value OrNull(const std::optional<int>& value) {
  return value ? Json::Value(*value) : Json::Value(Json::nullValue);
}

// Truncates toward zero and does not round: 12.3456 is scaled to 12345.6, cut to 12345 and written
// as 12.345. The scaled value has to fit an int64_t, or the cast is undefined.
Json::Value OrNull(const std::optional<double>& value) {
  // Microsecond precision at most: the captures give no more.
  return value ? Json::Value(static_cast<double>(static_cast<int64_t>(*value * 1000.0)) / 1000.0)
               : Json::Value(Json::nullValue);
}

// An empty string counts as absent here, so the JSON does not tell "empty" from "not known".
Json::Value OrNull(const std::string& text) {
  return text.empty() ? Json::Value(Json::nullValue) : Json::Value(text);
}

// Also the key under which Summary::Add groups results, so exchanges without a known operation are
// tallied together, apart from those that failed in the dispatcher itself.
std::string Name(const Exchange& e) {
  if (!e.operation.empty()) return e.operation;
  return e.failed_step == protocol::kDispatcherFunction ? protocol::kDispatcherFunction
                                                        : "(operation unknown)";
}

// A negative tid means that the capture did not give one.
std::string Thread(const Exchange& e) {
  return e.tid >= 0 ? std::to_string(e.tid) : std::string("?");
}

// There is no default case, so that a compiler with -Wswitch points here when SendPart gains a
// value. The last enumerator breaks out to the return at the end, which also gives the function a
// result on every path.
const char* SendPartName(SendPart part) {
  switch (part) {
    case SendPart::kArgCount:
      return "arg_count";
    case SendPart::kCommandLength:
      return "command_length";
    case SendPart::kCommand:
      break;
  }
  return "command";
}

// Built like SendPartName, without a default case. The strings are values in the JSON output, so
// changing one changes what its readers see.
const char* CutName(CutReason cut) {
  switch (cut) {
    case CutReason::kCaptureEnds:
      return "capture_ends";
    case CutReason::kNewCall:
      return "new_call";
    case CutReason::kProcessDied:
      return "process_died";
    case CutReason::kProcessStarted:
      return "process_started";
    case CutReason::kNone:
      break;
  }
  return "none";
}

// The cause's kind and the numbers it has.
Json::Value CauseJson(const Cause& c) {
  Json::Value json(Json::objectValue);
  json["kind"] = CauseKindName(c.kind);
  const std::pair<const char*, const std::optional<int>*> numbers[] = {
      {"request_id", &c.request_id},          {"request_code", &c.request_code},
      {"request_type", &c.request_type},      {"buffer_len", &c.buffer_len},
      {"payload_len", &c.payload_len},        {"needed_length", &c.needed_length},
      {"command_length", &c.command_length},  {"announced_length", &c.announced_length},
      {"received", &c.received},              {"error_code", &c.error_code},
      {"lock_retries", &c.lock_retries},      {"deadline_ms", &c.deadline_ms},
  };
  for (const auto& [key, value] : numbers) {
    if (*value) json[key] = **value;
  }
  if (c.kind == CauseKind::kSendFailed) json["send_part"] = SendPartName(c.send_part);
  if (c.kind == CauseKind::kReplyBytes) json["reset_scratch"] = c.reset_scratch;
  if (c.reply_text) json["reply_text"] = *c.reply_text;
  if (c.deadline_ms) json["deadline_step"] = c.deadline_step;
  if (c.lock_wait_ms) json["lock_wait_ms"] = OrNull(c.lock_wait_ms);
  if (c.holder) {
    Json::Value& holder = json["holder"];
    holder["number"] = static_cast<Json::UInt64>(c.holder->number);
    holder["operation"] = OrNull(c.holder->operation);
    holder["tid"] = c.holder->tid >= 0 ? Json::Value(c.holder->tid) : Json::Value();
    holder["complete"] = c.holder->complete;
    if (c.holder->open_after_lines != 0) {
      holder["open_after_lines"] = static_cast<Json::UInt64>(c.holder->open_after_lines);
    }
  }
  if (c.denial) {
    json["denial"]["line"] = static_cast<Json::UInt64>(c.denial->line);
    json["denial"]["text"] = c.denial->text;
  }
  if (c.kind == CauseKind::kIncomplete) {
    Json::Value& incomplete = json["incomplete"];
    incomplete["began_before"] = c.incomplete.began_before;
    incomplete["cut"] = CutName(c.incomplete.cut);
    if (c.incomplete.cut_line != 0) {
      incomplete["cut_line"] = static_cast<Json::UInt64>(c.incomplete.cut_line);
    }
    if (c.incomplete.damaged_line != 0) {
      incomplete["damaged_line"] = static_cast<Json::UInt64>(c.incomplete.damaged_line);
      incomplete["damaged_lines"] = static_cast<Json::UInt64>(c.incomplete.damaged_lines);
    }
  }
  return json;
}

}  // namespace

// The singular is for exactly 1, so zero takes the plural: "0 lines", "1 line", "2 lines".
std::string Count(size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

const char* ReplyKindName(ReplyKind kind) {
  switch (kind) {
    case ReplyKind::kBytes:
      return "bytes";
    case ReplyKind::kEmpty:
      return "empty";
    case ReplyKind::kNull:
      return "(null)";
    case ReplyKind::kText:
      return "text";
    case ReplyKind::kError3001:
      return "error_3001";
    case ReplyKind::kUnknown:
      break;
  }
  return "unknown";
}

// The parts come in a fixed order and unknown ones are either dropped or replaced by a
// placeholder. Exchange 3 of pid 812 with no time, duration, tid or operation begins "#3 (no time)
// pid 812 tid ? (operation unknown)".
std::string FormatText(const Exchange& e) {
  std::string text = "#" + std::to_string(e.number) + " ";
  text += e.start.text.empty() ? "(no time)" : e.start.text;
  const std::optional<double> duration = e.duration_ms();
  text += duration ? " " + Fixed(*duration, 1) + " ms" : std::string();
  text += " pid " + std::to_string(e.pid) + " tid " + Thread(e) + " " + Name(e);
  // Gathered apart from `text` so that the parentheses appear only if there is something to put in
  // them. Each later part checks whether it comes first: a code of 5 and an ID of 7 without a type
  // give " (code 5, request ID 7)".
  std::string details;
  if (e.request_type >= 0) details += "type " + std::to_string(e.request_type);
  if (e.request_code) {
    details += (details.empty() ? "code " : ", code ") + std::to_string(*e.request_code);
  }
  if (e.request_id) {
    details += (details.empty() ? "request ID " : ", request ID ") + std::to_string(*e.request_id);
  }
  if (!details.empty()) text += " (" + details + ")";
  // The lock is mentioned only if it was not had at once: it failed, it took retries, or the wait
  // has an end while the number of retries is unknown, shown as "?". A known count of 0 without a
  // failure prints nothing.
  if (e.lock_failed || e.lock_retries.value_or(0) > 0 || (!e.lock_retries && e.lock_wait_end)) {
    text += " lock " + (e.lock_retries ? std::to_string(*e.lock_retries) : std::string("?")) +
            " retries";
    if (const std::optional<double> waited = e.lock_wait_ms()) {
      text += " " + Fixed(*waited, 1) + " ms";
    }
  }
  if (e.command_length) text += " cmd " + std::to_string(*e.command_length) + " B";
  if (e.reply_length) text += " reply " + std::to_string(*e.reply_length) + " B";
  if (e.redacted) text += " (traffic redacted)";
  text += " -> ";
  if (!e.complete) {
    text += e.diagnosis;  // "incomplete: ..."
  } else {
    // A complete exchange must carry a result, as it is dereferenced here without a check.
    text += std::to_string(*e.result) + " " + e.result_name;
    // The step is named only when one failed. A diagnosis without a failed step is still printed,
    // after the result's name.
    if (!e.failed_step.empty()) {
      text += " at " + e.failed_step + ": " + e.diagnosis;
    } else if (!e.diagnosis.empty()) {
      text += ": " + e.diagnosis;
    }
  }
  return text;
}

void Summary::Add(const Exchange& e) {
  if (!e.complete) {
    ++incomplete_;
  } else if (e.failed()) {
    ++failed_;
  } else {
    ++ok_;
  }
  ++by_operation_[Name(e)][e.result_name];
  if (e.failed()) ++failures_by_cause_[CauseKindName(e.cause.kind)];
  PerSource& source = pending_;
  ++source.exchanges;
  if (!e.complete) {
    ++source.incomplete;
  } else if (e.failed()) {
    ++source.failed;
  }
  const std::optional<double> duration = e.duration_ms();
  if (e.complete && duration && (!slowest_ || *duration > slowest_->ms)) {
    slowest_ = Notable{e.number, e.source, Name(e), *duration, {}, false};
  }
  const std::optional<double> waited = e.lock_wait_ms();
  if (waited && (e.lock_failed || e.lock_retries.value_or(1) > 0) &&
      (!longest_wait_ || *waited > longest_wait_->ms)) {
    longest_wait_ = Notable{e.number, e.source, Name(e), *waited, e.lock_retries, e.lock_failed};
  }
}

void Summary::AddSource(const SourceCounts& source) {
  sources_read_.push_back(SourceRow{source, pending_});
  pending_ = PerSource();
  skipped_.lines += source.lines;
  skipped_.other_tags += source.other_tags;
  skipped_.unparsed += source.unparsed;
  skipped_.not_logcat += source.not_logcat;
  skipped_.outside_lines += source.outside_lines;
  skipped_.nul_bytes += source.nul_bytes;
  skipped_.bug_report = skipped_.bug_report || source.bug_report;
}

void Summary::Merge(const Summary& later) {
  ok_ += later.ok_;
  failed_ += later.failed_;
  incomplete_ += later.incomplete_;
  for (const auto& [operation, results] : later.by_operation_) {
    for (const auto& [name, count] : results) by_operation_[operation][name] += count;
  }
  for (const auto& [kind, count] : later.failures_by_cause_) failures_by_cause_[kind] += count;
  pending_.exchanges += later.pending_.exchanges;
  pending_.failed += later.pending_.failed;
  pending_.incomplete += later.pending_.incomplete;
  // Strictly more, as Add: the first of equals stays.
  if (later.slowest_ && (!slowest_ || later.slowest_->ms > slowest_->ms)) slowest_ = later.slowest_;
  if (later.longest_wait_ && (!longest_wait_ || later.longest_wait_->ms > longest_wait_->ms)) {
    longest_wait_ = later.longest_wait_;
  }
  // Each source keeps its own row, even one whose name an earlier source has.
  for (const SourceRow& row : later.sources_read_) {
    const PerSource exchanges = pending_;
    pending_ = row.exchanges;
    AddSource(row.counts);
    pending_ = exchanges;
  }
}

std::string Summary::Format() const {
  std::string text = Count(ok_ + failed_ + incomplete_, "exchange", "exchanges") + ": " +
                     std::to_string(ok_) + " completed without an error, " +
                     std::to_string(failed_) + " failed, " + std::to_string(incomplete_) +
                     " incomplete\n";
  for (const auto& [operation, results] : by_operation_) {
    text += "  " + operation + ":";
    bool first = true;
    for (const auto& [name, count] : results) {
      text += (first ? " " : ", ") + std::to_string(count) + " " + name;
      first = false;
    }
    text += "\n";
  }
  if (sources_read_.size() > 1) {
    text += "failures by diagnosis:";
    if (failures_by_cause_.empty()) text += " none";
    for (const auto& [kind, count] : failures_by_cause_) {
      text += (kind == failures_by_cause_.begin()->first ? " " : ", ") + std::to_string(count) +
              " " + kind;
    }
    text += "\nby source:\n";
    for (const SourceRow& row : sources_read_) {
      const PerSource& source = row.exchanges;
      const SourceCounts& counts = row.counts;
      text += "  " + counts.name + ": ";
      if (counts.read == SourceRead::kNotRead) {
        text += "not read (" + counts.error + ")\n";
        continue;
      }
      text += Count(source.exchanges, "exchange", "exchanges") + ", " +
              std::to_string(source.failed) + " failed, " + std::to_string(source.incomplete) +
              " incomplete";
      if (counts.read == SourceRead::kPartly) text += " (read in part: " + counts.error + ")";
      text += "\n";
    }
  }
  // With several sources, an exchange's number is its source's: the source goes with it.
  auto named = [this](const Notable& notable) {
    return (sources_read_.size() > 1 && !notable.source.empty() ? notable.source + " " : std::string()) + "#" +
           std::to_string(notable.number);
  };
  if (slowest_) {
    text += "slowest: " + named(*slowest_) + " " + slowest_->name + ", " +
            Fixed(slowest_->ms, 1) + " ms\n";
  }
  if (longest_wait_) {
    text += "longest lock wait: " + named(*longest_wait_) + " " +
            longest_wait_->name + ", " +
            (longest_wait_->retries ? std::to_string(*longest_wait_->retries) : std::string("?")) +
            " retries, " + Fixed(longest_wait_->ms, 1) + " ms" +
            (longest_wait_->gave_up ? " (gave up)" : "") + "\n";
  }
  text += "skipped: " + Count(skipped_.other_tags, "line", "lines") + " of other tags, " +
          Count(skipped_.unparsed, "line", "lines") + " in no logcat format, " +
          Count(skipped_.outside_lines, "library line", "library lines") + " outside an exchange";
  if (skipped_.bug_report) {
    text += ", " + Count(skipped_.not_logcat, "line", "lines") +
            " of the bug report's other sections";
  }
  text += "\n";
  if (skipped_.nul_bytes > 0) {
    text += "read as text: " + Count(skipped_.nul_bytes, "NUL byte", "NUL bytes") +
            " in the capture's lines\n";
  }
  return text;
}

Json::Value Summary::ToJson() const {
  Json::Value json(Json::objectValue);
  json["type"] = "summary";
  json["schema_version"] = kJsonSchemaVersion;
  json["exchanges"] = static_cast<Json::UInt64>(ok_ + failed_ + incomplete_);
  json["completed"] = static_cast<Json::UInt64>(ok_);
  json["failed"] = static_cast<Json::UInt64>(failed_);
  json["incomplete"] = static_cast<Json::UInt64>(incomplete_);
  Json::Value& operations = json["by_operation"] = Json::Value(Json::objectValue);
  for (const auto& [operation, results] : by_operation_) {
    for (const auto& [name, count] : results) {
      operations[operation][name] = static_cast<Json::UInt64>(count);
    }
  }
  Json::Value& causes = json["failures_by_cause"] = Json::Value(Json::objectValue);
  for (const auto& [kind, count] : failures_by_cause_) causes[kind] = static_cast<Json::UInt64>(count);
  Json::Value& sources = json["sources"] = Json::Value(Json::arrayValue);
  for (const SourceRow& row : sources_read_) {
    const PerSource& source = row.exchanges;
    const SourceCounts& counts = row.counts;
    Json::Value entry(Json::objectValue);
    entry["name"] = counts.name;
    entry["read"] = counts.read == SourceRead::kWhole    ? "whole"
                    : counts.read == SourceRead::kPartly ? "partly"
                                                         : "not_read";
    entry["error"] = counts.error.empty() ? Json::Value() : Json::Value(counts.error);
    entry["exchanges"] = static_cast<Json::UInt64>(source.exchanges);
    entry["failed"] = static_cast<Json::UInt64>(source.failed);
    entry["incomplete"] = static_cast<Json::UInt64>(source.incomplete);
    entry["lines"] = static_cast<Json::UInt64>(counts.lines);
    entry["nul_bytes"] = static_cast<Json::UInt64>(counts.nul_bytes);
    sources.append(entry);
  }
  auto notable = [](const std::optional<Notable>& n) {
    if (!n) return Json::Value();
    Json::Value value(Json::objectValue);
    value["number"] = static_cast<Json::UInt64>(n->number);
    value["source"] = n->source.empty() ? Json::Value() : Json::Value(n->source);
    value["operation"] = n->name;
    value["ms"] = static_cast<double>(static_cast<int64_t>(n->ms * 1000.0)) / 1000.0;
    return value;
  };
  json["slowest"] = notable(slowest_);
  json["longest_lock_wait"] = notable(longest_wait_);
  Json::Value& skipped = json["skipped"];
  skipped["other_tags"] = static_cast<Json::UInt64>(skipped_.other_tags);
  skipped["unparsed"] = static_cast<Json::UInt64>(skipped_.unparsed);
  skipped["outside_lines"] = static_cast<Json::UInt64>(skipped_.outside_lines);
  skipped["not_logcat"] = static_cast<Json::UInt64>(skipped_.not_logcat);
  json["lines"] = static_cast<Json::UInt64>(skipped_.lines);
  json["nul_bytes"] = static_cast<Json::UInt64>(skipped_.nul_bytes);
  return json;
}

Json::Value ToJson(const Exchange& e) {
  Json::Value json(Json::objectValue);
  json["number"] = static_cast<Json::UInt64>(e.number);
  json["source"] = OrNull(e.source);
  json["operation"] = OrNull(e.operation);
  json["request_type"] = e.request_type >= 0 ? Json::Value(e.request_type) : Json::Value();
  json["request_code"] = OrNull(e.request_code);
  json["request_id"] = OrNull(e.request_id);
  json["pid"] = e.pid;
  json["tid"] = e.tid >= 0 ? Json::Value(e.tid) : Json::Value();
  json["start"] = OrNull(e.start.text);
  json["end"] = OrNull(e.end.text);
  json["first_line"] = static_cast<Json::UInt64>(e.start.line);
  json["last_line"] = static_cast<Json::UInt64>(e.end.line);
  json["lines"] = static_cast<Json::UInt64>(e.line_count);
  json["duration_ms"] = OrNull(e.duration_ms());
  json["debug_lines"] = e.debug_lines;
  json["lock_retries"] = OrNull(e.lock_retries);
  json["lock_wait_ms"] = OrNull(e.lock_wait_ms());
  json["lock_failed"] = e.lock_failed;
  json["lock_holder"] =
      e.lock_holder ? Json::Value(static_cast<Json::UInt64>(*e.lock_holder)) : Json::Value();
  json["buffer_len"] = OrNull(e.buffer_len);
  json["payload_len"] = OrNull(e.payload_len);
  json["command_length"] = OrNull(e.command_length);
  json["reply_length"] = OrNull(e.reply_length);
  json["redacted"] = e.redacted;
  json["result"] = OrNull(e.result);
  json["result_name"] = e.result_name;
  json["meaning"] = e.meaning;
  json["reply_kind"] = e.complete && e.result && *e.result >= 0
                           ? Json::Value(ReplyKindName(e.reply_kind))
                           : Json::Value();
  json["needed_length"] = OrNull(e.needed_length);
  json["complete"] = e.complete;
  json["failed"] = e.failed();
  json["failed_step"] = OrNull(e.failed_step);
  json["diagnosis"] = e.diagnosis;
  json["cause"] = CauseJson(e.cause);
  json["denial"] = e.denial ? Json::Value(*e.denial) : Json::Value();
  // Every denial judged for a failed connect, and why it was taken or passed over.
  for (const DenialVerdict& v : e.cause.denials) {
    Json::Value& d = json["denials"].append(Json::Value());
    d["line"] = static_cast<Json::UInt64>(v.line);
    d["verdict"] = DenialReasonName(v.reason);
    d["target"] = DenialTargetName(v.target);
    d["why"] = DenialWhy(v);
  }
  // As rsu doctor --json names them.
  for (protocol::ConnectFailure kind : e.cause.possible_failures) {
    json["possible_failures"].append(protocol::ConnectFailureOf(kind).key);
  }
  return json;
}

Json::Value ExchangeLine(const Exchange& exchange) {
  Json::Value json = ToJson(exchange);
  json["type"] = "exchange";
  json["schema_version"] = kJsonSchemaVersion;
  return json;
}

Json::Value ErrorLine(const std::string& kind, const std::string& message, int exit_code,
                      const std::string* source) {
  Json::Value json(Json::objectValue);
  json["type"] = "error";
  json["schema_version"] = kJsonSchemaVersion;
  json["error"] = kind;
  json["message"] = message;
  json["exit_code"] = exit_code;
  if (source != nullptr) json["source"] = *source;
  return json;
}

}  // namespace rsu::log
