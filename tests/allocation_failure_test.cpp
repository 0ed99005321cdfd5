// Allocation failures inside the library: the adaptor, the command buffer, the reply body and the
// reset's scratch area. The binary is linked with --wrap for malloc and the nothrow operators new,
// so the objects linked into it (the library's among them) reach the wrappers below, which fail the
// next allocation of one chosen size on one chosen thread and pass every other one through.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "service_fixture.h"

extern "C" {
void* __real_malloc(size_t size);
void* __real__ZnwmRKSt9nothrow_t(size_t size, const std::nothrow_t& tag);
void* __real__ZnamRKSt9nothrow_t(size_t size, const std::nothrow_t& tag);
}

namespace rsu::test {
namespace {

enum class Allocator { kMalloc, kNew, kNewArray };

// Armed by one thread for one allocator and size; the first matching allocation disarms it.
struct Failure {
  std::atomic<bool> armed{false};
  Allocator allocator = Allocator::kMalloc;
  size_t size = 0;
  pid_t tid = 0;
  std::atomic<int> failed{0};
};
Failure gFailure;

pid_t CurrentTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

void FailNext(Allocator allocator, size_t size) {
  gFailure.allocator = allocator;
  gFailure.size = size;
  gFailure.tid = CurrentTid();
  gFailure.failed = 0;
  gFailure.armed = true;
}

// True when this allocation is the one to fail.
bool Fails(Allocator allocator, size_t size) {
  if (!gFailure.armed.load() || gFailure.allocator != allocator || gFailure.size != size ||
      gFailure.tid != CurrentTid()) {
    return false;
  }
  gFailure.armed = false;
  ++gFailure.failed;
  return true;
}

}  // namespace
}  // namespace rsu::test

using rsu::test::Allocator;

extern "C" void* __wrap_malloc(size_t size) {
  return rsu::test::Fails(Allocator::kMalloc, size) ? nullptr : __real_malloc(size);
}

// operator new(size_t, const std::nothrow_t&) and operator new[](size_t, const std::nothrow_t&).
extern "C" void* __wrap__ZnwmRKSt9nothrow_t(size_t size, const std::nothrow_t& tag) {
  return rsu::test::Fails(Allocator::kNew, size) ? nullptr
                                                 : __real__ZnwmRKSt9nothrow_t(size, tag);
}

extern "C" void* __wrap__ZnamRKSt9nothrow_t(size_t size, const std::nothrow_t& tag) {
  return rsu::test::Fails(Allocator::kNewArray, size) ? nullptr
                                                      : __real__ZnamRKSt9nothrow_t(size, tag);
}

