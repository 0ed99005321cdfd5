// What the benchmarks and the exchange driver share: the private /dev/socket and the fake peer on
// its own CPU, the two log sinks, and the floor client.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <memory>
#include <string>

#include "fake_rild.h"

namespace rsu::bench {

// Where lines go. The first two lower liblog's minimum priority to verbose, so every line of the
// library, debug included, is formatted by liblog and handed to the sink.
enum class LogSink {
  kDrop,     // the sink is an empty function: the formatted line is thrown away
  kCapture,  // the sink copies "P tag: text" into a ring of recent lines and counts it
  kSilent,   // liblog's minimum priority above every line: none is formatted (what liblog costs)
};
void UseLogSink(LogSink sink);
// Lines the capturing sink has taken so far.
uint64_t CapturedLines();

// The CPUs the client and the peer run on: RSU_BENCH_CPUS="client,peer", or else the first two
// CPUs this process may use. peer is -1 on a single-CPU machine (nothing is pinned then).
struct CpuPair {
  int client = -1;
  int peer = -1;
};
CpuPair ChooseCpus();
// Pins the calling thread to one CPU (no-op for -1). Returns false when the kernel refuses.
bool PinToCpu(int cpu);
// Lets the calling thread run on every CPU this process may use except `cpu`.
bool PinAwayFrom(int cpu);

// Enters a private /dev/socket, then starts the fake rild-oem with its thread on cpus.peer and
// pins the calling thread to cpus.client. Exits the process with a message when it cannot.
std::unique_ptr<test::FakeRild> StartPeer(const CpuPair& cpus);

// The command string of a get operation (slot 0, code 100, `type`, no payload) and the reply frame
// for a body of `digits` hex digits.
std::string GetCommand(int type);
std::string HexBody(size_t digits);

// The least any client can do for one exchange: socket, connect, three sends, two receives (more
// only when the body does not fit one), close, with the command bytes made once.
class FloorClient {
 public:
  explicit FloorClient(std::string command);
  // Returns the body length received, or -1. The body lands in `body` (at most `capacity` bytes).
  int Exchange(uint8_t* body, size_t capacity);

 private:
  std::string command_;
  int32_t command_length_;
  sockaddr_un address_{};
  socklen_t address_length_ = 0;
};

}  // namespace rsu::bench
