// rsu's reports of a shown shared key leave no copy of the key's hex in memory they release: the
// report is the only string that holds it when formatting returns (main wipes the report and the
// buffer once printed). This binary replaces the global operators new and delete, so every string
// that the formatting makes and frees, inside libstdc++ included, passes the release watch.
#include <gtest/gtest.h>
#include <malloc.h>
#include <stdint.h>
#include <stdlib.h>

#include <new>
#include <string>
#include <vector>

#include "cli.h"
#include "release_watch.h"

namespace {

void* Allocate(size_t size) {
  void* block = malloc(size != 0 ? size : 1);
  if (block == nullptr) throw std::bad_alloc();
  rsu::test::AllocatedBlock(block, malloc_usable_size(block));
  return block;
}

void Release(void* block) {
  if (block != nullptr) rsu::test::ReleasedBlock(block, malloc_usable_size(block));
  free(block);
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, size_t /*size*/) noexcept { Release(block); }
void operator delete[](void* block, size_t /*size*/) noexcept { Release(block); }

namespace rsu::cli {
namespace {

constexpr size_t kKeyBytes = 200;  // 400 digits: every copy of them is a heap block

std::string UpperHex(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

struct KeyReport {
  const char* name;
  std::vector<std::string> args;
};

void PrintTo(const KeyReport& report, std::ostream* os) { *os << report.name; }

class KeyReportTest : public ::testing::TestWithParam<KeyReport> {};

TEST_P(KeyReportTest, ShowsTheKeyAndReleasesNoCopyOfIt) {
  const Parsed parsed = ParseArgs(GetParam().args);
  ASSERT_EQ(Parsed::Kind::kRun, parsed.kind) << parsed.text;
  const Invocation& inv = parsed.invocation;
  Outcome outcome;
  outcome.result = static_cast<int>(kKeyBytes);
  outcome.buffer.assign(static_cast<size_t>(inv.buffer_len), 0);
  for (size_t i = 0; i < kKeyBytes; ++i) outcome.buffer[i] = static_cast<uint8_t>(i * 151 + 7);
  const std::string hex =
      UpperHex(std::vector<uint8_t>(outcome.buffer.begin(), outcome.buffer.begin() + kKeyBytes));

  // A checker that replaces the operators itself (valgrind does) leaves the watch blind.
  rsu::test::WatchReleases(hex);
  ::operator delete(::operator new(100));  // a plain call, which no compiler leaves out
  rsu::test::StopWatching();
  if (rsu::test::BlocksReleased() == 0) GTEST_SKIP() << "operators new and delete are not ours";

  rsu::test::WatchReleases(hex);
  const std::string report = inv.json ? FormatJson(inv, outcome) : FormatText(inv, outcome);
  rsu::test::StopWatching();

  EXPECT_NE(std::string::npos, report.find(hex)) << report;
  EXPECT_GT(rsu::test::BlocksReleased(), 0) << "the formatting released nothing";
  EXPECT_EQ(0, rsu::test::BlocksHoldingSecret())
      << rsu::test::BlocksHoldingSecret() << " released blocks held the key's hex";
}

INSTANTIATE_TEST_SUITE_P(
    Reports, KeyReportTest,
    ::testing::Values(KeyReport{"SharedKeyText", {"shared-key", "--show-key"}},
                      KeyReport{"SharedKeyJson", {"shared-key", "--show-key", "--json"}},
                      KeyReport{"RequestOneText", {"request", "1", "--show-key"}},
                      KeyReport{"RequestOneJson", {"request", "1", "--show-key", "--json"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rsu::cli
