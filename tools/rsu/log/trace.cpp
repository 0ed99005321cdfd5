// The trace file (report.h's TraceWriter), written as the exchanges come: what is kept is a few
// numbers per thread, never the exchanges.
#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "log/report.h"
#include "protocol/limits.h"
#include "protocol/operations.h"

namespace rsu::log {
namespace {

// Trace pids of different sources never meet: a kernel's pids stay below 2^22 (PID_MAX_LIMIT).
constexpr int64_t kSourcePidStride = int64_t{1} << 22;

// Empty text becomes JSON null, so a fact the capture did not give can't be taken for a text.
Json::Value OrNull(const std::string& text) {
  return text.empty() ? Json::Value(Json::nullValue) : Json::Value(text);
}

Json::Value Metadata(const char* name, int64_t pid, int64_t tid, const std::string& label) {
  Json::Value event(Json::objectValue);
  event["name"] = name;
  event["ph"] = "M";
  event["pid"] = static_cast<Json::Int64>(pid);
  event["tid"] = static_cast<Json::Int64>(tid);
  event["args"]["name"] = label;
  return event;
}

void Emit(const Json::Value& event, std::string* out) {
  out->push_back(',');
  AppendJson(event, out);
  out->push_back('\n');
}

// Where an event lies: its track and its time, in microseconds from the trace's origin.
struct Slice {
  int64_t pid;
  int tid;
  int64_t ts;
  int64_t dur;
};

// The exchange's complete event; `captured` its time as the capture gives it, before any slice
// was laid end to end.
Json::Value ExchangeEvent(const Exchange& e, const Slice& at, const Slice& captured) {
  const std::string name = !e.operation.empty() ? e.operation
                           : e.failed_step == protocol::kDispatcherFunction
                               ? protocol::kDispatcherFunction
                               : "(operation unknown)";
  Json::Value event(Json::objectValue);
  event["name"] = "#" + std::to_string(e.number) + " " + name;
  event["cat"] = e.failed() ? "exchange,failed" : "exchange";
  event["ph"] = "X";
  event["ts"] = static_cast<Json::Int64>(at.ts);
  event["dur"] = static_cast<Json::Int64>(at.dur);
  event["pid"] = static_cast<Json::Int64>(at.pid);
  event["tid"] = at.tid;
  Json::Value& args = event["args"];
  args["result"] = e.result ? Json::Value(*e.result) : Json::Value();
  args["result_name"] = e.result_name;
  args["complete"] = e.complete;
  args["failed_step"] = OrNull(e.failed_step);
  args["diagnosis"] = e.diagnosis;
  args["start"] = OrNull(e.start.text);
  args["end"] = OrNull(e.end.text);
  args["source"] = OrNull(e.source);
  args["captured_ts"] = static_cast<Json::Int64>(captured.ts);
  args["captured_dur"] = static_cast<Json::Int64>(captured.dur);
  return event;
}

// The exchange's wait for the lock, as an event of its own.
Json::Value WaitEvent(const Exchange& e, const Slice& at) {
  Json::Value wait(Json::objectValue);
  wait["name"] = e.lock_failed ? "lock wait (gave up)" : "lock wait";
  wait["cat"] = "lock";
  wait["ph"] = "X";
  wait["ts"] = static_cast<Json::Int64>(at.ts);
  wait["dur"] = static_cast<Json::Int64>(std::max<int64_t>(at.dur, 0));
  wait["pid"] = static_cast<Json::Int64>(at.pid);
  wait["tid"] = at.tid;
  wait["args"]["retries"] = e.lock_retries ? Json::Value(*e.lock_retries) : Json::Value();
  wait["args"]["gave_up"] = e.lock_failed;
  wait["args"]["holder"] =
      e.lock_holder ? Json::Value("#" + std::to_string(*e.lock_holder)) : Json::Value();
  return wait;
}

}  // namespace

// One source's state. It is carried from one Add to the next, so the exchanges of a source must
// all go through the same writer.
struct TraceWriter::State {
  int64_t pid_base = 0;
  std::string label;
  // kNone until the first exchange with a time sets it; fixed from then on.
  Clock clock = Clock::kNone;
  int64_t origin = 0;      // the first exchange's start, at its resolution
  int64_t resolution = 1;  // the coarsest so far
  size_t left_out = 0;
  bool laid_end_to_end = false;
  // The capture's own pids, without pid_base, that already have their name event.
  std::set<int> processes;
  std::map<std::pair<int, int>, int64_t> cursors;  // per thread: where its last slice ended

