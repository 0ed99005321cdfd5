// The cause beside every result (rsu_simlock_cause.h): one case for each kind, which must produce
// it with its fields; a cause is never stale and belongs to its thread; and a thread's time limit
// ends the lock wait, the connect and the receive within its bound while other threads keep the
// unbounded behaviour.
//
// The binary's own objects reach send() and malloc() through the wrappers below
// (tests/CMakeLists.txt), so a case can fail one chosen send or allocation.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "protocol/causes.h"
#include "protocol/limits.h"
#include "rsu_simlock/rsu_simlock_cause.h"
#include "service_fixture.h"
#include "size_mangling.h"

namespace rsu::test {
namespace {

// The send to fail: the how-manyth send of this thread from now (0: the next), or -1 for none.
thread_local int tSendsBeforeFailure = -1;
// The size of the next malloc of this thread to fail, or 0 for none.
thread_local size_t tFailingMallocSize = 0;

}  // namespace
}  // namespace rsu::test

// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" ssize_t __real_send(int fd, const void* data, size_t size, int flags);
extern "C" ssize_t __wrap_send(int fd, const void* data, size_t size, int flags) {
  if (rsu::test::tSendsBeforeFailure >= 0 && rsu::test::tSendsBeforeFailure-- == 0) {
    errno = EPIPE;
    return -1;
  }
  return __real_send(fd, data, size, flags);
}
extern "C" void* __real_malloc(size_t size);
extern "C" void* __wrap_malloc(size_t size) {
  if (rsu::test::tFailingMallocSize != 0 && size == rsu::test::tFailingMallocSize) {
    rsu::test::tFailingMallocSize = 0;
    return nullptr;
  }
  return __real_malloc(size);
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace rsu::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

rsu_cause LastCause() {
  rsu_cause cause;
  memset(&cause, 0x7F, sizeof(cause));
  EXPECT_EQ(0, rsu_last_cause(&cause, sizeof(cause)));
  return cause;
}

// What a case expects beside its kind; kAny leaves a field unchecked.
constexpr int kAny = INT32_MIN;
struct Expected {
  int result;
  int step;
  int sent = RSU_SENT_NOTHING;
  int sys_errno = 0;
  int modem_code = -1;
  int needed_len = -1;
  int reply_len = -1;
  int received = 0;
  int lock_retries = 0;
  int request_type = protocol::kTypeGetApiVersion;
};

class CauseTest : public ServiceTest {
 public:
  // For the cases, which run outside the fixture's members.
  using ServiceTest::Buffer;
  using ServiceTest::rild;
  using ServiceTest::StopRild;

  // On this thread, whose cause and limit the test reads and sets.
  static int ApiVersion(GuardedBuffer& buff) {
    return rsu_get_api_version(100, buff.data(), buff.length());
  }

 protected:
  void TearDown() override {
    tSendsBeforeFailure = -1;
    tFailingMallocSize = 0;
    rsu_set_thread_timeout_ms(0);
    ServiceTest::TearDown();
  }
};

struct KindCase {
  int kind;
  const char* name;  // the enumerator, as the header spells it
  std::function<int(CauseTest&)> run;
  Expected expected;
};

// gtest names a case by its enumerator; without this it would print the struct's raw bytes, its
// padding among them.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

#define KIND(kind) kind, #kind

std::string Int32Bytes(int32_t value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof(value));
}

