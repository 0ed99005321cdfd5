// A fixture for tests that drive the process-wide adaptor directly (the socket facade,
// sendRequest, sendResponse): each test starts with the log cleared and the adaptor not connected,
// and must end with it disconnected and with no descriptor left open. The fake daemon is started
// on demand, so a test can also run with nobody listening on rild-oem.
#pragma once

#include <android-base/stringprintf.h>
#include <gtest/gtest.h>
#include <stddef.h>

#include <optional>
#include <string>
#include <vector>

#include "expect_lines.h"
#include "fake_rild.h"
#include "log_capture.h"
#include "protocol/log_lines.h"
#include "rsu_simlock/rsu_simlock.h"

namespace rsu::test {

// A peer that reads nothing on its own and records every byte until the client closes.
inline PeerScript RecordAll() {
  PeerScript script;
  script.start = PeerScript::Start::kAtOnce;
  script.end = PeerScript::End::kWaitForClientClose;
  return script;
}

// The adaptor's lines for a connect that opened `fd`, and for a disconnect that closed it.
inline std::vector<ExpectedLine> ConnectLines(int fd) { return ExpectLines().Connect(fd); }
inline std::vector<ExpectedLine> DisconnectLines(int fd) { return ExpectLines().Disconnect(fd); }
inline std::vector<ExpectedLine> NotConnectedDisconnectLines() {
  return ExpectLines().DisconnectNotConnected();
}

inline void Append(std::vector<ExpectedLine>* lines, const std::vector<ExpectedLine>& more) {
  lines->insert(lines->end(), more.begin(), more.end());
}

class AdaptorSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::Clear();
    ASSERT_EQ(-1, getClientFd()) << "an earlier test left the adaptor connected";
    baseline_ = OpenDescriptorCount();
  }
  void TearDown() override {
    if (getClientFd() != -1) disconnectTarget();
    rild_.reset();
    EXPECT_EQ(baseline_, OpenDescriptorCount()) << "a descriptor was left open";
  }

  // Starts the fake daemon; unscripted connections are recorded whole (RecordAll).
  FakeRild& StartRild() {
    rild_.emplace();
    rild_->SetDefault(RecordAll());
    return *rild_;
  }
  // Stops it: rild-oem disappears, and later connects find nobody listening.
  void StopRild() { rild_.reset(); }

  std::optional<FakeRild> rild_;
  size_t baseline_ = 0;
};

}  // namespace rsu::test