  // Rounds down to the tick, then counts from the origin: at resolution 1000 with origin 5000,
  // 7345 gives 2000. The floor at 0 matters when the resolution grows after the origin was set:
  // origin 1234, then resolution 1000, puts 1900 at 1000, before the origin.
  int64_t At(int64_t us) const { return std::max<int64_t>(us / resolution * resolution - origin, 0); }
};

TraceWriter::TraceWriter(size_t source_index, std::string source_label)
    : state_(std::make_unique<State>()) {
  state_->pid_base = static_cast<int64_t>(source_index) * kSourcePidStride;
  state_->label = std::move(source_label);
}

TraceWriter::~TraceWriter() = default;

void TraceWriter::Add(const Exchange& e, std::string* out) {
  State& st = *state_;
  if (e.start.clock == Clock::kNone || e.start.clock != e.end.clock ||
      (st.clock != Clock::kNone && e.start.clock != st.clock)) {
    ++st.left_out;
    return;
  }
  st.resolution = std::max({st.resolution, e.start.resolution_us, e.end.resolution_us});
  if (st.clock == Clock::kNone) {
    st.clock = e.start.clock;
    st.origin = e.start.us / st.resolution * st.resolution;
  }
  const int tid = e.tid >= 0 ? e.tid : 0;
  const int64_t pid = st.pid_base + e.pid;
  if (st.processes.insert(e.pid).second) {
    Emit(Metadata("process_name", pid, 0,
                  "pid " + std::to_string(e.pid) + (st.label.empty() ? "" : " (" + st.label + ")")),
         out);
  }
  const auto [cursor, first] = st.cursors.try_emplace({e.pid, tid}, 0);
  if (first) {
    Emit(Metadata("thread_name", pid, tid,
                  e.tid >= 0 ? "tid " + std::to_string(e.tid)
                             : std::string("thread not in the capture")),
         out);
  }

  int64_t ts = st.At(e.start.us);
  int64_t dur = std::max<int64_t>(st.At(e.end.us) - ts, 0);
  const bool waited = e.lock_failed || e.lock_retries.value_or(0) > 0 ||
                      (!e.lock_retries && e.lock_wait_ms().value_or(0) >= protocol::kLockRetryMillis);
  const bool has_wait = waited && e.lock_wait_start && e.lock_wait_end &&
                        e.lock_wait_start->clock == st.clock && e.lock_wait_end->clock == st.clock;
  int64_t wait_ts = 0;
  int64_t wait_dur = 0;
  if (has_wait) {
    wait_ts = st.At(e.lock_wait_start->us);
    wait_dur = std::max<int64_t>(st.At(e.lock_wait_end->us) - wait_ts, 0);
  }
  // A slice that begins before the one before it on its thread ends (which at a coarse tick only
  // means they share it) begins where that one ends.
  if (st.resolution > 1) {
    const int64_t shift = !first && ts < cursor->second ? cursor->second - ts : 0;
    if (shift > 0 || dur == 0) st.laid_end_to_end = true;
    ts += shift;
    dur = std::max<int64_t>(dur - shift, 1);
    if (has_wait) {
      wait_ts = std::max(wait_ts, ts);
      wait_dur = std::min(wait_dur, ts + dur - wait_ts);
    }
  }
  cursor->second = ts + dur;

  Emit(ExchangeEvent(e, Slice{pid, tid, ts, dur}, Slice{pid, tid, st.At(e.start.us),
                                                       st.At(e.end.us) - st.At(e.start.us)}),
       out);
  if (has_wait) Emit(WaitEvent(e, Slice{pid, tid, wait_ts, wait_dur}), out);
}

void TraceWriter::AddTo(Totals* totals) const {
  // Sum, maximum and "or" give the same totals in whatever order the sources are added.
  totals->left_out += state_->left_out;
  totals->resolution = std::max(totals->resolution, state_->resolution);
  totals->laid_end_to_end = totals->laid_end_to_end || state_->laid_end_to_end;
}

std::string TraceWriter::Head() { return "{\"traceEvents\":[\n"; }

std::string TraceWriter::Tail(const Totals& totals) {
  Json::Value other(Json::objectValue);
  other["tool"] = "rsu log";
  other["exchanges_without_time"] = static_cast<Json::UInt64>(totals.left_out);
  other["time_resolution_us"] = static_cast<Json::Int64>(totals.resolution);
  if (totals.laid_end_to_end) {
    other["laid_end_to_end"] =
        "events of one thread that share a tick of the capture's clock are laid end to end, a "
        "microsecond each at least; args.captured_ts and args.captured_dur keep the capture's "
        "own times";
  }
  // Closes the array that Head opened; the last brace below closes the whole object.
  std::string text = "],\"displayTimeUnit\":\"ms\",\"otherData\":";
  AppendJson(other, &text);
  return text + "}\n";
}

}  // namespace rsu::log