// The cases, one per kind but RSU_CAUSE_NONE (and RSU_CAUSE_SETUP_FAILED, which takes a process
// of its own: SetupFailedInAFreshProcess below).
std::vector<KindCase> KindCases() {
  auto reply = [](std::string body, int buffer_len = 64) {
    return [body, buffer_len](CauseTest& t) {
      t.rild().Push(PeerScript::Reply(body));
      return t.ApiVersion(t.Buffer(static_cast<size_t>(buffer_len)));
    };
  };
  auto raw = [](std::string bytes) {
    return [bytes](CauseTest& t) {
      t.rild().Push(PeerScript::RawThenClose(bytes));
      return t.ApiVersion(t.Buffer(64));
    };
  };
  const int step_decode = RSU_STEP_DECODE;
  const int whole = RSU_SENT_WHOLE;
  return {
      {KIND(RSU_CAUSE_DATA), reply("0102"), {2, step_decode, whole, 0, -1, -1, 4, 4}},
      {KIND(RSU_CAUSE_EMPTY_REPLY), reply(""), {0, step_decode, whole, 0, -1, -1, 0, 0}},
      {KIND(RSU_CAUSE_NULL_REPLY), reply("(null)"), {0, step_decode, whole, 0, -1, -1, 6, 6}},
      {KIND(RSU_CAUSE_TEXT_REPLY), reply("OK"), {2, step_decode, whole, 0, -1, -1, 2, 2}},
      {KIND(RSU_CAUSE_MODEM_ERROR_3001), reply("ERROR:3001"),
       {1, step_decode, whole, 0, 3001, -1, 10, 10}},
      {KIND(RSU_CAUSE_MODEM_ERROR_3000), reply("ERROR:3000"),
       {-3, step_decode, whole, 0, 3000, -1, 10, 10}},
      {KIND(RSU_CAUSE_MODEM_ERROR_CODE), reply("ERROR:42"),
       {-5, step_decode, whole, 0, 42, -1, 8, 8}},
      {KIND(RSU_CAUSE_MODEM_ERROR_NO_CODE), reply("ERROR"),
       {-5, step_decode, whole, 0, -1, -1, 5, 5}},
      {KIND(RSU_CAUSE_BUFFER_TOO_SMALL), reply("0102030405", 4),
       {-4, step_decode, whole, 0, -1, 5, 10, 10}},
      {KIND(RSU_CAUSE_UNSUPPORTED_REQUEST),
       [](CauseTest& t) {
         GuardedBuffer& buff = t.Buffer(64);
         return ModemAPI_Send_request(8, buff.data(), buff.length(), 0);
       },
       {-2, RSU_STEP_DISPATCH, RSU_SENT_NOTHING, 0, -1, -1, -1, 0, 0, 0}},
      {KIND(RSU_CAUSE_NULL_BUFFER), [](CauseTest&) { return rsu_get_api_version(100, nullptr, 64); },
       {-4, RSU_STEP_CHECK}},
      {KIND(RSU_CAUSE_BAD_LENGTH),
       [](CauseTest& t) {
         GuardedBuffer& buff = t.Buffer(8);
         return rsu_update_simlock_settings(100, buff.data(), 9, buff.length());
       },
       {-4, RSU_STEP_CHECK, RSU_SENT_NOTHING, 0, -1, -1, -1, 0, 0,
        protocol::kTypeUpdateSimlockSettings}},
      {KIND(RSU_CAUSE_HEADER_OUT_OF_RANGE),
       [](CauseTest& t) {
         GuardedBuffer& buff = t.Buffer(64);
         return rsu_get_api_version(256, buff.data(), 64);
       },
       {-1, RSU_STEP_SEND}},
      {KIND(RSU_CAUSE_PAYLOAD_TOO_LONG),
       [](CauseTest& t) {
         GuardedBuffer& buff = t.Buffer(protocol::kMaxPayloadBytes + 1);
         return rsu_update_simlock_settings(100, buff.data(), buff.length(), buff.length());
       },
       {-1, RSU_STEP_SEND, RSU_SENT_NOTHING, 0, -1, -1, -1, 0, 0,
        protocol::kTypeUpdateSimlockSettings}},
      {KIND(RSU_CAUSE_NO_MEMORY),
       [](CauseTest& t) {
         t.rild().Push(PeerScript::Reply("0102"));
         GuardedBuffer& buff = t.Buffer(64);
         tFailingMallocSize = 5;  // the 4 digits and their terminator
         return rsu_get_api_version(100, buff.data(), buff.length());
       },
       {-1, RSU_STEP_RECEIVE, whole, 0, -1, -1, 4, 0}},
      {KIND(RSU_CAUSE_LOCK_BUSY),
       [](CauseTest& t) {
         // This thread holds the lock: the library's try-locks on it fail as another's would.
         pthread_mutex_lock(&s_mutex_operation);
         const int ret = rsu_get_api_version(100, t.Buffer(64).data(), 64);
         pthread_mutex_unlock(&s_mutex_operation);
         return ret;
       },
       {-1, RSU_STEP_LOCK, RSU_SENT_NOTHING, 0, -1, -1, -1, 0, 100}},
      {KIND(RSU_CAUSE_CONNECT_FAILED),
       [](CauseTest& t) {
         t.StopRild();
         return rsu_get_api_version(100, t.Buffer(64).data(), 64);
       },
       {-1, RSU_STEP_CONNECT, RSU_SENT_NOTHING, ENOENT}},
      {KIND(RSU_CAUSE_SEND_FAILED),
       [](CauseTest& t) {
         tSendsBeforeFailure = 1;  // the count goes, the length fails
         return t.ApiVersion(t.Buffer(64));
       },
       {-1, RSU_STEP_SEND, RSU_SENT_PART, EPIPE}},
      {KIND(RSU_CAUSE_NO_REPLY), raw(""), {-1, RSU_STEP_RECEIVE, whole}},
      {KIND(RSU_CAUSE_LENGTH_CUT_SHORT), raw(std::string("\x04\x00", 2)),
       {-1, RSU_STEP_RECEIVE, whole, 0, -1, -1, -1, 2}},
      {KIND(RSU_CAUSE_BAD_REPLY_LENGTH), raw(Int32Bytes(-5)),
       {-1, RSU_STEP_RECEIVE, whole, 0, -1, -1, -5, 0}},
      {KIND(RSU_CAUSE_REPLY_CUT_SHORT), raw(Int32Bytes(10) + "0102"),
       {-1, RSU_STEP_RECEIVE, whole, 0, -1, -1, 10, 4}},
      {KIND(RSU_CAUSE_DEADLINE),
       [](CauseTest& t) {
         t.rild().Push(PeerScript::Silent());
         rsu_set_thread_timeout_ms(100);
         const int ret = t.ApiVersion(t.Buffer(64));
         t.rild().Release();
         return ret;
       },
       {-1, RSU_STEP_RECEIVE, whole, EAGAIN}},
  };
}

