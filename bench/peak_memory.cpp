// rsu_peak_memory: how much one exchange adds to the calling process's peak resident memory, for
// a peer that announces a body length and then sends some or all of it.
//
//   rsu_peak_memory [--shared-key] ANNOUNCED SENT
//
// The peer is a child process (its own memory is not counted): it listens on a private
// /dev/socket/rild-oem, reads one request frame, sends the body length ANNOUNCED (0 to 2^31 - 1),
// then SENT body bytes of hex digits, then closes, or, when it sent the whole body, waits for the
// client to close. The client is this process: one rsu_get_api_version (or rsu_get_shared_key)
// into a buffer of max(64, SENT / 2) bytes, touched beforehand so that only the library's memory
// shows. The peak comes from getrusage(RUSAGE_SELF).ru_maxrss before and after the call; run each
// case in a process of its own (scripts/peak_memory.sh does), since that peak never goes down.
// As ru_maxrss may still hold an earlier, higher peak of the process's start, the kernel's own
// high-water mark (VmHWM) is also reset to the current resident size just before the call (by
// writing 5 to /proc/self/clear_refs) and read after it: hwm_added_kib, -1 where the kernel
// refuses the reset. Prints one line of key=value pairs.
#include <android-base/file.h>
#include <android/log.h>
#include <errno.h>
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "private_socket_dir.h"
#include "protocol/limits.h"
#include "rsu_simlock/rsu_simlock.h"

namespace {

using rsu::protocol::kSocketPath;
constexpr size_t kChunk = size_t{64} * 1024;

int Usage(const char* self) {
  (void)fprintf(
      stderr, "usage: %s [--shared-key] ANNOUNCED SENT   (0 <= SENT <= ANNOUNCED < 2^31)\n", self);
  return 2;
}

[[noreturn]] void Die(const char* what) {
  (void)fprintf(stderr, "rsu_peak_memory: %s: %s\n", what, strerror(errno));
  exit(1);
}

// Resets VmHWM to the current resident size. False when the kernel does not allow it.
bool ResetHighWaterMark() { return android::base::WriteStringToFile("5", "/proc/self/clear_refs"); }

// VmHWM, or -1.
int64_t HighWaterMarkKib() {
  std::string status;
  if (!android::base::ReadFileToString("/proc/self/status", &status)) return -1;
  const size_t at = status.find("VmHWM:");
  return at == std::string::npos ? -1 : strtoll(status.c_str() + at + 6, nullptr, 10);
}

int64_t PeakKib() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) Die("getrusage");
  return usage.ru_maxrss;
}

bool ReadExactly(int fd, void* data, size_t size) {
  char* out = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = recv(fd, out, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

// What the peer sends after the request: the length, then the first `sent` bytes of the body.
struct Reply {
  int32_t announced;
  uint64_t sent;
};

// The peer's whole life: one connection, then exit.
[[noreturn]] void Peer(int listen_fd, const Reply& reply) {
  const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) Die("accept");
  int32_t header[2];
  if (!ReadExactly(fd, header, sizeof(header))) _exit(1);
  std::vector<char> command(static_cast<size_t>(header[1]));
  if (!ReadExactly(fd, command.data(), command.size())) _exit(1);
  if (!SendAll(fd, reinterpret_cast<const char*>(&reply.announced), sizeof(reply.announced))) {
    _exit(1);
  }
  std::string chunk(kChunk, '0');
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = "0123456789abcdef"[i % 16];
  for (uint64_t left = reply.sent; left > 0;) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
    if (!SendAll(fd, chunk.data(), piece)) _exit(1);
    left -= piece;
  }
  if (reply.sent == static_cast<uint64_t>(reply.announced)) {
    char byte;
    while (recv(fd, &byte, 1, 0) > 0) {
    }
  }
  close(fd);
  _exit(0);
}

void DropLine(const struct __android_logger_data* /*data*/, const char* /*message*/) {}

double MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  bool shared_key = false;
  int first = 1;
  if (argc > 1 && strcmp(argv[1], "--shared-key") == 0) {
    shared_key = true;
    first = 2;
  }
  if (argc - first != 2) return Usage(argv[0]);
  char* end = nullptr;
  const int64_t announced = strtoll(argv[first], &end, 10);
  if (*end != '\0') return Usage(argv[0]);
  const int64_t sent = strtoll(argv[first + 1], &end, 10);
  if (*end != '\0' || announced < 0 || announced > INT32_MAX || sent < 0 || sent > announced) {
    return Usage(argv[0]);
  }

  std::string error;
  if (!rsu::EnterPrivateSocketDir(&error)) {
    (void)fprintf(stderr, "rsu_peak_memory: cannot make a private /dev/socket: %s\n",
                  error.c_str());
    return 1;
  }
  const int listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd < 0) Die("socket");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, kSocketPath, sizeof(kSocketPath));
  if (bind(listen_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    Die("bind");
  }
  if (listen(listen_fd, 1) != 0) Die("listen");
  const pid_t peer = fork();
  if (peer < 0) Die("fork");
  if (peer == 0) {
    Peer(listen_fd, Reply{static_cast<int32_t>(announced), static_cast<uint64_t>(sent)});
  }
  close(listen_fd);

  __android_log_set_logger(DropLine);
  const size_t buffer_len = std::max<size_t>(64, static_cast<size_t>(sent) / 2);
  // Zeroed (the exit line shows its first 4 bytes), which touches it before the first reading.
  std::vector<unsigned char> buff(buffer_len, 0);
  const int64_t before = PeakKib();
  const int64_t hwm_before = ResetHighWaterMark() ? HighWaterMarkKib() : -1;
  const double start = MonotonicMs();
  const int len = static_cast<int>(buffer_len);
  const int result = shared_key ? rsu_get_shared_key(MODEM_REQUEST_CODE_DEFAULT, buff.data(), len)
                                : rsu_get_api_version(MODEM_REQUEST_CODE_DEFAULT, buff.data(), len);
  const double elapsed = MonotonicMs() - start;
  const int64_t after = PeakKib();
  const int64_t hwm_after = hwm_before < 0 ? -1 : HighWaterMarkKib();

  int status = 0;
  waitpid(peer, &status, 0);
  (void)printf(
      "request=%s announced=%" PRId64 " sent=%" PRId64 " result=%d peak_before_kib=%" PRId64
      " peak_after_kib=%" PRId64 " added_kib=%" PRId64 " hwm_added_kib=%" PRId64 " ms=%.1f\n",
      shared_key ? "shared_key" : "api_version", announced, sent, result, before, after,
      after - before, hwm_before < 0 || hwm_after < 0 ? -1 : hwm_after - hwm_before, elapsed);
  return 0;
}
