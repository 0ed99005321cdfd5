#include "log/report.h"

#include <stdio.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace rsu::log {
namespace {

std::string Fixed(double value, int digits) {
  char text[64];
  const int length = snprintf(text, sizeof(text), "%.*f", digits, value);
  return length < 0 ? std::string() : std::string(text);
}

Json::Value OrNull(const std::optional<int>& value) {
  return value ? Json::Value(*value) : Json::Value(Json::nullValue);
}

Json::Value OrNull(const std::optional<double>& value) {
  // Microsecond precision at most: the captures give no more.
  return value ? Json::Value(static_cast<double>(static_cast<int64_t>(*value * 1000.0)) / 1000.0)
               : Json::Value(Json::nullValue);
}

Json::Value OrNull(const std::string& text) {
  return text.empty() ? Json::Value(Json::nullValue) : Json::Value(text);
}

std::string Name(const Exchange& e) {
  if (!e.operation.empty()) return e.operation;
  return e.failed_step == "ModemAPI_Send_request" ? "ModemAPI_Send_request"
                                                  : "(operation unknown)";
}

std::string Thread(const Exchange& e) {
  return e.tid >= 0 ? std::to_string(e.tid) : std::string("?");
}

}  // namespace

const char* ReplyKindName(ReplyKind kind) {
  switch (kind) {
    case ReplyKind::kBytes:
      return "bytes";
    case ReplyKind::kEmpty:
      return "empty";
    case ReplyKind::kNull:
      return "null";
    case ReplyKind::kText:
      return "text";
    case ReplyKind::kError3001:
      return "error_3001";
    case ReplyKind::kUnknown:
      break;
  }
  return "unknown";
}

std::string FormatText(const Exchange& e) {
  std::string text = "#" + std::to_string(e.number) + " ";
  text += e.start.text.empty() ? "(no time)" : e.start.text;
  const std::optional<double> duration = e.duration_ms();
  text += duration ? " " + Fixed(*duration, 1) + " ms" : std::string();
  text += " pid " + std::to_string(e.pid) + " tid " + Thread(e) + " " + Name(e);
  std::string details;
  if (e.request_type >= 0) details += "type " + std::to_string(e.request_type);
  if (e.request_code) {
    details += (details.empty() ? "code " : ", code ") + std::to_string(*e.request_code);
  }
  if (e.request_id) {
    details += (details.empty() ? "request ID " : ", request ID ") + std::to_string(*e.request_id);
  }
  if (!details.empty()) text += " (" + details + ")";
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
    text += std::to_string(*e.result) + " " + e.result_name;
    if (!e.failed_step.empty()) {
      text += " at " + e.failed_step + ": " + e.diagnosis;
    } else if (!e.diagnosis.empty()) {
      text += ": " + e.diagnosis;
    }
  }
  return text;
}

std::string FormatSummary(const Analysis& analysis, const std::vector<const Exchange*>& shown) {
  size_t ok = 0;
  size_t failed = 0;
  size_t incomplete = 0;
  std::map<std::string, std::map<std::string, size_t>> by_operation;
  const Exchange* slowest = nullptr;
  const Exchange* longest_wait = nullptr;
  for (const Exchange* e : shown) {
    if (!e->complete) {
      ++incomplete;
    } else if (e->failed()) {
      ++failed;
    } else {
      ++ok;
    }
    ++by_operation[Name(*e)][e->result_name];
    if (e->complete && e->duration_ms() &&
        (slowest == nullptr || *e->duration_ms() > *slowest->duration_ms())) {
      slowest = e;
    }
    if (e->lock_wait_ms() && (e->lock_failed || e->lock_retries.value_or(1) > 0) &&
        (longest_wait == nullptr || *e->lock_wait_ms() > *longest_wait->lock_wait_ms())) {
      longest_wait = e;
    }
  }
  std::string text = std::to_string(shown.size()) + " exchanges: " + std::to_string(ok) +
                     " completed without an error, " + std::to_string(failed) + " failed, " +
                     std::to_string(incomplete) + " incomplete\n";
  for (const auto& [operation, results] : by_operation) {
    text += "  " + operation + ":";
    bool first = true;
    for (const auto& [name, count] : results) {
      text += (first ? " " : ", ") + std::to_string(count) + " " + name;
      first = false;
    }
    text += "\n";
  }
  if (slowest != nullptr) {
    text += "slowest: #" + std::to_string(slowest->number) + " " + Name(*slowest) + ", " +
            Fixed(*slowest->duration_ms(), 1) + " ms\n";
  }
  if (longest_wait != nullptr) {
    text += "longest lock wait: #" + std::to_string(longest_wait->number) + " " +
            Name(*longest_wait) + ", " +
            (longest_wait->lock_retries ? std::to_string(*longest_wait->lock_retries)
                                        : std::string("?")) +
            " retries, " + Fixed(*longest_wait->lock_wait_ms(), 1) + " ms" +
            (longest_wait->lock_failed ? " (gave up)" : "") + "\n";
  }
  text += "skipped: " + std::to_string(analysis.other_tags) + " lines of other tags, " +
          std::to_string(analysis.unparsed) + " lines in no logcat format, " +
          std::to_string(analysis.outside_lines) + " library lines outside an exchange";
  if (analysis.bug_report) {
    text += ", " + std::to_string(analysis.not_logcat) + " lines of the bug report's other sections";
  }
  return text + "\n";
}

