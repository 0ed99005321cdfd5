// Compares captured log lines with a table of {priority, tag, text}, in order:
//   EXPECT_TRUE(LinesAre(LogCapture::Lines(), {{4, RSU_TAG_ADAPTOR, "connect..."}, ...}));
// On a mismatch the message shows both lists and the first line that differs.
#pragma once

#include <gtest/gtest.h>
#include <stddef.h>

#include <string>
#include <vector>

#include "log_capture.h"

namespace rsu::test {

struct ExpectedLine {
  int priority;
  std::string tag;
  std::string text;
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
