// Allocation failures inside the library: the adaptor, the command buffer, the reply body (a
// malloc block, or a mapping and its growth) and the reset's scratch area; and what the memory the
// library releases during a shared-key exchange still holds. The binary is linked with --wrap for
// malloc, the nothrow operators new, mmap and mremap, and for free, the operators delete and
// munmap, so the objects linked into it (the library's among them) reach the wrappers below. They
// fail the next allocation of one chosen size on one chosen thread and pass every other one
// through; and they look into every block that the watching thread releases.
#include <ctype.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <string>
#include <tuple>
#include <vector>

#include "protocol/operations.h"
#include "release_watch.h"
#include "ril_client_adaptor/command.h"
#include "rsu_simlock/rsu_simlock_cause.h"
#include "service_fixture.h"
#include "size_mangling.h"

// The names below are the ones the linker's --wrap gives the wrapped functions and their originals.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" {
void* __real_malloc(size_t size);
void* RSU_SIZE_MANGLED(__real__Znw, RKSt9nothrow_t)(size_t size, const std::nothrow_t& tag);
void* RSU_SIZE_MANGLED(__real__Zna, RKSt9nothrow_t)(size_t size, const std::nothrow_t& tag);
void* __real_mmap(void* address, size_t size, int prot, int flags, int fd, off_t offset);
void* __real_mremap(void* old_address, size_t old_size, size_t new_size, int flags, ...);
void __real_free(void* block);
void __real__ZdlPv(void* block);
void RSU_SIZE_MANGLED(__real__ZdlPv, )(void* block, size_t size);
void __real__ZdaPv(void* block);
void RSU_SIZE_MANGLED(__real__ZdaPv, )(void* block, size_t size);
int __real_munmap(void* address, size_t size);
}