Json::Value ToJson(const Exchange& e) {
  Json::Value json(Json::objectValue);
  json["number"] = static_cast<Json::UInt64>(e.number);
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
  json["denial"] = e.denial ? Json::Value(*e.denial) : Json::Value();
  return json;
}

std::string WriteJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

std::string FormatJsonLines(const std::vector<const Exchange*>& shown) {
  std::string text;
  for (const Exchange* e : shown) text += WriteJson(ToJson(*e)) + "\n";
  return text;
}

Json::Value ToTrace(const std::vector<const Exchange*>& shown) {
  // One timeline: the clock of the first exchange that has times; others are left out.
  Clock clock = Clock::kNone;
  int64_t origin = 0;
  int64_t resolution = 1;  // the coarsest of the times, so that a mixed file still nests
  for (const Exchange* e : shown) {
    if (e->start.clock == Clock::kNone) continue;
    if (clock == Clock::kNone) {
      clock = e->start.clock;
      origin = e->start.us;
    }
    if (e->start.clock != clock) continue;
    origin = std::min(origin, e->start.us);
    resolution = std::max({resolution, e->start.resolution_us, e->end.resolution_us});
  }
  origin = origin / resolution * resolution;
  auto at = [&](int64_t us) { return static_cast<Json::Int64>(us / resolution * resolution - origin); };
  Json::Value events(Json::arrayValue);
  std::set<int> processes;
  std::set<std::pair<int, int>> threads;
  size_t left_out = 0;
  for (const Exchange* e : shown) {
    if (clock == Clock::kNone || e->start.clock != clock || e->end.clock != clock) {
      ++left_out;
      continue;
    }
    const int tid = e->tid >= 0 ? e->tid : 0;
    if (processes.insert(e->pid).second) {
      Json::Value name(Json::objectValue);
      name["name"] = "process_name";
      name["ph"] = "M";
      name["pid"] = e->pid;
      name["tid"] = 0;
      name["args"]["name"] = "pid " + std::to_string(e->pid);
      events.append(name);
    }
    if (threads.insert({e->pid, tid}).second) {
      Json::Value name(Json::objectValue);
      name["name"] = "thread_name";
      name["ph"] = "M";
      name["pid"] = e->pid;
      name["tid"] = tid;
      name["args"]["name"] =
          e->tid >= 0 ? "tid " + std::to_string(e->tid) : std::string("thread not in the capture");
      events.append(name);
    }
    Json::Value event(Json::objectValue);
    event["name"] = "#" + std::to_string(e->number) + " " + Name(*e);
    event["cat"] = e->failed() ? "exchange,failed" : "exchange";
    event["ph"] = "X";
    event["ts"] = at(e->start.us);
    event["dur"] = std::max<Json::Int64>(at(e->end.us) - at(e->start.us), 0);
    event["pid"] = e->pid;
    event["tid"] = tid;
    Json::Value& args = event["args"];
    args["result"] = OrNull(e->result);
    args["result_name"] = e->result_name;
    args["complete"] = e->complete;
    args["failed_step"] = OrNull(e->failed_step);
    args["diagnosis"] = e->diagnosis;
    args["start"] = OrNull(e->start.text);
    args["end"] = OrNull(e->end.text);
    events.append(event);

    const bool waited = e->lock_failed || e->lock_retries.value_or(0) > 0 ||
                        (!e->lock_retries && e->lock_wait_ms().value_or(0) >= 50.0);
    if (waited && e->lock_wait_start && e->lock_wait_end && e->lock_wait_start->clock == clock &&
        e->lock_wait_end->clock == clock) {
      Json::Value wait(Json::objectValue);
      wait["name"] = e->lock_failed ? "lock wait (gave up)" : "lock wait";
      wait["cat"] = "lock";
      wait["ph"] = "X";
      wait["ts"] = at(e->lock_wait_start->us);
      wait["dur"] = std::max<Json::Int64>(at(e->lock_wait_end->us) - at(e->lock_wait_start->us), 0);
      wait["pid"] = e->pid;
      wait["tid"] = tid;
      wait["args"]["retries"] = OrNull(e->lock_retries);
      wait["args"]["gave_up"] = e->lock_failed;
      wait["args"]["holder"] = e->lock_holder
                                   ? Json::Value("#" + std::to_string(*e->lock_holder))
                                   : Json::Value();
      events.append(wait);
    }
  }
  Json::Value trace(Json::objectValue);
  trace["traceEvents"] = events;
  trace["displayTimeUnit"] = "ms";
  trace["otherData"]["tool"] = "rsu log";
  trace["otherData"]["exchanges_without_time"] = static_cast<Json::UInt64>(left_out);
  return trace;
}

}  // namespace rsu::log
