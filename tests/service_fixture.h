// What the tests of the SIM lock request service share: the operations as one table, a caller's
// buffer fenced by guard bytes, and a fixture that runs the fake daemon and, after every test,
// checks that the exchange left nothing behind (descriptors, the lock, the connection, bytes past
// the buffer).
#pragma once

#include <android-base/stringprintf.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "expect_lines.h"
#include "fake_rild.h"
#include "log_capture.h"
#include "protocol/log_lines.h"
#include "protocol/operations.h"
#include "rsu_simlock/rsu_simlock.h"
#include "simlock_ipc/exchange.h"

namespace rsu::test {

using android::base::StringPrintf;

// The caller's buffer in the middle of a larger array; the bytes around it must never change.
class GuardedBuffer {
 public:
  static constexpr size_t kGuard = 64;

  GuardedBuffer(size_t size, uint8_t fill) : size_(size), storage_(size + 2 * kGuard) {
    for (size_t i = 0; i < storage_.size(); ++i) storage_[i] = GuardByte(i);
    std::fill(data(), data() + size_, fill);
  }

  uint8_t* data() { return storage_.data() + kGuard; }
  int length() const { return static_cast<int>(size_); }
  std::vector<uint8_t> contents() const {
    return std::vector<uint8_t>(storage_.begin() + kGuard, storage_.begin() + kGuard + size_);
  }

  ::testing::AssertionResult GuardsIntact() const {
    for (size_t i = 0; i < storage_.size(); ++i) {
      if (i >= kGuard && i < kGuard + size_) continue;
      if (storage_[i] != GuardByte(i)) {
        return ::testing::AssertionFailure()
               << "byte " << (static_cast<long>(i) - static_cast<long>(kGuard))
               << " of a buffer of " << size_ << " was written";
      }
    }
    return ::testing::AssertionSuccess();
  }

 private:
  // Varies from byte to byte, so no decoded value fills the fence by chance.
  static uint8_t GuardByte(size_t i) { return static_cast<uint8_t>(0x5A + 7 * i); }

  size_t size_;
  std::vector<uint8_t> storage_;
};

// One SIM lock operation, called through a common signature.
struct Operation {
  enum Kind { kGet, kUpdate, kReset };
  const char* name;
  int type;
  Kind kind;
  // The label before the first four buffer bytes in the exit line; nullptr when it shows none.
  const char* label;
  int (*call)(int request_code, unsigned char* buff, int payload_len, int buffer_len);

  std::string EntryLine(int request_code, int payload_len, int buffer_len) const {
    switch (kind) {
      case kGet:
        return StringPrintf("%s: 0, %d, %d", name, request_code, buffer_len);
      case kUpdate:
        return StringPrintf("%s: 0, %d, %d", name, request_code, payload_len);
      case kReset:
        break;
    }
    return StringPrintf("%s: 0, %d", name, request_code);
  }

