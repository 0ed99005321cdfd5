// The reply path: one response frame, cut into pieces whose sizes come from the input, reaches
// recv_data over a stream socket; recv_data decodes it into a caller buffer of a length from the
// input. The outcome is checked against the decoding rules, worked out here independently: the
// exact ret and received length, every byte of the caller's buffer, and the log lines that mark
// the outcome (exactly one of them).
//
// Input: an 8-byte header, then the body (framed mode) or the whole frame (raw mode).
//   [0]    flags: 1 raw frame, 2 null buffer, 4 shared-key redaction, 8 announce length + delta
//   [1..2] buffer length, little-endian, folded to 0..kMaxBufferLen
//   [3]    delta (int8) added to the announced length in framed mode with flag 8
//   [4..7] piece sizes, used in turn (0 counts as 256)
#include <android-base/properties.h>
#include <errno.h>
#include <linux/sockios.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_log.h"
#include "simlock_ipc/exchange.h"

namespace {

using rsu::fuzz::Lines;
using rsu::fuzz::StartsWith;

constexpr size_t kHeaderSize = 8;
constexpr uint32_t kMaxBufferLen = 4096;
constexpr size_t kMaxPieces = 64;

enum Flags : uint8_t {
  kRawFrame = 1,
  kNullBuffer = 2,
  kRedact = 4,
  kAnnounceDelta = 8,
};

struct Case {
  uint8_t flags = 0;
  uint32_t buffer_len = 0;
  int8_t delta = 0;
  size_t pieces[4] = {};
  std::string frame;
};

struct Outcome {
  int ret = -1;
  int32_t recv_length = 0;
  std::vector<uint8_t> buffer;
};

[[noreturn]] void Fail(const Case& c, const char* what, long expected, long actual) {
  fprintf(stderr, "reply_fuzzer: %s: expected %ld, got %ld (flags %u, buffer_len %u, frame %zu)\n",
          what, expected, actual, c.flags, c.buffer_len, c.frame.size());
  for (const auto& line : Lines()) fprintf(stderr, "  %d %s\n", line.priority, line.text.c_str());
  abort();
}

void Check(const Case& c, bool ok, const char* what, long expected = 0, long actual = 0) {
  if (!ok) Fail(c, what, expected, actual);
}

int32_t ReadInt32(const std::string& bytes) {
  int32_t value = 0;
  memcpy(&value, bytes.data(), sizeof(value));
  return value;
}

std::string Int32Bytes(int32_t value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof(value));
}

Case Decode(const uint8_t* data, size_t size) {
  uint8_t header[kHeaderSize] = {};
  memcpy(header, data, size < kHeaderSize ? size : kHeaderSize);
  Case c;
  c.flags = header[0];
  c.buffer_len = (header[1] | (header[2] << 8)) % (kMaxBufferLen + 1);
  c.delta = static_cast<int8_t>(header[3]);
  for (int i = 0; i < 4; ++i) c.pieces[i] = header[4 + i] == 0 ? 256 : header[4 + i];
  const std::string rest =
      size > kHeaderSize
          ? std::string(reinterpret_cast<const char*>(data) + kHeaderSize, size - kHeaderSize)
          : std::string();
  if (c.flags & kRawFrame) {
    // Any announced length, up to 2^31 - 1: the library takes memory only for the bytes that
    // arrive, so a huge announcement with a short frame stays within libFuzzer's limits.
    c.frame = rest;
  } else {
    int64_t announced = static_cast<int64_t>(rest.size());
    if (c.flags & kAnnounceDelta) announced += c.delta;
    c.frame = Int32Bytes(static_cast<int32_t>(announced)) + rest;
  }
  return c;
}

int HexDigit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

// A text reply: "(null)"; ERROR with a modem code in the second ':'-separated piece (runs of ':'
// count as one, leading ones are skipped, the code is read as atoi does); else its length.
int TextResult(const std::string& text) {
  if (text == "(null)") return 0;
  std::vector<std::string> pieces;
  size_t at = 0;
  while (pieces.size() < 2) {
    at = text.find_first_not_of(':', at);
    if (at == std::string::npos) break;
    const size_t end = text.find(':', at);
    pieces.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end;
  }
  if (pieces.empty() || pieces[0] != "ERROR") return static_cast<int>(text.size());
  if (pieces.size() < 2) return -5;
  const int code = static_cast<int>(strtol(pieces[1].c_str(), nullptr, 10));
  if (code == 3000) return -3;
  if (code == 3001) return 1;
  return -5;
}