void ExpectFields(const rsu_cause& cause, const Expected& e) {
  EXPECT_EQ(e.result, cause.result);
  EXPECT_EQ(e.step, cause.step);
  EXPECT_EQ(e.request_type, cause.request_type);
  EXPECT_EQ(e.sent, cause.sent);
  if (e.sys_errno != kAny) {
    EXPECT_EQ(e.sys_errno, cause.sys_errno) << strerror(cause.sys_errno);
  }
  EXPECT_EQ(e.modem_code, cause.modem_code);
  EXPECT_EQ(e.needed_len, cause.needed_len);
  EXPECT_EQ(e.reply_len, cause.reply_len);
  EXPECT_EQ(e.received, cause.received);
  EXPECT_EQ(e.lock_retries, cause.lock_retries);
}

TEST(CauseKinds, TheCasesAreTheEnumeration) {
  std::set<int> cases;
  for (const KindCase& c : KindCases()) {
    EXPECT_TRUE(cases.insert(c.kind).second) << c.name << " has two cases";
    ASSERT_NE(nullptr, rsu_cause_name(c.kind)) << c.name;
    EXPECT_STREQ(c.name, rsu_cause_name(c.kind));
    ASSERT_NE(nullptr, rsu_cause_description(c.kind)) << c.name;
    EXPECT_NE('\0', rsu_cause_description(c.kind)[0]);
  }
  cases.insert(RSU_CAUSE_SETUP_FAILED);  // its own test, below
  std::set<int> kinds;
  for (int kind = 0; rsu_cause_name(kind) != nullptr; ++kind) {
    if (kind != RSU_CAUSE_NONE) kinds.insert(kind);
  }
  EXPECT_EQ(kinds, cases);
  EXPECT_STREQ("RSU_CAUSE_NONE", rsu_cause_name(RSU_CAUSE_NONE));
  EXPECT_EQ(RSU_CAUSE_DEADLINE, *kinds.rbegin());
  EXPECT_EQ(nullptr, rsu_cause_name(-1));
  EXPECT_EQ(nullptr, rsu_cause_description(RSU_CAUSE_DEADLINE + 1));
}

