// is_debuggable: which texts of ro.debuggable count as a debuggable build, and its once-per-process
// cache. The cache can only be seen from a fresh process, so every case runs in one (a death test
// of the "threadsafe" style re-executes this binary, where ro.debuggable starts out unset).
#include <android-base/properties.h>
#include <android-base/stringprintf.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "rsu_simlock/rsu_simlock.h"

namespace rsu::test {
namespace {

constexpr char kProperty[] = "ro.debuggable";

// One call of is_debuggable, after setting the property to `text` (nullopt: leave it as it is).
struct Step {
  std::optional<std::string> text;
  bool debuggable;
};

struct ReadingCase {
  const char* name;
  std::vector<Step> steps;
};

// Failure messages name the case rather than dump its bytes.
void PrintTo(const ReadingCase& c, std::ostream* os) { *os << c.name; }

// Bit i of the exit code is the answer of call i (at most 7 calls, to stay below 128).
int ExpectedCode(const std::vector<Step>& steps) {
  int code = 0;
  for (size_t i = 0; i < steps.size(); ++i) code |= steps[i].debuggable ? 1 << i : 0;
  return code;
}

[[noreturn]] void RunSteps(const std::vector<Step>& steps) {
  int code = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].text && !android::base::SetProperty(kProperty, *steps[i].text)) {
      fprintf(stderr, "cannot set %s\n", kProperty);
      exit(255);
    }
    const bool answer = is_debuggable();
    fprintf(stderr, "call %zu: %s\n", i + 1, answer ? "true" : "false");
    code |= answer ? 1 << i : 0;
  }
  fflush(stderr);
  exit(code);
}

class DebuggableDeathTest : public ::testing::TestWithParam<ReadingCase> {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(DebuggableDeathTest, AnswersFromTheFirstReading) {
  const ReadingCase& c = GetParam();
  ASSERT_LE(c.steps.size(), 7u);
  EXPECT_EXIT(RunSteps(c.steps), ::testing::ExitedWithCode(ExpectedCode(c.steps)), "");
}

// Only the integer 1 (as atoi reads it: blanks, a sign, digits, then anything) is debuggable.
// Each reading is asked twice: the second answer comes from the cache.
INSTANTIATE_TEST_SUITE_P(
    Readings, DebuggableDeathTest,
    ::testing::Values(ReadingCase{"One", {{"1", true}, {std::nullopt, true}}},
                      ReadingCase{"LeadingZero", {{"01", true}, {std::nullopt, true}}},
                      ReadingCase{"OneThenLetter", {{"1x", true}, {std::nullopt, true}}},
                      ReadingCase{"LeadingBlank", {{" 1", true}, {std::nullopt, true}}},
                      ReadingCase{"LeadingTab", {{"\t1", true}, {std::nullopt, true}}},
                      ReadingCase{"PlusSign", {{"+1", true}, {std::nullopt, true}}},
                      ReadingCase{"TrailingBlank", {{"1 ", true}, {std::nullopt, true}}},
                      ReadingCase{"Zero", {{"0", false}, {std::nullopt, false}}},
                      ReadingCase{"Two", {{"2", false}, {std::nullopt, false}}},
                      ReadingCase{"Eleven", {{"11", false}, {std::nullopt, false}}},
                      ReadingCase{"True", {{"true", false}, {std::nullopt, false}}},
                      ReadingCase{"Yes", {{"yes", false}, {std::nullopt, false}}},
                      ReadingCase{"MinusOne", {{"-1", false}, {std::nullopt, false}}},
                      ReadingCase{"BlankBeforeLetter", {{" x1", false}, {std::nullopt, false}}},
                      ReadingCase{"Empty", {{"", false}, {std::nullopt, false}}},
                      ReadingCase{"Unset", {{std::nullopt, false}, {std::nullopt, false}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The first reading holds for the rest of the process, whatever the property becomes; only a
// reading of -1 leaves the cache unread, so the property is read again on the next call.
INSTANTIATE_TEST_SUITE_P(
    Cache, DebuggableDeathTest,
    ::testing::Values(
        ReadingCase{"OneThenZero", {{"1", true}, {"0", true}, {"", true}}},
        ReadingCase{"ZeroThenOne", {{"0", false}, {"1", false}}},
        ReadingCase{"TwoThenOne", {{"2", false}, {"1", false}}},
        ReadingCase{"UnsetThenOne", {{std::nullopt, false}, {"1", false}}},
        ReadingCase{"EmptyThenOne", {{"", false}, {"1", false}}},
        ReadingCase{"MinusOneThenOne", {{"-1", false}, {"1", true}, {"0", true}}},
        ReadingCase{"MinusOneTwiceThenOne", {{"-1", false}, {"-1", false}, {"1", true}}},
        ReadingCase{"MinusOneThenZeroThenOne", {{"-1", false}, {"0", false}, {"1", false}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Concurrent first calls each may read the property, and all give the same answer.
[[noreturn]] void ConcurrentFirstCalls(const char* text, bool expected) {
  constexpr int kThreads = 8;
  if (!android::base::SetProperty(kProperty, text)) exit(255);
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      ++ready;
      while (!go.load()) std::this_thread::yield();  // a start line, to make the calls meet
      if (is_debuggable() != expected) ++wrong;
    });
  }
  while (ready.load() < kThreads) std::this_thread::yield();
  go = true;
  for (auto& thread : threads) thread.join();
  if (is_debuggable() != expected) ++wrong;
  fprintf(stderr, "%d wrong answers\n", wrong.load());
  fflush(stderr);
  exit(wrong.load() == 0 ? 0 : 1);
}

TEST(DebuggableConcurrencyDeathTest, ConcurrentFirstCallsAgree) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ConcurrentFirstCalls("1", true), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(ConcurrentFirstCalls("0", false), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace rsu::test