// What recv_data must produce for this frame, buffer length and buffer contents.
Outcome Expect(const Case& c, const std::vector<uint8_t>& before, std::string* marker) {
  Outcome e;
  e.buffer = before;
  if (c.frame.size() < 4) {
    // Whatever part of the length arrived lies in the low bytes of the received length.
    uint32_t partial = 0;
    memcpy(&partial, c.frame.data(), c.frame.size());
    e.recv_length = static_cast<int32_t>(partial);
    *marker = "recv_data: recv data length error";
    return e;
  }
  const int32_t announced = ReadInt32(c.frame);
  e.recv_length = announced;
  if (announced < 0) {
    *marker = "recv_data: alloc outBuffer failed!";
    return e;
  }
  if (c.frame.size() - 4 < static_cast<size_t>(announced)) {
    *marker = "recv_data: recv data length error";
    return e;
  }
  const std::string body = c.frame.substr(4, static_cast<size_t>(announced));
  const std::string text = body.substr(0, body.find('\0'));
  bool hex = !text.empty();
  for (char ch : text) hex = hex && HexDigit(ch) >= 0;
  e.recv_length = 0;
  if (!hex) {
    e.ret = TextResult(text);
    *marker = "[parse_response]: ";
    return e;
  }
  *marker = "hexStringToByteArray: hexString=";
  const uint32_t needed = static_cast<uint32_t>(text.size() / 2);
  if (needed > c.buffer_len) {
    e.ret = -4;
    e.recv_length = -1;
    if (c.buffer_len >= 4) {
      for (int i = 0; i < 4; ++i) e.buffer[i] = static_cast<uint8_t>(needed >> (8 * i));
    }
    return e;
  }
  e.ret = 0;
  e.recv_length = static_cast<int32_t>(needed);
  for (uint32_t k = 0; k < needed; ++k) {
    e.buffer[k] = static_cast<uint8_t>(HexDigit(text[2 * k]) * 16 + HexDigit(text[2 * k + 1]));
  }
  return e;
}

// Sends the frame in pieces; each next piece goes only once the reader has taken the last one
// whole, so the reader really sees separate deliveries. After kMaxPieces the rest goes at once
// (each hand-over costs two context switches). Stops when the reader is done.
void Feed(int fd, const Case& c, const std::atomic<bool>& reader_done) {
  size_t at = 0;
  for (size_t i = 0; at < c.frame.size() && !reader_done.load(); ++i) {
    const size_t piece =
        i + 1 < kMaxPieces ? std::min(c.pieces[i % 4], c.frame.size() - at) : c.frame.size() - at;
    if (send(fd, c.frame.data() + at, piece, MSG_NOSIGNAL) != static_cast<ssize_t>(piece)) break;
    at += piece;
    for (;;) {
      int unread = 0;
      if (ioctl(fd, SIOCOUTQ, &unread) != 0 || unread == 0 || reader_done.load()) break;
      sched_yield();
    }
  }
  shutdown(fd, SHUT_WR);  // the end of the stream: a short frame must fail, not hang
}

// One writer thread for the whole run (a thread per input would cost more than the input).
class Writer {
 public:
  Writer() : thread_(&Writer::Run, this) { thread_.detach(); }

  void Start(int fd, const Case* c) {
    std::lock_guard<std::mutex> lock(mutex_);
    fd_ = fd;
    case_ = c;
    reader_done_ = false;
    changed_.notify_all();
  }
  // The reader has returned: the writer stops feeding; returns once it has let go of the case.
  void Finish() {
    reader_done_ = true;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return case_ == nullptr; });
  }

 private:
  void Run() {
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return case_ != nullptr; });
      const Case* c = case_;
      const int fd = fd_;
      lock.unlock();
      Feed(fd, *c, reader_done_);
      lock.lock();
      case_ = nullptr;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  const Case* case_ = nullptr;
  int fd_ = -1;
  std::atomic<bool> reader_done_{false};
  std::thread thread_;
};