class CauseKindTest : public CauseTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(CauseKindTest, ProducedByItsCase) {
  const KindCase& c = GetParam();
  const int ret = c.run(*this);
  const rsu_cause cause = LastCause();
  EXPECT_EQ(c.expected.result, ret);
  EXPECT_EQ(c.kind, cause.kind) << rsu_cause_name(cause.kind);
  ExpectFields(cause, c.expected);
  // The table of kinds, which its readers decide from, says what the library does: the kind's
  // result (a count for data and text) and its usual step.
  const protocol::CauseKind& row = protocol::CauseRow(c.kind);
  EXPECT_EQ(row.step, cause.step) << "the usual step of " << c.name;
  if (row.result == 0) {
    EXPECT_GE(ret, 0) << "a count";
  } else {
    EXPECT_EQ(row.result, ret) << "the result of " << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, CauseKindTest, ::testing::ValuesIn(KindCases()),
                         [](const ::testing::TestParamInfo<KindCase>& info) {
                           return std::string(info.param.name + strlen("RSU_CAUSE_"));
                         });

// The adaptor exists from a process's first call on; only a process of its own can see its
// creation fail.
extern "C" void* RSU_SIZE_MANGLED(__real__Znw, RKSt9nothrow_t)(size_t size, const std::nothrow_t&);
bool gFailAdaptor = false;

}  // namespace
}  // namespace rsu::test

// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" void* RSU_SIZE_MANGLED(__wrap__Znw, RKSt9nothrow_t)(size_t size,
                                                               const std::nothrow_t& tag) {
  if (rsu::test::gFailAdaptor && size == sizeof(RilAdaptor)) return nullptr;
  return rsu::test::RSU_SIZE_MANGLED(__real__Znw, RKSt9nothrow_t)(size, tag);
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace rsu::test {
namespace {

TEST(CauseSetupDeathTest, SetupFailedInAFreshProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        gFailAdaptor = true;
        unsigned char buff[8] = {};  // the exit line shows its first bytes
        const int ret = rsu_get_simlock_version(100, buff, sizeof(buff));
        rsu_cause cause;
        rsu_last_cause(&cause, sizeof(cause));
        const bool ok = ret == -1 && cause.kind == RSU_CAUSE_SETUP_FAILED &&
                        cause.step == RSU_STEP_SETUP && cause.result == -1 &&
                        cause.request_type == protocol::kTypeGetSimlockVersion &&
                        cause.sent == RSU_SENT_NOTHING;
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The rows of the failure table that differ from the ones above only in what the fields say.
TEST_F(CauseTest, ResetConnectionBeforeAnyReplyByte) {
  rild().Push(PeerScript::ResetAfterRequest());
  EXPECT_EQ(-1, ApiVersion(Buffer(64)));
  const rsu_cause cause = LastCause();
  EXPECT_EQ(RSU_CAUSE_NO_REPLY, cause.kind);
  EXPECT_EQ(ECONNRESET, cause.sys_errno) << strerror(cause.sys_errno);
  EXPECT_EQ(RSU_SENT_WHOLE, cause.sent);
  EXPECT_EQ(0, cause.received);
}

TEST_F(CauseTest, FirstSendFailingSentNothing) {
  tSendsBeforeFailure = 0;
  EXPECT_EQ(-1, ApiVersion(Buffer(64)));
  const rsu_cause cause = LastCause();
  EXPECT_EQ(RSU_CAUSE_SEND_FAILED, cause.kind);
  EXPECT_EQ(RSU_SENT_NOTHING, cause.sent);
  EXPECT_EQ(EPIPE, cause.sys_errno);
}

TEST_F(CauseTest, CommandSendFailingSentPart) {
  tSendsBeforeFailure = 2;
  EXPECT_EQ(-1, ApiVersion(Buffer(64)));
  EXPECT_EQ(RSU_SENT_PART, LastCause().sent);
}

TEST_F(CauseTest, CommandAllocationFailingIsNoMemoryAfterPartOfTheFrame) {
  tFailingMallocSize = 24;  // the api version's command
  EXPECT_EQ(-1, ApiVersion(Buffer(64)));
  const rsu_cause cause = LastCause();
  EXPECT_EQ(RSU_CAUSE_NO_MEMORY, cause.kind);
  EXPECT_EQ(RSU_STEP_SEND, cause.step);
  EXPECT_EQ(RSU_SENT_PART, cause.sent);
}

TEST_F(CauseTest, NobodyListeningIsConnectionRefused) {
  StopRild();
  // A socket file with no listener behind it.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  strncpy(addr.sun_path, protocol::kSocketPath, sizeof(addr.sun_path) - 1);
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr))) << strerror(errno);
  EXPECT_EQ(-1, rsu_get_api_version(100, Buffer(64).data(), 64));
  close(fd);
  unlink(protocol::kSocketPath);
  const rsu_cause cause = LastCause();
  EXPECT_EQ(RSU_CAUSE_CONNECT_FAILED, cause.kind);
  EXPECT_EQ(ECONNREFUSED, cause.sys_errno) << strerror(cause.sys_errno);
}

TEST_F(CauseTest, ResetOperationRecordsItsTypeAndTheScratchAreasNeed) {
  rild().Push(PeerScript::Reply(std::string(32, 'A')));
  EXPECT_EQ(-4, rsu_reset_simlock_settings(100));
  const rsu_cause cause = LastCause();
  EXPECT_EQ(RSU_CAUSE_BUFFER_TOO_SMALL, cause.kind);
  EXPECT_EQ(protocol::kTypeResetSimlockSettings, cause.request_type);
  EXPECT_EQ(16, cause.needed_len);
}

TEST_F(CauseTest, DispatcherRecordsItsOperationsCause) {
  rild().Push(PeerScript::Reply("ERROR:3001"));
  GuardedBuffer& buff = Buffer(64);
  EXPECT_EQ(1, ModemAPI_Send_request(MODEM_REQUEST_GET_SIMLOCK_VERSION, buff.data(), 64, 0));
  const rsu_cause cause = LastCause();
  EXPECT_EQ(RSU_CAUSE_MODEM_ERROR_3001, cause.kind);
  EXPECT_EQ(protocol::kTypeGetSimlockVersion, cause.request_type);
}

TEST_F(CauseTest, ErrorWithoutDigitsHasNoCode) {
  for (const char* body : {"ERROR:", "ERROR:x", "ERROR::"}) {
    rild().Push(PeerScript::Reply(body));
    EXPECT_EQ(-5, ApiVersion(Buffer(64))) << body;
    const rsu_cause cause = LastCause();
    EXPECT_EQ(RSU_CAUSE_MODEM_ERROR_NO_CODE, cause.kind) << body;
    EXPECT_EQ(-1, cause.modem_code) << body;
  }
  rild().Push(PeerScript::Reply("ERROR:0"));
  EXPECT_EQ(-5, ApiVersion(Buffer(64)));
  EXPECT_EQ(RSU_CAUSE_MODEM_ERROR_CODE, LastCause().kind);
  EXPECT_EQ(0, LastCause().modem_code);
}

TEST_F(CauseTest, ShorterStructGetsItsOwnFieldsOnly) {
  rild().Push(PeerScript::Reply("0102"));
  ApiVersion(Buffer(64));
  int fields[4] = {-7, -7, -7, -7};
  EXPECT_EQ(0, rsu_last_cause(reinterpret_cast<rsu_cause*>(fields), 2 * sizeof(int)));
  EXPECT_EQ(RSU_CAUSE_DATA, fields[0]);
  EXPECT_EQ(RSU_STEP_DECODE, fields[1]);
  EXPECT_EQ(-7, fields[2]);
  EXPECT_EQ(-1, rsu_last_cause(reinterpret_cast<rsu_cause*>(fields), sizeof(int)));
  EXPECT_EQ(-1, rsu_last_cause(nullptr, sizeof(rsu_cause)));
}

// Never stale: each call starts from a clear cause, whatever the last one left.
TEST_F(CauseTest, ASecondCallClearsTheFirstsFields) {
  rild().Push(PeerScript::Reply("0102030405"));
  EXPECT_EQ(-4, ApiVersion(Buffer(4)));
  EXPECT_EQ(5, LastCause().needed_len);
  rild().Push(PeerScript::Reply("ERROR:42"));
  EXPECT_EQ(-5, ApiVersion(Buffer(64)));
  rsu_cause cause = LastCause();
  EXPECT_EQ(RSU_CAUSE_MODEM_ERROR_CODE, cause.kind);
  EXPECT_EQ(-1, cause.needed_len);
  rild().Push(PeerScript::Reply("0102"));
  EXPECT_EQ(2, ApiVersion(Buffer(64)));
  cause = LastCause();
  EXPECT_EQ(RSU_CAUSE_DATA, cause.kind);
  EXPECT_EQ(-1, cause.modem_code);
  // A refusal before any exchange clears the exchange's fields too.
  EXPECT_EQ(-4, rsu_get_api_version(100, nullptr, 64));
  cause = LastCause();
  EXPECT_EQ(RSU_CAUSE_NULL_BUFFER, cause.kind);
  EXPECT_EQ(RSU_SENT_NOTHING, cause.sent);
  EXPECT_EQ(-1, cause.reply_len);
  EXPECT_EQ(0, cause.received);
}

TEST_F(CauseTest, AnotherThreadsCallsDoNotTouchIt) {
  rild().Push(PeerScript::Reply("ERROR:3001"));
  EXPECT_EQ(1, ApiVersion(Buffer(64)));
  std::thread other([&] {
    rsu_cause fresh;
    ASSERT_EQ(0, rsu_last_cause(&fresh, sizeof(fresh)));
    EXPECT_EQ(RSU_CAUSE_NONE, fresh.kind) << "a new thread starts with no cause";
    EXPECT_EQ(-4, rsu_get_api_version(100, nullptr, 64));
    EXPECT_EQ(-2, ModemAPI_Send_request(0, nullptr, 0, 0));
    EXPECT_EQ(RSU_CAUSE_UNSUPPORTED_REQUEST, LastCause().kind);
  });
  other.join();
  const rsu_cause cause = LastCause();
  EXPECT_EQ(RSU_CAUSE_MODEM_ERROR_3001, cause.kind);
  EXPECT_EQ(3001, cause.modem_code);
}

// Time limits.

TEST(ThreadTimeout, SetAndGetPerThread) {
  EXPECT_EQ(0, rsu_get_thread_timeout_ms());
  EXPECT_EQ(0, rsu_set_thread_timeout_ms(250));
  EXPECT_EQ(-1, rsu_set_thread_timeout_ms(-1));
  EXPECT_EQ(250, rsu_get_thread_timeout_ms());
  std::thread([] { EXPECT_EQ(0, rsu_get_thread_timeout_ms()); }).join();
  EXPECT_EQ(0, rsu_set_thread_timeout_ms(0));
  EXPECT_EQ(0, rsu_get_thread_timeout_ms());
}

constexpr int kLimitMs = 1000;
constexpr auto kLimit = std::chrono::milliseconds(kLimitMs);
// Within 10 % of the limit.
constexpr auto kLimitBound = kLimit * 11 / 10;

class DeadlineTest : public CauseTest {
 protected:
  // Runs the call under this thread's limit and returns how long it took.
  Clock::duration Timed(const std::function<int()>& call, int* result) {
    EXPECT_EQ(0, rsu_set_thread_timeout_ms(kLimitMs));
    const Clock::time_point start = Clock::now();
    *result = call();
    return Clock::now() - start;
  }

  void ExpectWithinTheLimit(Clock::duration took) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    RecordProperty("took_ms", static_cast<int>(ms));
    EXPECT_GE(took, kLimit) << ms << " ms";
    EXPECT_LE(took, kLimitBound) << ms << " ms";
  }

  // The call, under the limit, fails when the limit passes, with the deadline as its cause at
  // this step.
  rsu_cause ExpectDeadlineAt(int step, const std::function<int()>& call) {
    int ret = 0;
    const Clock::duration took = Timed(call, &ret);
    EXPECT_EQ(-1, ret);
    ExpectWithinTheLimit(took);
    const rsu_cause cause = LastCause();
    EXPECT_EQ(RSU_CAUSE_DEADLINE, cause.kind);
    EXPECT_EQ(step, cause.step);
    return cause;
  }

  void ExpectNextCallSucceeds() {
    rild().Push(PeerScript::Reply("0102"));
    GuardedBuffer& buff = Buffer(64);
    EXPECT_EQ(2, rsu_get_api_version(100, buff.data(), 64));
    EXPECT_EQ(RSU_CAUSE_DATA, LastCause().kind);
  }
};