namespace rsu::test {
namespace {

constexpr uint8_t kFill = 0xEE;
constexpr int kBufferLen = 64;
constexpr char kApiVersionEntry[] = "rsu_get_api_version: 0, 100, 64";
constexpr char kApiVersionExitFailed[] = "rsu_get_api_version: ret=-1, [status_buffer]EEEEEEEE";

class AllocationFailureTest : public ServiceTest {
 protected:
  void TearDown() override {
    EXPECT_EQ(1, gFailure.failed.load()) << "the armed allocation was never made";
    gFailure.armed = false;
    ServiceTest::TearDown();
  }
};

TEST_F(AllocationFailureTest, ResetScratchAreaWritesOnlyItsEntryAndExitLines) {
  FailNext(Allocator::kNewArray, 15);
  EXPECT_EQ(-1, rsu_reset_simlock_settings(100));

  EXPECT_TRUE(LinesAre(LogCapture::Lines(),
                       {{3, RSU_TAG_SIMLOCK, "rsu_reset_simlock_settings: 0, 100"},
                        {3, RSU_TAG_SIMLOCK, "rsu_reset_simlock_settings: ret=-1"}}));
  EXPECT_EQ(0u, rild().accepted()) << "no exchange may start without the scratch area";
}

TEST_F(AllocationFailureTest, CommandBufferEndsTheSendAndClosesTheConnection) {
  // A peer that reads whatever comes until the client closes, so a part of a frame is recorded.
  PeerScript reader;
  reader.start = PeerScript::Start::kAtOnce;
  reader.hold = true;
  rild().Push(reader);
  GuardedBuffer& buff = Buffer(kBufferLen, kFill);
  FailNext(Allocator::kMalloc, 24);  // the 24 bytes of the api version's command
  EXPECT_EQ(-1, rsu_get_api_version(100, buff.data(), kBufferLen));

  const auto lines = LogCapture::Lines();
  const int fd = ConnectedFd(lines);
  ASSERT_GE(fd, 0) << Describe(lines);
  EXPECT_TRUE(LinesAre(
      lines, {{3, RSU_TAG_SIMLOCK, kApiVersionEntry},
              {4, RSU_TAG_ADAPTOR, "setUp 0 ..."},
              {3, RSU_TAG_SIMLOCK, "try lock returns 0"},
              {4, RSU_TAG_SIMLOCK, "s_mutex_operation lock Successful"},
              {4, RSU_TAG_ADAPTOR, "connect..."},
              {4, RSU_TAG_ADAPTOR, StringPrintf("connect return: 1, fd=%d", fd)},
              {4, RSU_TAG_ADAPTOR, "[sendRequest]: slotId: 0, reqType = 7, dataSize = 0"},
              {4, RSU_TAG_ADAPTOR, StringPrintf("[sendRequest]-1 arg count: 1 to %d", fd)},
              {4, RSU_TAG_ADAPTOR, "[sendRequest]-2. command length: 24"},
              {6, RSU_TAG_ADAPTOR, "malloc buffer fail!!"},
              {6, RSU_TAG_ADAPTOR, "[sendRequest] disconnect for send failed"},
              {4, RSU_TAG_ADAPTOR, "disconnect..."},
              {6, RSU_TAG_ADAPTOR, StringPrintf("[disconnect] %d", fd)},
              {6, RSU_TAG_SIMLOCK, "sendRequest failed !!!"},
              {4, RSU_TAG_ADAPTOR, "disconnect..."},
              {6, RSU_TAG_ADAPTOR, "disconnect: not connected"},
              {4, RSU_TAG_SIMLOCK, "s_mutex_operation unlock Successful: 0"},
              {4, RSU_TAG_SIMLOCK, "executeRequest: ret: -1"},
              {3, RSU_TAG_SIMLOCK, kApiVersionExitFailed}}));
  // The peer saw the frame's first two fields, then the close.
  const auto records = rild().WaitForConnections(1);
  EXPECT_EQ(RequestFrame(Command(0, 100, 7)).substr(0, 8), records[0].received);
  EXPECT_TRUE(records[0].client_closed);
  EXPECT_EQ(std::vector<uint8_t>(kBufferLen, kFill), buff.contents());
}

TEST_F(AllocationFailureTest, ReplyBodyFailsTheReceiveAndLeavesTheBuffer) {
  rild().Push(PeerScript::Reply("0102"));
  GuardedBuffer& buff = Buffer(kBufferLen, kFill);
  FailNext(Allocator::kMalloc, 5);  // the 4 digits and the terminating zero byte
  EXPECT_EQ(-1, rsu_get_api_version(100, buff.data(), kBufferLen));

  const auto lines = WithTag(LogCapture::Lines(), RSU_TAG_SIMLOCK);
  EXPECT_TRUE(LinesAre(
      lines, {{3, RSU_TAG_SIMLOCK, kApiVersionEntry},
              {3, RSU_TAG_SIMLOCK, "try lock returns 0"},
              {4, RSU_TAG_SIMLOCK, "s_mutex_operation lock Successful"},
              {4, RSU_TAG_SIMLOCK, "(recv-1). recv data length: 4, buffer length: 64"},
              {6, RSU_TAG_SIMLOCK, "recv_data: alloc outBuffer failed!"},
              {4, RSU_TAG_SIMLOCK, "[recv_data] ret=-1, recv_length=4."},
              {4, RSU_TAG_SIMLOCK, "s_mutex_operation unlock Successful: 0"},
              {4, RSU_TAG_SIMLOCK, "executeRequest: ret: -1"},
              {3, RSU_TAG_SIMLOCK, kApiVersionExitFailed}}));
  EXPECT_EQ(std::vector<uint8_t>(kBufferLen, kFill), buff.contents());
}

// The adaptor is made once per process, so its failure is tried in a fresh one.
[[noreturn]] void AdaptorFailsThenIsMadeOnTheNextCall() {
  std::string problems;
  if (RilAdaptor::sInstance != nullptr) problems += "the adaptor existed before the first call\n";
  unsigned char buff[kBufferLen];
  memset(buff, kFill, sizeof(buff));
  LogCapture::Clear();
  FailNext(Allocator::kNew, sizeof(RilAdaptor));
  const int result = rsu_get_api_version(100, buff, kBufferLen);
  if (gFailure.failed.load() != 1) problems += "the adaptor was not allocated\n";
  if (result != -1) problems += StringPrintf("result %d, expected -1\n", result);
  const auto lines =
      LinesAre(LogCapture::Lines(), {{3, RSU_TAG_SIMLOCK, kApiVersionEntry},
                                     {6, RSU_TAG_SIMLOCK, "setUp failed!"},
                                     {3, RSU_TAG_SIMLOCK, kApiVersionExitFailed}});
  if (!lines) problems += std::string(lines.message()) + "\n";
  if (RilAdaptor::sInstance != nullptr) problems += "a failed allocation left an adaptor\n";
  // Nobody listens here: the next call makes the adaptor and gets as far as the connect.
  LogCapture::Clear();
  if (setUp(0) != 0) problems += "setUp failed once memory was there\n";
  if (RilAdaptor::sInstance == nullptr) problems += "the next call made no adaptor\n";
  fputs(problems.c_str(), stderr);
  fflush(stderr);
  exit(problems.empty() ? 0 : 1);
}

TEST(AllocationFailureDeathTest, AdaptorFailsTheExchangeBeforeTheLock) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(AdaptorFailsThenIsMadeOnTheNextCall(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace rsu::test
