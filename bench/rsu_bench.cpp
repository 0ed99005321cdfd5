// The benchmark suite. Every exchange case talks to the same in-process fake rild-oem, whose thread
// runs on its own CPU while the client runs on another; the floor does the same exchange with the
// same bytes and nothing else, so library / floor is the library's own cost.
//
//   exchange/floor/...              bare client: socket, connect, 3 sends, 2 receives, close
//   exchange/library/<op>/drop      the operation, every line formatted by liblog and dropped
//   exchange/library/<op>/capture   the same, every line formatted into a capturing sink
//   exchange/paired/...             floor and library taking turns exchange by exchange; the
//                                   silent case formats no line at all (liblog's share);
//                                   limit_vs_none: the call with a time limit against without
//   exchange/{floor,library}/reply_digits:N   exchange time against the reply size
//   exchange/{floor,library}/concurrent/threads:{1,4}   one and four callers
//   decode/..., build/...           the codec alone
//   soak/...                        100,000 exchanges: heap and descriptor growth
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "bench_support.h"
#include "fake_rild.h"
#include "protocol/calls.h"
#include "protocol/limits.h"
#include "protocol/operations.h"
#include "ril_client_adaptor/command.h"
#include "rsu_simlock/rsu_simlock.h"
#include "rsu_simlock/rsu_simlock_cause.h"
#include "simlock_ipc/reply.h"

namespace rsu::bench {
namespace {

test::FakeRild* gPeer = nullptr;
CpuPair gCpus;

// Every get operation is answered with two bytes; each call then returns 2.
constexpr char kShortBody[] = "0102";
constexpr int kShortResult = 2;
constexpr int kBufferLength = 64;
constexpr int kUpdatePayload = 16;

constexpr int kCode = MODEM_REQUEST_CODE_DEFAULT;

// One benchmarked call: an operation of the catalogue through its row of the call table
// (protocol/calls.h), or the dispatcher (type 0) running the api version.
struct Operation {
  const char* name;
  int type;

