// Compares captured log lines with a table of {priority, tag, text}, in order:
//   EXPECT_TRUE(LinesAre(LogCapture::Lines(), {{4, RSU_TAG_ADAPTOR, "connect..."}, ...}));
// On a mismatch the message shows both lists and the first line that differs. ExpectLines builds
// such a table from the steps of an exchange, so that each step's lines are written out once:
//   LinesAre(lines, ExpectLines().SetUp().Lock().Connect(fd).SendStart(7)...)
#pragma once

#include <android-base/stringprintf.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <stddef.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "protocol/log_lines.h"

namespace rsu::test {

struct ExpectedLine {
  int priority;
  std::string tag;
  std::string text;
};

// The expected lines of an exchange, step by step. Texts are the library's lines written out (not
// taken from its catalogue), so that they check the wording too.
class ExpectLines {
 public:
  ExpectLines& Line(int priority, const std::string& tag, const std::string& text) {
    lines_.push_back({priority, tag, text});
    return *this;
  }
  ExpectLines& Then(const std::vector<ExpectedLine>& lines) {
    lines_.insert(lines_.end(), lines.begin(), lines.end());
    return *this;
  }

  ExpectLines& SetUp() { return Line(4, RSU_TAG_ADAPTOR, "setUp 0 ..."); }
  // `busy` try-locks that found the lock held, each with its retry line, then the one that took
  // it.
  ExpectLines& Lock(int busy = 0) {
    for (int i = 0; i < busy; ++i) {
      Line(3, RSU_TAG_SIMLOCK, android::base::StringPrintf("try lock returns %d", EBUSY));
      Line(3, RSU_TAG_SIMLOCK,
           android::base::StringPrintf("s_mutex_operation lock unsuccessful: %d", i));
    }
    Line(3, RSU_TAG_SIMLOCK, "try lock returns 0");
    return Line(4, RSU_TAG_SIMLOCK, "s_mutex_operation lock Successful");
  }
  ExpectLines& Connect(int fd) {
    Line(4, RSU_TAG_ADAPTOR, "connect...");
    return Line(4, RSU_TAG_ADAPTOR, android::base::StringPrintf("connect return: 1, fd=%d", fd));
  }
  ExpectLines& SendStart(int type, int data_size = 0, int slot = 0) {
    return Line(
        4, RSU_TAG_ADAPTOR,
        android::base::StringPrintf("[sendRequest]: slotId: %d, reqType = %d, dataSize = %d", slot,
                                    type, data_size));
  }
  // The three sends of a whole frame on `fd`: the command line shows `shown` (the command on a
  // debuggable build).
  ExpectLines& Sent(int fd, int command_length, const std::string& shown = "***") {
    Line(4, RSU_TAG_ADAPTOR, android::base::StringPrintf("[sendRequest]-1 arg count: 1 to %d", fd));
    Line(4, RSU_TAG_ADAPTOR,
         android::base::StringPrintf("[sendRequest]-2. command length: %d", command_length));
    Line(3, RSU_TAG_ADAPTOR, "[sendRequest]-3 send command: " + shown);
    return Line(4, RSU_TAG_ADAPTOR, "[sendRequest] free command");
  }
  // A hexadecimal reply of `digits` digits that fits a buffer of `buffer_len` bytes.
  ExpectLines& ReceivedHex(int digits, int buffer_len, const std::string& shown = "***") {
    Line(4, RSU_TAG_SIMLOCK,
         android::base::StringPrintf("(recv-1). recv data length: %d, buffer length: %d", digits,
                                     buffer_len));
    Line(4, RSU_TAG_SIMLOCK, "(recv-2). received data: " + shown);
    Line(4, RSU_TAG_SIMLOCK,
         android::base::StringPrintf("hexStringToByteArray: hexString=%d, destLength=%d", digits,
                                     buffer_len));
    return Line(4, RSU_TAG_SIMLOCK,
                android::base::StringPrintf("[recv_data] ret=0, recv_length=%d.", digits / 2));
  }
  ExpectLines& Disconnect(int fd) {
    Line(4, RSU_TAG_ADAPTOR, "disconnect...");
    return Line(6, RSU_TAG_ADAPTOR, android::base::StringPrintf("[disconnect] %d", fd));
  }
  ExpectLines& DisconnectNotConnected() {
    Line(4, RSU_TAG_ADAPTOR, "disconnect...");
    return Line(6, RSU_TAG_ADAPTOR, "disconnect: not connected");
  }
  // The lock released and the exchange's result.
  ExpectLines& Unlocked(int result) {
    Line(4, RSU_TAG_SIMLOCK, "s_mutex_operation unlock Successful: 0");
    return Line(4, RSU_TAG_SIMLOCK, android::base::StringPrintf("executeRequest: ret: %d", result));
  }

  // The lines of one tag only, for a test that looks at one part of the library.
  std::vector<ExpectedLine> OfTag(const std::string& tag) const {
    std::vector<ExpectedLine> out;
    for (const ExpectedLine& line : lines_) {
      if (line.tag == tag) out.push_back(line);
    }
    return out;
  }

  operator const std::vector<ExpectedLine>&() const { return lines_; }  // NOLINT: a table

 private:
  std::vector<ExpectedLine> lines_;
};

inline std::string Describe(const ExpectedLine& line) {
  return std::to_string(line.priority) + " " + line.tag + ": " + line.text;
}

inline bool Matches(const LogLine& line, const ExpectedLine& expected) {
  return line.priority == expected.priority && line.tag == expected.tag &&
         line.text == expected.text;
}

inline ::testing::AssertionResult LinesAre(const std::vector<LogLine>& lines,
                                           const std::vector<ExpectedLine>& expected) {
  size_t first_difference = 0;
  while (first_difference < lines.size() && first_difference < expected.size() &&
         Matches(lines[first_difference], expected[first_difference])) {
    ++first_difference;
  }
  if (first_difference == lines.size() && first_difference == expected.size()) {
    return ::testing::AssertionSuccess();
  }
  std::string want;
  for (const auto& line : expected) want += "  " + Describe(line) + "\n";
  return ::testing::AssertionFailure() << "log lines differ from line " << first_difference + 1
                                       << " on\nexpected (" << expected.size() << "):\n"
                                       << want << "actual (" << lines.size() << "):\n"
                                       << Describe(lines);
}

}  // namespace rsu::test