  // `buff` as the caller sees it after the call, nullptr for none.
  std::string ExitLine(int ret, const uint8_t* buff, int buffer_len) const {
    if (label != nullptr && buff != nullptr && buffer_len >= 4) {
      return StringPrintf("%s: ret=%d, [%s]%02X%02X%02X%02X", name, ret, label, buff[0], buff[1],
                          buff[2], buff[3]);
    }
    return StringPrintf("%s: ret=%d", name, ret);
  }
};

// The test's view of an operation: its catalogue row, and how to call it.
inline Operation OperationFor(int type, int (*call)(int, unsigned char*, int, int)) {
  const protocol::Operation& row = protocol::OperationOf(type);
  Operation::Kind kind = Operation::kGet;
  if (row.buffer == protocol::BufferUse::kPayloadThenReply) kind = Operation::kUpdate;
  if (row.buffer == protocol::BufferUse::kScratch) kind = Operation::kReset;
  return {row.function, row.type, kind, row.exit_label, call};
}

inline const std::vector<Operation>& Operations() {
  using namespace protocol;  // NOLINT(google-build-using-namespace): the request types
  static const std::vector<Operation> kOperations = {
      OperationFor(kTypeGetSharedKey, [](int code, unsigned char* buff, int,
                                         int len) { return rsu_get_shared_key(code, buff, len); }),
      OperationFor(kTypeUpdateSimlockSettings,
                   [](int code, unsigned char* buff, int payload, int len) {
                     return rsu_update_simlock_settings(code, buff, payload, len);
                   }),
      OperationFor(kTypeGetSimlockVersion,
                   [](int code, unsigned char* buff, int, int len) {
                     return rsu_get_simlock_version(code, buff, len);
                   }),
      OperationFor(kTypeResetSimlockSettings, [](int code, unsigned char*, int,
                                                 int) { return rsu_reset_simlock_settings(code); }),
      OperationFor(kTypeGetModemStatus,
                   [](int code, unsigned char* buff, int, int len) {
                     return rsu_get_modem_status(code, buff, len);
                   }),
      OperationFor(kTypeGetModemConfig,
                   [](int code, unsigned char* buff, int, int len) {
                     return rsu_get_modem_config(code, buff, len);
                   }),
      OperationFor(kTypeGetApiVersion,
                   [](int code, unsigned char* buff, int, int len) {
                     return rsu_get_api_version(code, buff, len);
                   }),
      OperationFor(kTypeGetSimSlots, [](int code, unsigned char* buff, int,
                                        int len) { return rsu_get_sim_slots(code, buff, len); }),
  };
  return kOperations;
}

inline const Operation& OperationOfType(int type) { return Operations().at(type - 1); }

// The operations that take the caller's buffer (all but the reset).
inline std::vector<Operation> BufferOperations() {
  std::vector<Operation> out;
  for (const auto& op : Operations()) {
    if (op.kind != Operation::kReset) out.push_back(op);
  }
  return out;
}

// Hex digits of `bytes`, upper case, as a modem reply carries them.
inline std::string HexDigits(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (uint8_t b : bytes) out += StringPrintf("%02X", b);
  return out;
}

inline std::vector<LogLine> WithTag(const std::vector<LogLine>& lines, const std::string& tag) {
  std::vector<LogLine> out;
  for (const auto& line : lines) {
    if (line.tag == tag) out.push_back(line);
  }
  return out;
}

inline std::vector<LogLine> OfThread(const std::vector<LogLine>& lines, pid_t tid) {
  std::vector<LogLine> out;
  for (const auto& line : lines) {
    if (line.tid == tid) out.push_back(line);
  }
  return out;
}

// Two values in the lines are the platform's, not the library's: the errno after a short receive
// and the negative code of a refused connect. Tests compare everything else; these become "*".
inline std::vector<LogLine> MaskPlatformValues(std::vector<LogLine> lines) {
  static const std::regex kErrno(
      "^(recv_data: recv data length error, ret=-?[0-9]+, error=)-?[0-9]+$");
  static const std::regex kRefused("^(Fail to connect to socket rild-oem. return code: )-[0-9]+$");
  for (auto& line : lines) {
    line.text = std::regex_replace(line.text, kErrno, "$1*");
    line.text = std::regex_replace(line.text, kRefused, "$1*");
  }
  return lines;
}

// The descriptor of the connection the library opened, read from its connect line; -1 if none.
inline int ConnectedFd(const std::vector<LogLine>& lines, size_t nth = 0) {
  for (const auto& line : lines) {
    int one = 0;
    int fd = -1;
    if (line.tag == RSU_TAG_ADAPTOR &&
        sscanf(line.text.c_str(), "connect return: %d, fd=%d", &one, &fd) == 2) {
      if (nth == 0) return fd;
      --nth;
    }
  }
  return -1;
}

inline size_t ConnectionsMade(const std::vector<LogLine>& lines) {
  size_t count = 0;
  while (ConnectedFd(lines, count) != -1) ++count;
  return count;
}

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::Clear();
    rild_ = std::make_unique<FakeRild>();
    baseline_fds_ = OpenDescriptorCount();
  }

  void TearDown() override { ExpectSettled(); }

  FakeRild& rild() { return *rild_; }

  // Nobody listens on rild-oem from now on.
  void StopRild() {
    rild_.reset();
    baseline_fds_ = OpenDescriptorCount();
  }

  // Runs a call that must come back by itself. One still blocked after a generous bound fails
  // the test, and shutting its connection down sets it free.
  int CallReturning(const std::function<int()>& call) {
    std::future<int> result = std::async(std::launch::async, call);
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the call did not return while the peer kept the connection open";
      const int fd = getClientFd();
      if (fd >= 0) shutdown(fd, SHUT_RDWR);
    }
    return result.get();
  }

  GuardedBuffer& Buffer(size_t size, uint8_t fill = 0xEE) {
    buffers_.emplace_back(size, fill);
    return buffers_.back();
  }

  // What every finished exchange must leave: the connection closed on both sides (no descriptor
  // more than before), the exchange lock free, the adaptor disconnected, the guard bytes intact.
  void ExpectSettled() {
    EXPECT_EQ(-1, getClientFd()) << "the adaptor is still connected";
    const int locked = pthread_mutex_trylock(&s_mutex_operation);
    EXPECT_EQ(0, locked) << "s_mutex_operation is still held";
    if (locked == 0) pthread_mutex_unlock(&s_mutex_operation);
    for (const auto& buffer : buffers_) EXPECT_TRUE(buffer.GuardsIntact());
    if (rild_) rild_->WaitForConnections(ConnectionsMade(LogCapture::Lines()));
    EXPECT_EQ(baseline_fds_, OpenDescriptorCount()) << "descriptors left open";
  }

 private:
  std::unique_ptr<FakeRild> rild_;
  size_t baseline_fds_ = 0;
  std::deque<GuardedBuffer> buffers_;
};

}  // namespace rsu::test
