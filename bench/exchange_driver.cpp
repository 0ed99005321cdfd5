// A small driver for tools that watch a process from outside (callgrind, strace): a few warm-up
// exchanges, then COUNT exchanges of rsu_get_api_version with a two-byte reply (or of the floor
// client with --floor), all against the in-process fake rild-oem. The measured exchanges are
// bracketed by two failing write(-1, "rsu-begin"/"rsu-end") calls, so a trace can be cut at them.
// --timeout MS gives the calling thread that time limit (rsu_set_thread_timeout_ms), to measure
// what a limit costs; without it the thread has none, as by default.
//
//   rsu_exchange_driver [--floor] [--sink drop|capture] [--warmup N] [--timeout MS] COUNT
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "bench_support.h"
#include "fake_rild.h"
#include "protocol/operations.h"
#include "ril_client_adaptor/command.h"
#include "rsu_simlock/rsu_simlock.h"
#include "rsu_simlock/rsu_simlock_cause.h"

namespace {

constexpr char kBody[] = "0102";

int Usage(const char* self) {
  fprintf(stderr, "usage: %s [--floor] [--sink drop|capture] [--warmup N] [--timeout MS] COUNT\n",
          self);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace rsu::bench;
  bool floor = false;
  LogSink sink = LogSink::kDrop;
  long warmup = 10;
  long count = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--floor") {
      floor = true;
    } else if (arg == "--sink" && i + 1 < argc) {
      const std::string name = argv[++i];
      if (name != "drop" && name != "capture") return Usage(argv[0]);
      sink = name == "drop" ? LogSink::kDrop : LogSink::kCapture;
    } else if (arg == "--warmup" && i + 1 < argc) {
      warmup = atol(argv[++i]);
    } else if (arg == "--timeout" && i + 1 < argc) {
      if (rsu_set_thread_timeout_ms(atoi(argv[++i])) != 0) return Usage(argv[0]);
    } else if (count < 0 && !arg.empty() && arg[0] != '-') {
      count = atol(arg.c_str());
    } else {
      return Usage(argv[0]);
    }
  }
  if (count < 0) return Usage(argv[0]);

  auto peer = StartPeer(ChooseCpus());
  peer->ServeFast(rsu::test::ReplyFrame(kBody));
  UseLogSink(sink);
  FloorClient client(GetCommand(rsu::protocol::kTypeGetApiVersion));
  unsigned char buff[64] = {};  // zeroed: the exit line shows the buffer's first 4 bytes
  auto exchange = [&] {
    return floor ? client.Exchange(buff, sizeof(buff))
                 : rsu_get_api_version(MODEM_REQUEST_CODE_DEFAULT, buff, sizeof(buff));
  };
  const int expected = floor ? 4 : 2;

  long wrong = 0;
  for (long i = 0; i < warmup; ++i) wrong += exchange() != expected;
  (void)!write(-1, "rsu-begin", 9);
  for (long i = 0; i < count; ++i) wrong += exchange() != expected;
  (void)!write(-1, "rsu-end", 7);

  printf("%s: %ld exchanges after %ld warm-up, %ld unexpected results\n",
         floor ? "floor" : "rsu_get_api_version", count, warmup, wrong);
  return wrong == 0 ? 0 : 1;
}
