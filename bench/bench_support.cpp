/*
 * Sets up what the benchmarks run under: where log lines go, which CPUs the two sides use, a
 * running fake peer, and a bare socket client to compare with. ChooseCpus picks the CPU pair,
 * StartPeer pins by it and starts the peer, and FloorClient then sends that peer a prepared
 * command. The log ring and its counter are shared by the whole process.
 */
#include "bench_support.h"

#include <android/log.h>
#include <errno.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "private_socket_dir.h"
#include "protocol/limits.h"
#include "ril_client_adaptor/command.h"
#include "rsu_simlock/rsu_simlock.h"

namespace rsu::bench {
namespace {

void DropLine(const struct __android_logger_data*, const char*) {}

// Recent lines, each formatted as "P tag: text" into a fixed slot: capturing costs a copy and a
// lock per line, and a run of millions of lines stays the same size.
constexpr size_t kRingSlots = 64;
constexpr size_t kSlotBytes = 1100;  // a liblog line is at most 1023 characters, plus the tag
std::mutex gRingMutex;
char gRing[kRingSlots][kSlotBytes];
std::atomic<uint64_t> gCaptured{0};

void CaptureLine(const struct __android_logger_data* data, const char* message) {
  std::lock_guard<std::mutex> lock(gRingMutex);
  // Index 64 lands in slot 0 again, over the oldest line. The counter is atomic so that
  // CapturedLines can read it without the lock.
  const uint64_t index = gCaptured.fetch_add(1, std::memory_order_relaxed);
  snprintf(gRing[index % kRingSlots], kSlotBytes, "%d %s: %s", data->priority,
           data->tag != nullptr ? data->tag : "", message);
}

}  // namespace

void UseLogSink(LogSink sink) {
  __android_log_set_logger(sink == LogSink::kCapture ? CaptureLine : DropLine);
  __android_log_set_minimum_priority(sink == LogSink::kSilent ? ANDROID_LOG_SILENT
                                                              : ANDROID_LOG_VERBOSE);
}

uint64_t CapturedLines() { return gCaptured.load(); }

CpuPair ChooseCpus() {
  CpuPair cpus;
  if (const char* text = getenv("RSU_BENCH_CPUS")) {
    // Both numbers are required: "4" alone converts one field and ends the process.
    if (sscanf(text, "%d,%d", &cpus.client, &cpus.peer) == 2) return cpus;
    fprintf(stderr, "RSU_BENCH_CPUS must be \"client,peer\", not \"%s\"\n", text);
    exit(2);
  }
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return cpus;
  // Allowed CPUs 2, 5 and 7 give client 2 and peer 5.
  for (int cpu = 0; cpu < CPU_SETSIZE && cpus.peer < 0; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    if (cpus.client < 0) {
      cpus.client = cpu;
    } else {
      cpus.peer = cpu;
    }
  }
  if (cpus.peer < 0) cpus.client = -1;  // one CPU: leave the scheduler alone
  return cpus;
}

bool PinToCpu(int cpu) {
  if (cpu < 0) return true;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return sched_setaffinity(0, sizeof(set), &set) == 0;
}

// Widens the one-CPU mask that StartPeer left on the thread. With -1 no CPU is left out.
bool PinAwayFrom(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int i = 0; i < CPU_SETSIZE && i < static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)); ++i) {
    if (i != cpu) CPU_SET(i, &set);
  }
  return sched_setaffinity(0, sizeof(set), &set) == 0;
}

std::unique_ptr<test::FakeRild> StartPeer(const CpuPair& cpus) {
  std::string error;
  if (!EnterPrivateSocketDir(&error)) {
    fprintf(stderr, "FATAL: cannot make a private /dev/socket: %s\n", error.c_str());
    exit(1);
  }
  // The peer's thread inherits the affinity it is started with.
  if (!PinToCpu(cpus.peer)) fprintf(stderr, "warning: cannot pin to CPU %d\n", cpus.peer);
  auto peer = std::make_unique<test::FakeRild>();
  if (!PinToCpu(cpus.client)) fprintf(stderr, "warning: cannot pin to CPU %d\n", cpus.client);
  return peer;
}

std::string GetCommand(int type) { return test::Command(0, MODEM_REQUEST_CODE_DEFAULT, type); }

std::string HexBody(size_t digits) {
  std::string body(digits, '0');
  // The fixed seed gives the same body for the same length on every run. The first state is
  // 3554416254; its upper half, 54236, modulo 22 is 6, so the body starts with '6'.
  uint32_t state = 12345;
  for (char& c : body) {
    state = state * 1103515245u + 12345u;
    c = "0123456789ABCDEFabcdef"[(state >> 16) % 22];
  }
  return body;
}

// The length is read from command_, not from the moved-from parameter, so command_ must stay
// declared before command_length_.
FloorClient::FloorClient(std::string command)
    : command_(std::move(command)), command_length_(static_cast<int32_t>(command_.size())) {
  address_.sun_family = AF_UNIX;
  strncpy(address_.sun_path, "/dev/socket/rild-oem", sizeof(address_.sun_path) - 1);
  // Counts the path's terminator: 20 characters plus 1, after the offset of sun_path.
  address_length_ =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + strlen(address_.sun_path) + 1);
}

int FloorClient::Exchange(uint8_t* body, size_t capacity) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  int result = -1;
  int32_t length = 0;
  // The steps run in order and the first failure skips the rest, leaving -1. A negative length or
  // one above capacity is refused before any body byte is written.
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address_), address_length_) == 0 &&
      send(fd, &protocol::kArgCount, sizeof(protocol::kArgCount), MSG_NOSIGNAL) ==
          sizeof(protocol::kArgCount) &&
      send(fd, &command_length_, sizeof(command_length_), MSG_NOSIGNAL) ==
          sizeof(command_length_) &&
      send(fd, command_.data(), command_.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(command_.size()) &&
      recv(fd, &length, sizeof(length), 0) == sizeof(length) && length >= 0 &&
      static_cast<size_t>(length) <= capacity) {
    size_t got = 0;
    // A stream socket may deliver the body in pieces. If the peer closes early, the result stays
    // -1; a zero length skips the loop and returns 0.
    while (got < static_cast<size_t>(length)) {
      const ssize_t n = recv(fd, body + got, static_cast<size_t>(length) - got, 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got == static_cast<size_t>(length)) result = length;
  }
  close(fd);
  return result;
}

}  // namespace rsu::bench
