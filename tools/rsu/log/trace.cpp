// The trace file (report.h's TraceWriter).
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <utility>

#include "log/report.h"
#include "protocol/limits.h"
#include "protocol/operations.h"

namespace rsu::log {

// What the trace needs of an exchange.
struct TraceWriter::Item {
  size_t number = 0;
  std::string name;
  bool failed = false;
  int pid = -1;
  int tid = -1;
  Moment start;
  Moment end;
  std::optional<int> result;
  std::string result_name;
  bool complete = false;
  std::string failed_step;
  std::string diagnosis;
  bool waited = false;
  std::optional<Moment> wait_start;
  std::optional<Moment> wait_end;
  std::optional<int> retries;
  bool gave_up = false;
  std::optional<size_t> holder;
};

namespace {

Json::Value OrNull(const std::string& text) {
  return text.empty() ? Json::Value(Json::nullValue) : Json::Value(text);
}

Json::Value Metadata(const char* name, int pid, int tid, const std::string& label) {
  Json::Value event(Json::objectValue);
  event["name"] = name;
  event["ph"] = "M";
  event["pid"] = pid;
  event["tid"] = tid;
  event["args"]["name"] = label;
  return event;
}

// An exchange's slice and its lock wait's, on the trace's time line (microseconds from its start).
struct Slice {
  const TraceWriter::Item* item;
  int64_t ts = 0;
  int64_t dur = 0;
  int64_t wait_ts = 0;
  int64_t wait_dur = 0;
  bool has_wait = false;
};

// The slices of every exchange with times, per thread, on one time line.
struct Layout {
  std::map<std::pair<int, int>, std::vector<Slice>> threads;
  int64_t resolution = 1;
  size_t left_out = 0;
  bool laid_end_to_end = false;
  std::function<int64_t(int64_t)> at;
};

Layout Lay(const std::vector<TraceWriter::Item>& items, size_t kept_out) {
  Layout layout;
  // One timeline: the clock of the first exchange that has times; others are left out.
  size_t& left_out = layout.left_out;
  left_out = kept_out;
  Clock clock = Clock::kNone;
  int64_t origin = 0;
  int64_t& resolution = layout.resolution;  // the coarsest, so that a mixed file still nests
  for (const TraceWriter::Item& item : items) {
    if (clock == Clock::kNone) {
      clock = item.start.clock;
      origin = item.start.us;
    }
    if (item.start.clock != clock) continue;
    origin = std::min(origin, item.start.us);
    resolution = std::max({resolution, item.start.resolution_us, item.end.resolution_us});
  }
  origin = origin / resolution * resolution;
  layout.at = [resolution, origin](int64_t us) { return us / resolution * resolution - origin; };
  const auto& at = layout.at;

  // Per thread, in the order of time: a slice that begins before the one before it ends (which
  // at a coarse tick only means they share it) begins where that one ends.
  auto& threads = layout.threads;
  for (const TraceWriter::Item& item : items) {
    if (item.start.clock != clock) {
      ++left_out;
      continue;
    }
    Slice slice{&item};
    slice.ts = at(item.start.us);
    slice.dur = std::max<int64_t>(at(item.end.us) - slice.ts, 0);
    slice.has_wait = item.waited && item.wait_start && item.wait_end &&
                     item.wait_start->clock == clock && item.wait_end->clock == clock;
    if (slice.has_wait) {
      slice.wait_ts = at(item.wait_start->us);
      slice.wait_dur = std::max<int64_t>(at(item.wait_end->us) - slice.wait_ts, 0);
    }
    threads[{item.pid, item.tid >= 0 ? item.tid : 0}].push_back(slice);
  }
  bool& laid_end_to_end = layout.laid_end_to_end;
  for (auto& [thread, slices] : threads) {
    std::stable_sort(slices.begin(), slices.end(), [](const Slice& a, const Slice& b) {
      return a.ts != b.ts ? a.ts < b.ts : a.item->number < b.item->number;
    });
    int64_t cursor = 0;
    bool first = true;
    for (Slice& slice : slices) {
      if (resolution > 1) {
        const int64_t shift = !first && slice.ts < cursor ? cursor - slice.ts : 0;
        if (shift > 0 || slice.dur == 0) laid_end_to_end = true;
        slice.ts += shift;
        slice.dur = std::max<int64_t>(slice.dur - shift, 1);
        if (slice.has_wait) {
          slice.wait_ts = std::max(slice.wait_ts, slice.ts);
          slice.wait_dur = std::min(slice.wait_dur, slice.ts + slice.dur - slice.wait_ts);
        }
      }
      cursor = slice.ts + slice.dur;
      first = false;
    }
  }

  return layout;
}

}  // namespace

TraceWriter::TraceWriter() = default;
TraceWriter::~TraceWriter() = default;

void TraceWriter::Add(const Exchange& e) {
  if (e.start.clock == Clock::kNone || e.start.clock != e.end.clock) {
    ++left_out_;
    return;
  }
  Item item;
  item.number = e.number;
  item.name = !e.operation.empty() ? e.operation
              : e.failed_step == protocol::kDispatcherFunction ? protocol::kDispatcherFunction
                                                               : "(operation unknown)";
  item.failed = e.failed();
  item.pid = e.pid;
  item.tid = e.tid;
  item.start = e.start;
  item.end = e.end;
  item.result = e.result;
  item.result_name = e.result_name;
  item.complete = e.complete;
  item.failed_step = e.failed_step;
  item.diagnosis = e.diagnosis;
  item.waited = e.lock_failed || e.lock_retries.value_or(0) > 0 ||
                (!e.lock_retries && e.lock_wait_ms().value_or(0) >= protocol::kLockRetryMillis);
  item.wait_start = e.lock_wait_start;
  item.wait_end = e.lock_wait_end;
  item.retries = e.lock_retries;
  item.gave_up = e.lock_failed;
  item.holder = e.lock_holder;
  items_.push_back(std::move(item));
}

Json::Value TraceWriter::Finish() const {
  const Layout layout = Lay(items_, left_out_);
  const auto& at = layout.at;
  Json::Value events(Json::arrayValue);
  std::set<int> processes;
  for (const auto& [thread, slices] : layout.threads) {
    const auto [pid, tid] = thread;
    if (processes.insert(pid).second) {
      events.append(Metadata("process_name", pid, 0, "pid " + std::to_string(pid)));
    }
    const Item& any = *slices.front().item;
    events.append(Metadata("thread_name", pid, tid,
                           any.tid >= 0 ? "tid " + std::to_string(any.tid)
                                        : std::string("thread not in the capture")));
    for (const Slice& slice : slices) {
      const Item& item = *slice.item;
      Json::Value event(Json::objectValue);
      event["name"] = "#" + std::to_string(item.number) + " " + item.name;
      event["cat"] = item.failed ? "exchange,failed" : "exchange";
      event["ph"] = "X";
      event["ts"] = static_cast<Json::Int64>(slice.ts);
      event["dur"] = static_cast<Json::Int64>(slice.dur);
      event["pid"] = pid;
      event["tid"] = tid;
      Json::Value& args = event["args"];
      args["result"] = item.result ? Json::Value(*item.result) : Json::Value();
      args["result_name"] = item.result_name;
      args["complete"] = item.complete;
      args["failed_step"] = OrNull(item.failed_step);
      args["diagnosis"] = item.diagnosis;
      args["start"] = OrNull(item.start.text);
      args["end"] = OrNull(item.end.text);
      args["captured_ts"] = static_cast<Json::Int64>(at(item.start.us));
      args["captured_dur"] = static_cast<Json::Int64>(at(item.end.us) - at(item.start.us));
      events.append(event);
      if (!slice.has_wait) continue;
      Json::Value wait(Json::objectValue);
      wait["name"] = item.gave_up ? "lock wait (gave up)" : "lock wait";
      wait["cat"] = "lock";
      wait["ph"] = "X";
      wait["ts"] = static_cast<Json::Int64>(slice.wait_ts);
      wait["dur"] = static_cast<Json::Int64>(std::max<int64_t>(slice.wait_dur, 0));
      wait["pid"] = pid;
      wait["tid"] = tid;
      wait["args"]["retries"] = item.retries ? Json::Value(*item.retries) : Json::Value();
      wait["args"]["gave_up"] = item.gave_up;
      wait["args"]["holder"] =
          item.holder ? Json::Value("#" + std::to_string(*item.holder)) : Json::Value();
      events.append(wait);
    }
  }
  Json::Value trace(Json::objectValue);
  trace["traceEvents"] = events;
  trace["displayTimeUnit"] = "ms";
  Json::Value& other = trace["otherData"];
  other["tool"] = "rsu log";
  other["exchanges_without_time"] = static_cast<Json::UInt64>(layout.left_out);
  other["time_resolution_us"] = static_cast<Json::Int64>(layout.resolution);
  if (layout.laid_end_to_end) {
    other["laid_end_to_end"] =
        "events of one thread that share a tick of the capture's clock are laid end to end, a "
        "microsecond each at least; args.captured_ts and args.captured_dur keep the capture's "
        "own times";
  }
  return trace;
}

}  // namespace rsu::log