  int call(unsigned char* buff) const {
    const int payload = type == protocol::kTypeUpdateSimlockSettings ? kUpdatePayload : 0;
    if (type == 0) {
      return protocol::CallDispatcher(MODEM_REQUEST_GET_API_VERSION, buff, kBufferLength, 0);
    }
    return protocol::CallOperation(type, kCode, buff, kBufferLength, payload);
  }
};

std::vector<Operation> AllOperations() {
  std::vector<Operation> out;
  for (const protocol::Operation& op : protocol::kOperations) out.push_back({op.function, op.type});
  out.push_back({protocol::kDispatcherFunction, 0});
  return out;
}
const std::vector<Operation> kOperations = AllOperations();

// Runs `exchange` once per iteration, checks every result and reports the heap calls per exchange.
template <typename Exchange>
void RunExchanges(benchmark::State& state, int expected, Exchange exchange) {
  int64_t wrong = 0;
  StartCountingHeap();
  for (auto _ : state) {
    if (exchange() != expected) ++wrong;
  }
  const HeapCalls heap = StopCountingHeap();
  if (wrong != 0) state.SkipWithError("an exchange returned an unexpected result");
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(heap.allocations), benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations());
}

void Floor(benchmark::State& state, std::string body) {
  gPeer->ServeFast(test::ReplyFrame(body));
  FloorClient client(GetCommand(protocol::kTypeGetApiVersion));
  std::vector<uint8_t> received(body.size() + 1);
  RunExchanges(state, static_cast<int>(body.size()),
               [&] { return client.Exchange(received.data(), received.size()); });
}

void Library(benchmark::State& state, const Operation& op, LogSink sink) {
  UseLogSink(sink);
  gPeer->ServeFast(test::ReplyFrame(kShortBody));
  unsigned char buff[kBufferLength] = {};
  const uint64_t lines = CapturedLines();
  RunExchanges(state, kShortResult, [&] { return op.call(buff); });
  if (sink == LogSink::kCapture) {
    state.counters["lines"] = benchmark::Counter(static_cast<double>(CapturedLines() - lines),
                                                 benchmark::Counter::kAvgIterations);
  }
  UseLogSink(LogSink::kDrop);
}

void LibraryReplySize(benchmark::State& state, size_t digits) {
  gPeer->ServeFast(test::ReplyFrame(HexBody(digits)));
  std::vector<unsigned char> buff(digits / 2 + 1);
  const int length = static_cast<int>(buff.size());
  RunExchanges(state, static_cast<int>(digits / 2),
               [&] { return rsu_get_api_version(kCode, buff.data(), length); });
}

// The floor and the library, one exchange each in turn (the order flips every iteration), each
// timed on its own: both see the same moment of a shared machine, so their ratio holds still far
// better than that of two cases run seconds apart. Reports the median of each and their ratio.
void Paired(benchmark::State& state, size_t digits, LogSink sink) {
  UseLogSink(sink);
  const std::string body = HexBody(digits);
  gPeer->ServeFast(test::ReplyFrame(body));
  FloorClient client(GetCommand(protocol::kTypeGetApiVersion));
  std::vector<uint8_t> received(body.size() + 1);
  std::vector<unsigned char> buff(digits / 2 + 1);
  const int length = static_cast<int>(buff.size());
  std::vector<double> floor_ns, library_ns;
  floor_ns.reserve(1 << 16);
  library_ns.reserve(1 << 16);
  int64_t wrong = 0;
  using Clock = std::chrono::steady_clock;
  auto timed = [](std::vector<double>& into, auto exchange) {
    const auto start = Clock::now();
    const int result = exchange();
    into.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
    return result;
  };
  auto floor = [&] { return client.Exchange(received.data(), received.size()); };
  auto library = [&] { return rsu_get_api_version(kCode, buff.data(), length); };
  bool floor_first = true;
  for (auto _ : state) {
    if (floor_first) {
      wrong += timed(floor_ns, floor) != static_cast<int>(digits);
      wrong += timed(library_ns, library) != static_cast<int>(digits / 2);
    } else {
      wrong += timed(library_ns, library) != static_cast<int>(digits / 2);
      wrong += timed(floor_ns, floor) != static_cast<int>(digits);
    }
    floor_first = !floor_first;
  }
  UseLogSink(LogSink::kDrop);
  if (wrong != 0) state.SkipWithError("an exchange returned an unexpected result");
  auto median = [](std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  if (floor_ns.empty()) return;
  const double floor_median = median(floor_ns);
  const double library_median = median(library_ns);
  state.counters["floor_us"] = floor_median / 1e3;
  state.counters["library_us"] = library_median / 1e3;
  state.counters["ratio"] = library_median / floor_median;
}

// The time limit's cost: the same call with a limit (one that never passes) and without one,
// taking turns exchange by exchange as in Paired. "floor_us" is the call without a limit here,
// "library_us" the call with it, and "ratio" the second over the first.
constexpr int kUnreachedLimitMs = 60000;

void PairedLimit(benchmark::State& state) {
  UseLogSink(LogSink::kDrop);
  gPeer->ServeFast(test::ReplyFrame(kShortBody));
  unsigned char buff[8];
  std::vector<double> plain_ns, limited_ns;
  plain_ns.reserve(1 << 16);
  limited_ns.reserve(1 << 16);
  int64_t wrong = 0;
  using Clock = std::chrono::steady_clock;
  auto timed = [&buff](std::vector<double>& into, int limit_ms) {
    rsu_set_thread_timeout_ms(limit_ms);
    const auto start = Clock::now();
    const int result = rsu_get_api_version(kCode, buff, sizeof(buff));
    into.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
    return result;
  };
  bool plain_first = true;
  for (auto _ : state) {
    if (plain_first) {
      wrong += timed(plain_ns, 0) != 2;
      wrong += timed(limited_ns, kUnreachedLimitMs) != 2;
    } else {
      wrong += timed(limited_ns, kUnreachedLimitMs) != 2;
      wrong += timed(plain_ns, 0) != 2;
    }
    plain_first = !plain_first;
  }
  rsu_set_thread_timeout_ms(0);
  if (wrong != 0) state.SkipWithError("an exchange returned an unexpected result");
  auto median = [](std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  if (plain_ns.empty()) return;
  const double plain_median = median(plain_ns);
  const double limited_median = median(limited_ns);
  state.counters["floor_us"] = plain_median / 1e3;
  state.counters["library_us"] = limited_median / 1e3;
  state.counters["ratio"] = limited_median / plain_median;
}

// One or four callers at once. A caller that finds the lock held sleeps 50 ms before it tries
// again, so with four callers most calls take one exchange and a few take 50 ms or more: "waited"
// counts the calls that took over 25 ms, "failed" those that gave up after about 5 s, and
// "slowest_ms" is the longest call of any thread.
std::atomic<double> gSlowestMs{0};

template <typename Exchange>
void RunConcurrent(benchmark::State& state, int expected, Exchange exchange) {
  if (state.threads() > 1) PinAwayFrom(gCpus.peer);
  // The other threads start their loops only once this one has reached its own.
  if (state.thread_index() == 0) gSlowestMs = 0;
  int64_t wrong = 0, failed = 0, waited = 0;
  double slowest_ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int result = exchange();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (result == MODEM_STATUS_FAILED) {
      ++failed;
    } else if (result != expected) {
      ++wrong;
    }
    if (ms > 25) ++waited;
    if (ms > slowest_ms) {
      // Shared inside the loop, which ends at a barrier: thread 0 then reads the final maximum.
      slowest_ms = ms;
      double seen = gSlowestMs.load();
      while (ms > seen && !gSlowestMs.compare_exchange_weak(seen, ms)) {
      }
    }
  }
  if (wrong != 0) state.SkipWithError("an exchange returned an unexpected result");
  state.counters["waited"] = benchmark::Counter(static_cast<double>(waited));
  state.counters["failed"] = benchmark::Counter(static_cast<double>(failed));
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    state.counters["slowest_ms"] = gSlowestMs.load();
    if (state.threads() > 1) PinToCpu(gCpus.client);
  }
}

void LibraryConcurrent(benchmark::State& state) {
  if (state.thread_index() == 0) gPeer->ServeFast(test::ReplyFrame(kShortBody));
  unsigned char buff[kBufferLength] = {};
  RunConcurrent(state, kShortResult, [&] { return rsu_get_api_version(kCode, buff, 64); });
}

void FloorConcurrent(benchmark::State& state) {
  if (state.thread_index() == 0) gPeer->ServeFast(test::ReplyFrame(kShortBody));
  FloorClient client(GetCommand(protocol::kTypeGetApiVersion));
  uint8_t received[kBufferLength];
  RunConcurrent(state, 4, [&] { return client.Exchange(received, sizeof(received)); });
}

// N exchanges (10,000 and 100,000) in one benchmark iteration, so that nothing of the benchmark's
// own loop lies between the readings: what the heap and the descriptor table look like afterwards.
// The calling thread's live bytes are exact; the process-wide figure (mallinfo2) also moves with
// what the other threads keep in their allocator caches, so it is shown for both counts.
void Soak(benchmark::State& state) {
  const int64_t kSoakExchanges = state.range(0);
  gPeer->ServeFast(test::ReplyFrame(kShortBody));
  unsigned char buff[kBufferLength] = {};
  int64_t wrong = 0;
  for (auto _ : state) {
    const size_t fds_before = test::OpenDescriptorCount();
    const size_t heap_before = mallinfo2().uordblks;
    StartCountingHeap();
    for (int64_t i = 0; i < kSoakExchanges; ++i) {
      if (rsu_get_api_version(kCode, buff, kBufferLength) != kShortResult) ++wrong;
    }
    const HeapCalls heap = StopCountingHeap();
    const double heap_after = static_cast<double>(mallinfo2().uordblks);
    const double fds_after = static_cast<double>(test::OpenDescriptorCount());
    state.counters["allocs_per_exchange"] =
        static_cast<double>(heap.allocations) / static_cast<double>(kSoakExchanges);
    state.counters["frees_per_exchange"] =
        static_cast<double>(heap.frees) / static_cast<double>(kSoakExchanges);
    state.counters["caller_live_bytes_growth"] = static_cast<double>(heap.live_bytes);
    state.counters["process_heap_growth"] = heap_after - static_cast<double>(heap_before);
    state.counters["fd_growth"] = fds_after - static_cast<double>(fds_before);
  }
  if (wrong != 0) state.SkipWithError("an exchange returned an unexpected result");
  state.SetItemsProcessed(state.iterations() * kSoakExchanges);
}

void Decode(benchmark::State& state, bool whole_reply) {
  const size_t digits = static_cast<size_t>(state.range(0));
  std::string body = HexBody(digits);
  std::vector<uint8_t> out(digits / 2);
  int32_t length = 0;
  int ret = 0;
  for (auto _ : state) {
    ret = whole_reply
              ? DecodeReply(body.data(), out.data(), static_cast<uint32_t>(out.size()), &length).ret
              : hexStringToByteArray(body.data(), out.data(), static_cast<uint32_t>(out.size()),
                                     &length);
    benchmark::DoNotOptimize(ret);
    benchmark::ClobberMemory();
  }
  if (ret != 0 || length != static_cast<int32_t>(digits / 2)) {
    state.SkipWithError("the reply did not decode");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(digits));
}

void Build(benchmark::State& state) {
  const int64_t payload_bytes = state.range(0);
  const std::string payload = HexBody(static_cast<size_t>(payload_bytes));  // any bytes serve
  const int64_t length = CommandLength(payload_bytes);
  std::vector<char> out(static_cast<size_t>(length));
  for (auto _ : state) {
    BuildCommand(0, kCode, protocol::kTypeUpdateSimlockSettings,
                 reinterpret_cast<const uint8_t*>(payload.data()), payload_bytes, out.data());
    benchmark::ClobberMemory();
  }
  if (out.back() != '\0') state.SkipWithError("the command is not terminated");
  state.SetBytesProcessed(state.iterations() * length);
}

// The reply sizes of the exchange-time plot, in hex digits: 2 bytes to 512 KiB of reply data.
const size_t kReplyDigits[] = {4, 64, 1024, 16384, 65536, 262144, 1048576};

void RegisterAll() {
  using benchmark::RegisterBenchmark;
  RegisterBenchmark("exchange/floor", Floor, std::string(kShortBody))->UseRealTime();
  for (const LogSink sink : {LogSink::kDrop, LogSink::kCapture}) {
    for (const Operation& op : kOperations) {
      const std::string name = std::string("exchange/library/") + op.name +
                               (sink == LogSink::kDrop ? "/drop" : "/capture");
      RegisterBenchmark(name.c_str(), Library, op, sink)->UseRealTime();
    }
  }
  // silent: no line formatted at all, to show how much of the gap to the floor is liblog's.
  for (const LogSink sink : {LogSink::kDrop, LogSink::kCapture, LogSink::kSilent}) {
    const std::string name = std::string("exchange/paired/rsu_get_api_version/") +
                             (sink == LogSink::kDrop      ? "drop"
                              : sink == LogSink::kCapture ? "capture"
                                                          : "silent");
    RegisterBenchmark(name.c_str(), Paired, size_t{4}, sink)->UseRealTime();
  }
  RegisterBenchmark("exchange/paired/limit_vs_none/rsu_get_api_version", PairedLimit)
      ->UseRealTime();
  for (const size_t digits : kReplyDigits) {
    RegisterBenchmark(("exchange/paired/drop/reply_digits:" + std::to_string(digits)).c_str(),
                      Paired, digits, LogSink::kDrop)
        ->UseRealTime();
  }
  for (const size_t digits : kReplyDigits) {
    const std::string suffix = "/reply_digits:" + std::to_string(digits);
    RegisterBenchmark(("exchange/floor" + suffix).c_str(), Floor, HexBody(digits))->UseRealTime();
    RegisterBenchmark(("exchange/library" + suffix).c_str(), LibraryReplySize, digits)
        ->UseRealTime();
  }
  RegisterBenchmark("exchange/floor/concurrent", FloorConcurrent)
      ->Threads(1)
      ->Threads(4)
      ->Iterations(1000)
      ->UseRealTime();
  RegisterBenchmark("exchange/library/concurrent", LibraryConcurrent)
      ->Threads(1)
      ->Threads(4)
      ->Iterations(1000)
      ->UseRealTime();
  RegisterBenchmark("decode/DecodeReply", Decode, true)
      ->RangeMultiplier(4)
      ->Range(1 << 10, 1 << 20);
  RegisterBenchmark("decode/hexStringToByteArray", Decode, false)
      ->RangeMultiplier(4)
      ->Range(1 << 10, 1 << 20);
  RegisterBenchmark("build/BuildCommand", Build)
      ->Arg(0)
      ->Arg(1)
      ->Arg(16)
      ->Arg(64)
      ->Arg(128)
      ->Arg(256)
      ->Arg(protocol::kMaxPayloadBytes);
  RegisterBenchmark("soak/rsu_get_api_version", Soak)
      ->ArgName("exchanges")
      ->Arg(10000)
      ->Arg(100000)
      ->Iterations(1)
      ->UseRealTime();
}

}  // namespace
}  // namespace rsu::bench

int main(int argc, char** argv) {
  using namespace rsu::bench;
  gCpus = ChooseCpus();
  auto peer = StartPeer(gCpus);
  gPeer = peer.get();
  UseLogSink(LogSink::kDrop);
  // The first call creates the adaptor and reads ro.debuggable; no case should pay for that.
  unsigned char buff[kBufferLength] = {};  // zeroed, as every caller's: the exit line shows it
  gPeer->ServeFast(rsu::test::ReplyFrame(kShortBody));
  if (rsu_get_api_version(kCode, buff, kBufferLength) != kShortResult) {
    fprintf(stderr, "FATAL: the warm-up exchange failed\n");
    return 1;
  }
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("client_cpu", std::to_string(gCpus.client));
  benchmark::AddCustomContext("peer_cpu", std::to_string(gCpus.peer));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