Writer* writer = nullptr;

void CheckLines(const Case& c, const Outcome& got, const std::string& marker) {
  const auto& lines = Lines();
  static const char* const kMarkers[] = {"recv_data: recv data length error",
                                         "recv_data: alloc outBuffer failed!",
                                         "hexStringToByteArray: hexString=", "[parse_response]: "};
  int markers = 0;
  bool expected_marker = false;
  for (const auto& line : lines) {
    for (const char* m : kMarkers) {
      if (StartsWith(line.text, m)) {
        ++markers;
        expected_marker = expected_marker || marker == m;
      }
    }
    if (StartsWith(line.text, "(recv-2). received data: ") && (c.flags & kRedact)) {
      Check(c, line.text == "(recv-2). received data: ***", "shared-key body logged");
    }
  }
  Check(c, markers == 1, "outcome lines", 1, markers);
  Check(c, expected_marker, "outcome line of the wrong kind");
  char closing[96];
  snprintf(closing, sizeof(closing), "[recv_data] ret=%d, recv_length=%d.", got.ret,
           got.recv_length);
  Check(c, !lines.empty() && lines.back().text == closing, "closing line");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rsu::fuzz::InstallLogSink();
  // A debuggable build logs the body in full: that formatting path gets fuzzed too.
  android::base::SetProperty("ro.debuggable", "1");
  writer = new Writer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Case c = Decode(data, size);
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    perror("socketpair");
    abort();
  }
  Lines().clear();

  if (c.flags & kNullBuffer) {
    // Nothing may be read: the whole frame must still wait in the socket afterwards.
    const size_t sent = std::min<size_t>(c.frame.size(), 4096);
    Check(c, send(fds[1], c.frame.data(), sent, MSG_NOSIGNAL) == static_cast<ssize_t>(sent),
          "send");
    int32_t recv_length = 0;
    const int ret = rsu::recv_data(fds[0], nullptr, c.buffer_len, &recv_length, c.flags & kRedact);
    int unread = 0;
    ioctl(fds[0], SIOCINQ, &unread);
    Check(c, ret == -4, "ret for a null buffer", -4, ret);
    Check(c, recv_length == 0, "received length for a null buffer", 0, recv_length);
    Check(c, unread == static_cast<int>(sent), "bytes left unread", static_cast<long>(sent),
          unread);
    Check(c, Lines().size() == 1, "lines for a null buffer", 1, static_cast<long>(Lines().size()));
    close(fds[0]);
    close(fds[1]);
    return 0;
  }

  // Exactly buffer_len bytes, so ASan reports any write at or past the end; a fill pattern shows
  // every byte written inside it.
  static const std::vector<uint8_t> kPattern = [] {
    std::vector<uint8_t> pattern(kMaxBufferLen);
    for (uint32_t i = 0; i < kMaxBufferLen; ++i) pattern[i] = static_cast<uint8_t>(0xA5 ^ (i * 31));
    return pattern;
  }();
  std::unique_ptr<uint8_t[]> out(new uint8_t[c.buffer_len]);
  const std::vector<uint8_t> before(kPattern.begin(), kPattern.begin() + c.buffer_len);
  std::copy(before.begin(), before.end(), out.get());

  writer->Start(fds[1], &c);
  Outcome got;
  got.recv_length = 0;  // the caller's part: 0 before the call
  got.ret = rsu::recv_data(fds[0], out.get(), c.buffer_len, &got.recv_length, c.flags & kRedact);
  writer->Finish();
  close(fds[0]);
  close(fds[1]);
  got.buffer.assign(out.get(), out.get() + c.buffer_len);

  std::string marker;
  const Outcome want = Expect(c, before, &marker);
  Check(c, got.ret == want.ret, "ret", want.ret, got.ret);
  Check(c, got.recv_length == want.recv_length, "received length", want.recv_length,
        got.recv_length);
  if (got.buffer != want.buffer) {
    const auto at = std::mismatch(got.buffer.begin(), got.buffer.end(), want.buffer.begin());
    Fail(c, "buffer byte (value)", *at.second, *at.first);
  }
  CheckLines(c, got, marker);
  return 0;
}
