#include "tools/common/numbers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rsu::tools {
namespace {

TEST(ToolsWholeNumbers, ParsesWithinTheRangeAndSaysWhyNot) {
  // A narrow range, so that 256 and -1 are good numbers that fail on the bounds alone.
  constexpr Range kByte = {0, 255};
  struct Case {
    std::string text;
    Range range;
    WholeStatus status;
    int64_t value;        // when kOk
    std::string message;  // when not
  };
  // The 64-bit rows sit on both sides of each limit: INT64_MIN passes and one less fails,
  // INT64_MAX passes and one more fails. The last row puts an 'x' after 40 nines: a bad character
  // must count for more than the size, so the answer is "not whole", not "out of range".
  const std::vector<Case> cases = {
      {"0", kByte, WholeStatus::kOk, 0, ""},
      {"255", kByte, WholeStatus::kOk, 255, ""},
      {"007", kByte, WholeStatus::kOk, 7, ""},
      {"-2147483648", kIntRange, WholeStatus::kOk, INT32_MIN, ""},
      {"2147483647", kIntRange, WholeStatus::kOk, INT32_MAX, ""},
      {"-9223372036854775808", {INT64_MIN, INT64_MAX}, WholeStatus::kOk, INT64_MIN, ""},
      {"9223372036854775807", {INT64_MIN, INT64_MAX}, WholeStatus::kOk, INT64_MAX, ""},
      {"256", kByte, WholeStatus::kOutOfRange, 0, "N 256 is out of range (0 to 255)"},
      {"-1", kByte, WholeStatus::kOutOfRange, 0, "N -1 is out of range (0 to 255)"},
      {"2147483648", kIntRange, WholeStatus::kOutOfRange, 0,
       "N 2147483648 is out of range (-2147483648 to 2147483647)"},
      {"9223372036854775808",
       {INT64_MIN, INT64_MAX},
       WholeStatus::kOutOfRange,
       0,
       "N 9223372036854775808 is out of range (-9223372036854775808 to 9223372036854775807)"},
      {"-9223372036854775809",
       {INT64_MIN, INT64_MAX},
       WholeStatus::kOutOfRange,
       0,
       "N -9223372036854775809 is out of range (-9223372036854775808 to 9223372036854775807)"},
      // However many digits: still a number, only too big.
      {std::string(40, '9'), kByte, WholeStatus::kOutOfRange, 0,
       "N " + std::string(40, '9') + " is out of range (0 to 255)"},
      {"", kByte, WholeStatus::kNotWhole, 0, "N must be a whole number, not ''"},
      {"-", kByte, WholeStatus::kNotWhole, 0, "N must be a whole number, not '-'"},
      {"+1", kByte, WholeStatus::kNotWhole, 0, "N must be a whole number, not '+1'"},
      {" 1", kByte, WholeStatus::kNotWhole, 0, "N must be a whole number, not ' 1'"},
      {"1 ", kByte, WholeStatus::kNotWhole, 0, "N must be a whole number, not '1 '"},
      {"12k", kByte, WholeStatus::kNotWhole, 0, "N must be a whole number, not '12k'"},
      {"0x10", kByte, WholeStatus::kNotWhole, 0, "N must be a whole number, not '0x10'"},
      {"--1", kByte, WholeStatus::kNotWhole, 0, "N must be a whole number, not '--1'"},
      {std::string(40, '9') + "x", kByte, WholeStatus::kNotWhole, 0,
       "N must be a whole number, not '" + std::string(40, '9') + "x'"},
  };
  for (const Case& c : cases) {
    // The cases share the same assertion lines, so the trace tells which text failed.
    SCOPED_TRACE(c.text);
    // No case expects -42, so finding it afterwards shows that a failed parse did not write
    // *value.
    int64_t value = -42;
    EXPECT_EQ(c.status, ParseWhole(c.text, c.range, &value));
    EXPECT_EQ(c.status == WholeStatus::kOk ? c.value : -42, value);
    // Plays the same part for the message: "unset" must survive a success, as the bool overload
    // sets *error only when it fails.
    std::string error = "unset";
    value = -42;
    // "N" is the name that the expected messages open with.
    EXPECT_EQ(c.status == WholeStatus::kOk, ParseWhole(c.text, c.range, "N", &value, &error));
    EXPECT_EQ(c.status == WholeStatus::kOk ? "unset" : c.message, error);
  }
}

// k, m and g are binary multiples, in either case, with or without "B" or "iB"; the first
// bytes only of a size that would pass 2^64 - 1.
TEST(ToolsSizes, BinaryMultiplesInEitherCase) {
  constexpr uint64_t kKiB = 1024;
  constexpr uint64_t kMiB = kKiB << 10;
  constexpr uint64_t kGiB = kMiB << 10;
  const struct {
    const char* text;
    bool ok;
    uint64_t bytes;
  } cases[] = {
      {"0", true, 0},
      {"100000", true, 100000},
      {"400k", true, 400 * kKiB},
      {"400K", true, 400 * kKiB},
      {"1m", true, kMiB},
      {"1M", true, kMiB},
      {"4g", true, 4 * kGiB},
      {"4G", true, 4 * kGiB},
      {"4GiB", true, 4 * kGiB},
      {"512MB", true, 512 * kMiB},
      {"0k", true, 0},
      {"18446744073709551615", true, UINT64_MAX},
      {"17179869183g", true, 17179869183 * kGiB},
      {"17179869184g", false, 0},
      {"18446744073709551616", false, 0},
      {"", false, 0},
      {"k", false, 0},
      {"1t", false, 0},
      {"1kk", false, 0},
      {"1ki", false, 0},
      {"1 k", false, 0},
      {"-1k", false, 0},
      {"1.5m", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    uint64_t bytes = 42;
    EXPECT_EQ(c.ok, ParseSize(c.text, &bytes));
    EXPECT_EQ(c.ok ? c.bytes : 42, bytes);
  }
  EXPECT_EQ("--zip-limit takes a size in bytes, or with k, m or g (KiB, MiB, GiB), not '1t'",
            SizeError("--zip-limit", "1t"));
}

}  // namespace
}  // namespace rsu::tools