TEST_F(DeadlineTest, SilentDaemonsExchangeEndsAtTheLimit) {
  rild().Push(PeerScript::Silent());
  GuardedBuffer& buff = Buffer(64, 0xEE);
  const rsu_cause cause = ExpectDeadlineAt(RSU_STEP_RECEIVE, [&] { return ApiVersion(buff); });
  EXPECT_EQ(RSU_SENT_WHOLE, cause.sent);
  EXPECT_EQ(std::vector<uint8_t>(64, 0xEE), buff.contents());
  // The connection is closed: the silent daemon sees the client go.
  EXPECT_TRUE(rild().WaitForConnections(1).at(0).client_closed);
  ExpectNextCallSucceeds();
}

TEST_F(DeadlineTest, ConnectToAFullBacklogEndsAtTheLimit) {
  StopRild();
  // A daemon that accepts nobody, its backlog of 0 filled by connections that wait.
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  strncpy(addr.sun_path, protocol::kSocketPath, sizeof(addr.sun_path) - 1);
  ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
  ASSERT_EQ(0, listen(listener, 0));
  std::vector<int> waiting;
  for (;;) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    const int error = errno;
    if (rc != 0) close(fd);
    if (rc != 0) {
      ASSERT_EQ(EAGAIN, error) << strerror(error);
      break;
    }
    waiting.push_back(fd);
    ASSERT_LT(waiting.size(), 8u) << "the backlog does not fill";
  }
  GuardedBuffer& buff = Buffer(64);
  const rsu_cause cause = ExpectDeadlineAt(RSU_STEP_CONNECT, [&] { return ApiVersion(buff); });
  EXPECT_EQ(RSU_SENT_NOTHING, cause.sent);
  for (int fd : waiting) close(fd);
  close(listener);
  unlink(protocol::kSocketPath);

  FakeRild restarted;
  restarted.Push(PeerScript::Reply("0102"));
  EXPECT_EQ(2, rsu_get_api_version(100, buff.data(), 64));
  EXPECT_EQ(RSU_CAUSE_DATA, LastCause().kind);
  restarted.WaitForConnections(1);
}