namespace rsu::test {
namespace {

enum class Allocator { kMalloc, kNew, kNewArray, kMmap, kMremap };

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

namespace rsu::test {
namespace {

void* Allocated(void* block) {
  if (block != nullptr) AllocatedBlock(block, malloc_usable_size(block));
  return block;
}

void Releasing(void* block) {
  if (block != nullptr) ReleasedBlock(block, malloc_usable_size(block));
}

}  // namespace
}  // namespace rsu::test

extern "C" void* __wrap_malloc(size_t size) {
  return rsu::test::Fails(Allocator::kMalloc, size) ? nullptr
                                                    : rsu::test::Allocated(__real_malloc(size));
}

// operator new(size_t, const std::nothrow_t&) and operator new[](size_t, const std::nothrow_t&).
extern "C" void* RSU_SIZE_MANGLED(__wrap__Znw, RKSt9nothrow_t)(size_t size,
                                                               const std::nothrow_t& tag) {
  return rsu::test::Fails(Allocator::kNew, size)
             ? nullptr
             : rsu::test::Allocated(RSU_SIZE_MANGLED(__real__Znw, RKSt9nothrow_t)(size, tag));
}

extern "C" void* RSU_SIZE_MANGLED(__wrap__Zna, RKSt9nothrow_t)(size_t size,
                                                               const std::nothrow_t& tag) {
  return rsu::test::Fails(Allocator::kNewArray, size)
             ? nullptr
             : rsu::test::Allocated(RSU_SIZE_MANGLED(__real__Zna, RKSt9nothrow_t)(size, tag));
}

extern "C" void* __wrap_mmap(void* address, size_t size, int prot, int flags, int fd,
                             off_t offset) {
  return rsu::test::Fails(Allocator::kMmap, size)
             ? MAP_FAILED
             : __real_mmap(address, size, prot, flags, fd, offset);
}

extern "C" void* __wrap_mremap(void* old_address, size_t old_size, size_t new_size, int flags,
                               ...) {
  if (rsu::test::Fails(Allocator::kMremap, new_size)) return MAP_FAILED;
  if ((flags & MREMAP_FIXED) == 0) return __real_mremap(old_address, old_size, new_size, flags);
  va_list rest;
  va_start(rest, flags);
  void* new_address = va_arg(rest, void*);
  va_end(rest);
  return __real_mremap(old_address, old_size, new_size, flags, new_address);
}

extern "C" void __wrap_free(void* block) {
  rsu::test::Releasing(block);
  __real_free(block);
}

// operator delete and delete[], unsized and sized.
extern "C" void __wrap__ZdlPv(void* block) {
  rsu::test::Releasing(block);
  __real__ZdlPv(block);
}

extern "C" void RSU_SIZE_MANGLED(__wrap__ZdlPv, )(void* block, size_t size) {
  rsu::test::Releasing(block);
  RSU_SIZE_MANGLED(__real__ZdlPv, )(block, size);
}

extern "C" void __wrap__ZdaPv(void* block) {
  rsu::test::Releasing(block);
  __real__ZdaPv(block);
}

extern "C" void RSU_SIZE_MANGLED(__wrap__ZdaPv, )(void* block, size_t size) {
  rsu::test::Releasing(block);
  RSU_SIZE_MANGLED(__real__ZdaPv, )(block, size);
}

extern "C" int __wrap_munmap(void* address, size_t size) {
  rsu::test::ReleasedMapping(address, size);
  return __real_munmap(address, size);
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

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

  EXPECT_TRUE(
      LinesAre(LogCapture::Lines(), {{3, RSU_TAG_SIMLOCK, "rsu_reset_simlock_settings: 0, 100"},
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
      lines, ExpectLines()
                 .Line(3, RSU_TAG_SIMLOCK, kApiVersionEntry)
                 .SetUp()
                 .Lock()
                 .Connect(fd)
                 .SendStart(7)
                 .Line(4, RSU_TAG_ADAPTOR, StringPrintf("[sendRequest]-1 arg count: 1 to %d", fd))
                 .Line(4, RSU_TAG_ADAPTOR, "[sendRequest]-2. command length: 24")
                 .Line(6, RSU_TAG_ADAPTOR, "malloc buffer fail!!")
                 .Line(6, RSU_TAG_ADAPTOR, "[sendRequest] disconnect for send failed")
                 .Disconnect(fd)
                 .Line(6, RSU_TAG_SIMLOCK, "sendRequest failed !!!")
                 .DisconnectNotConnected()
                 .Unlocked(-1)
                 .Line(3, RSU_TAG_SIMLOCK, kApiVersionExitFailed)));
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
      lines, ExpectLines()
                 .Line(3, RSU_TAG_SIMLOCK, kApiVersionEntry)
                 .Lock()
                 .Line(4, RSU_TAG_SIMLOCK, "(recv-1). recv data length: 4, buffer length: 64")
                 .Line(6, RSU_TAG_SIMLOCK, "recv_data: alloc outBuffer failed!")
                 .Line(4, RSU_TAG_SIMLOCK, "[recv_data] ret=-1, recv_length=4.")
                 .Unlocked(-1)
                 .Line(3, RSU_TAG_SIMLOCK, kApiVersionExitFailed)));
  EXPECT_EQ(std::vector<uint8_t>(kBufferLen, kFill), buff.contents());
}

// A body longer than 64 KiB lives in a mapping made for its first 128 KiB, grown as bytes come.
struct MappingFailure {
  const char* name;
  Allocator allocator;
  size_t size;
};

void PrintTo(const MappingFailure& failure, std::ostream* os) { *os << failure.name; }

class MappingFailureTest : public AllocationFailureTest,
                           public ::testing::WithParamInterface<MappingFailure> {};

TEST_P(MappingFailureTest, FailsTheReceiveAndLeavesTheBuffer) {
  constexpr int kDigits = 200000;
  rild().Push(PeerScript::Reply(std::string(kDigits, '0')));
  GuardedBuffer& buff = Buffer(kBufferLen, kFill);
  FailNext(GetParam().allocator, GetParam().size);
  EXPECT_EQ(-1, rsu_get_api_version(100, buff.data(), kBufferLen));

  EXPECT_TRUE(LinesAre(
      WithTag(LogCapture::Lines(), RSU_TAG_SIMLOCK),
      ExpectLines()
          .Line(3, RSU_TAG_SIMLOCK, kApiVersionEntry)
          .Lock()
          .Line(4, RSU_TAG_SIMLOCK,
                StringPrintf("(recv-1). recv data length: %d, buffer length: 64", kDigits))
          .Line(6, RSU_TAG_SIMLOCK, "recv_data: alloc outBuffer failed!")
          .Line(4, RSU_TAG_SIMLOCK, StringPrintf("[recv_data] ret=-1, recv_length=%d.", kDigits))
          .Unlocked(-1)
          .Line(3, RSU_TAG_SIMLOCK, kApiVersionExitFailed)));
  EXPECT_EQ(std::vector<uint8_t>(kBufferLen, kFill), buff.contents());
}

INSTANTIATE_TEST_SUITE_P(Steps, MappingFailureTest,
                         ::testing::Values(MappingFailure{"FirstMapping", Allocator::kMmap, 131072},
                                           // 128 KiB minus the terminator have arrived
                                           MappingFailure{"Growth", Allocator::kMremap, 200001}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The cause of each allocation failure ------------------------------------------------------

struct NoMemoryCase {
  const char* name;
  Allocator allocator;
  size_t size;
  int step;
  int sent;  // how far the request went before the allocation failed
  bool reset;
  size_t digits;  // of the reply
};

void PrintTo(const NoMemoryCase& c, std::ostream* os) { *os << c.name; }

class NoMemoryCauseTest : public AllocationFailureTest,
                          public ::testing::WithParamInterface<NoMemoryCase> {};

TEST_P(NoMemoryCauseTest, IsRecordedWithItsStep) {
  const NoMemoryCase& c = GetParam();
  rild().Push(PeerScript::Reply(std::string(c.digits, '0')));
  GuardedBuffer& buff = Buffer(kBufferLen, kFill);
  FailNext(c.allocator, c.size);
  EXPECT_EQ(-1, c.reset ? rsu_reset_simlock_settings(100)
                        : rsu_get_api_version(100, buff.data(), kBufferLen));
  rsu_cause cause;
  ASSERT_EQ(0, rsu_last_cause(&cause, sizeof(cause)));
  EXPECT_EQ(RSU_CAUSE_NO_MEMORY, cause.kind);
  EXPECT_EQ(c.step, cause.step);
  EXPECT_EQ(c.sent, cause.sent);
  EXPECT_EQ(-1, cause.result);
  EXPECT_EQ(0, cause.sys_errno);
  // The peer is served only when the exchange got that far.
  if (c.step == RSU_STEP_CHECK) {
    EXPECT_EQ(0u, rild().accepted());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sites, NoMemoryCauseTest,
    ::testing::Values(
        NoMemoryCase{"ResetScratch", Allocator::kNewArray, 15, RSU_STEP_CHECK, RSU_SENT_NOTHING,
                     true, 4},
        // The count and the length went before the command's 24 bytes could be had.
        NoMemoryCase{"Command", Allocator::kMalloc, 24, RSU_STEP_SEND, RSU_SENT_PART, false, 4},
        NoMemoryCase{"ReplyBody", Allocator::kMalloc, 5, RSU_STEP_RECEIVE, RSU_SENT_WHOLE, false,
                     4},
        NoMemoryCase{"FirstMapping", Allocator::kMmap, 131072, RSU_STEP_RECEIVE, RSU_SENT_WHOLE,
                     false, 200000},
        NoMemoryCase{"MappingGrowth", Allocator::kMremap, 200001, RSU_STEP_RECEIVE,
                     RSU_SENT_WHOLE, false, 200000}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- What a shared-key exchange leaves in the memory it releases ------------------------------

// 32 key bytes as the modem's hex text, in either case.
constexpr char kKeyText[] = "9f3c81d25e0a4b7cc6e1f02a8d4b3977e5a1c0f8b26d4e9a0137c5fd8e2b6a41";

std::string KeyText(bool upper) {
  std::string text = kKeyText;
  for (char& c : text) c = static_cast<char>(upper ? toupper(c) : tolower(c));
  return text;
}

// One way a reply carrying the key text can end, and the result it gives.
struct KeyReplyPath {
  const char* name;
  int buffer_len;
  int result;
  PeerScript (*script)(const std::string& text);
};

std::string LengthBytes(int32_t length) {
  return std::string(reinterpret_cast<const char*>(&length), sizeof(length));
}

constexpr int kLongTail = 200000;  // digits after the key text, so the body needs a mapping

constexpr KeyReplyPath kKeyReplyPaths[] = {
    {"Decoded", 64, 32, [](const std::string& text) { return PeerScript::Reply(text); }},
    {"BufferTooSmall", 16, -4, [](const std::string& text) { return PeerScript::Reply(text); }},
    {"TextReply", 64, 67, [](const std::string& text) { return PeerScript::Reply(text + ":OK"); }},
    {"ShortBody", 64, -1,
     [](const std::string& text) { return PeerScript::RawThenClose(LengthBytes(100) + text); }},
    {"LongBodyDecoded", (64 + kLongTail) / 2, (64 + kLongTail) / 2,
     [](const std::string& text) { return PeerScript::Reply(text + std::string(kLongTail, '0')); }},
    {"LongBodyShort", 64, -1,
     [](const std::string& text) {
       return PeerScript::RawThenClose(LengthBytes(1 << 30) + text + std::string(kLongTail, '0'));
     }},
};

void PrintTo(const KeyReplyPath& path, std::ostream* os) { *os << path.name; }

class SharedKeyReleaseTest : public ServiceTest,
                             public ::testing::WithParamInterface<std::tuple<KeyReplyPath, bool>> {
};

// Every block that the calling thread allocates and then frees or deletes during the exchange, and
// every range it unmaps, is searched for the key text. The same reply to another request comes
// first, and its body must be found: that shows the search sees the body, which only the shared
// key's exchange wipes.
TEST_P(SharedKeyReleaseTest, NoReleasedBlockHoldsTheKeyText) {
  const KeyReplyPath& path = std::get<0>(GetParam());
  const std::string text = KeyText(std::get<1>(GetParam()));
  for (const int type : {protocol::kTypeGetModemStatus, protocol::kTypeGetSharedKey}) {
    SCOPED_TRACE(OperationOfType(type).name);
    rild().Push(path.script(text));
    GuardedBuffer& buff = Buffer(path.buffer_len, kFill);
    WatchReleases(text);
    const int result = OperationOfType(type).call(100, buff.data(), 0, path.buffer_len);
    StopWatching();

    EXPECT_EQ(path.result, result);
    EXPECT_GT(BlocksReleased(), 0) << "nothing was released during the exchange";
    if (type == protocol::kTypeGetSharedKey) {
      EXPECT_EQ(0, BlocksHoldingSecret())
          << BlocksHoldingSecret() << " released blocks still held the key text";
    } else {
      EXPECT_GT(BlocksHoldingSecret(), 0) << "the search never found the body";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, SharedKeyReleaseTest,
                         ::testing::Combine(::testing::ValuesIn(kKeyReplyPaths), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "UpperCase" : "LowerCase");
                         });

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
  const auto lines = LinesAre(LogCapture::Lines(), {{3, RSU_TAG_SIMLOCK, kApiVersionEntry},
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