TEST_F(DeadlineTest, WaitForALockAnotherThreadHoldsEndsAtTheLimit) {
  // The holder has no limit: it waits for its silent daemon as long as that takes.
  rild().Push(PeerScript::HeldReply("0A0B"));
  GuardedBuffer& holder_buff = Buffer(64);
  std::atomic<bool> holder_done{false};
  std::future<int> holder = std::async(std::launch::async, [&] {
    const int ret = rsu_get_api_version(100, holder_buff.data(), 64);
    holder_done = true;
    return ret;
  });
  rild().WaitForAccepted(1);

  GuardedBuffer& buff = Buffer(64);
  const rsu_cause cause =
      ExpectDeadlineAt(RSU_STEP_LOCK, [&] { return rsu_get_api_version(100, buff.data(), 64); });
  // At most one retry per 50 ms of the limit (no sleep goes past it), and at least one: how many
  // fit depends on how fast the machine logs between sleeps (valgrind on a busy machine: 17 of 20).
  EXPECT_LE(cause.lock_retries, kLimitMs / 50);
  EXPECT_GE(cause.lock_retries, 1);
  const std::vector<LogLine> mine = WithTag(OfThread(LogCapture::Lines(), gettid()), RSU_TAG_SIMLOCK);
  // The cut-short wait wrote the specified lines, then the lock-failed one and the library's own
  // line that names the limit.
  ASSERT_GE(mine.size(), 5u);
  EXPECT_EQ("s_mutex_operation lock failed !!!", mine[mine.size() - 4].text);
  EXPECT_EQ(StringPrintf("executeRequest: time limit of %d ms passed at lock", kLimitMs),
            mine[mine.size() - 3].text);
  EXPECT_EQ(ANDROID_LOG_ERROR, mine[mine.size() - 3].priority);
  EXPECT_EQ("executeRequest: ret: -1", mine[mine.size() - 2].text);
  EXPECT_EQ(StringPrintf("s_mutex_operation lock unsuccessful: %d", cause.lock_retries),
            mine[mine.size() - 5].text);

  // The other thread keeps the unbounded behaviour: still in its exchange, then its reply.
  EXPECT_FALSE(holder_done.load());
  rild().Release();
  EXPECT_EQ(2, holder.get());
  ExpectNextCallSucceeds();
}

TEST_F(DeadlineTest, ALimitLongerThanTheCallChangesNothing) {
  rild().Push(PeerScript::Reply("0102"));
  int ret = 0;
  Timed([&] { return ApiVersion(Buffer(64)); }, &ret);
  EXPECT_EQ(2, ret);
  EXPECT_EQ(RSU_CAUSE_DATA, LastCause().kind);
}

}  // namespace
}  // namespace rsu::test
