// RilAdaptor and the socket facade: creation on first use, setUp and shutDown, the connect and
// disconnect steps in every state, and descriptor 0. First-use cases run in a fresh process (a
// death test of the "threadsafe" style re-executes this binary), since the adaptor is created
// once per process and never destroyed.
#include <android-base/stringprintf.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "adaptor_fixture.h"
#include "expect_lines.h"
#include "fake_rild.h"
#include "log_capture.h"
#include "protocol/limits.h"
#include "protocol/log_lines.h"
#include "rsu_simlock/rsu_simlock.h"

namespace rsu::test {
namespace {

using android::base::StringPrintf;

const std::string kTag = RSU_TAG_ADAPTOR;
using rsu::protocol::kSocketPath;

std::vector<ExpectedLine> FailedConnectLines() {
  return {{4, kTag, "connect..."},
          {6, kTag, "Fail to connect to socket rild-oem. return code: -1"}};
}

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// ---- First use, in a fresh process -----------------------------------------------------------

// Ends the fresh process: exit code 0 when there are no problems, else 1 with them on stderr
// (which the death test shows on failure).
[[noreturn]] void Finish(const std::string& problems) {
  fputs(problems.c_str(), stderr);
  fflush(stderr);
  exit(problems.empty() ? 0 : 1);
}

class FreshProcessDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

struct FirstCallCase {
  const char* name;
  int (*call)();
  int result;
  std::vector<ExpectedLine> lines;
};

// Failure messages name the case rather than dump its bytes.
void PrintTo(const FirstCallCase& c, std::ostream* os) { *os << c.name; }

[[noreturn]] void FirstCallInFreshProcess(const FirstCallCase& c) {
  std::string problems;
  if (RilAdaptor::sInstance != nullptr) problems += "the adaptor existed before the first call\n";
  LogCapture::Clear();
  const int result = c.call();
  if (result != c.result) problems += StringPrintf("result %d, expected %d\n", result, c.result);
  const auto lines = LinesAre(LogCapture::Lines(), c.lines);
  if (!lines) problems += std::string(lines.message()) + "\n";
  RilAdaptor* created = RilAdaptor::sInstance;
  if (created == nullptr) {
    problems += "the first call created no adaptor\n";
  } else {
    if (RilAdaptor::getInstance() != created) problems += "getInstance() gave another adaptor\n";
    if (created->getClientFd() != -1) problems += "the new adaptor is connected\n";
  }
  Finish(problems);
}

class FirstCallTest : public FreshProcessDeathTest,
                      public ::testing::WithParamInterface<FirstCallCase> {};

TEST_P(FirstCallTest, CreatesTheAdaptor) {
  EXPECT_EXIT(FirstCallInFreshProcess(GetParam()), ::testing::ExitedWithCode(0), "");
}

// Nobody listens on rild-oem in the fresh process, so the connecting calls fail.
INSTANTIATE_TEST_SUITE_P(
    Table, FirstCallTest,
    ::testing::Values(
        FirstCallCase{"GetClientFd", [] { return getClientFd(); }, -1, {}},
        FirstCallCase{
            "GetInstance", [] { return RilAdaptor::getInstance() != nullptr ? 0 : -1; }, 0, {}},
        FirstCallCase{"SetUp", [] { return setUp(0); }, 0, {{4, kTag, "setUp 0 ..."}}},
        FirstCallCase{"DisconnectTarget",
                      [] {
                        disconnectTarget();
                        return 0;
                      },
                      0, NotConnectedDisconnectLines()},
        FirstCallCase{"ConnectTarget", [] { return connectTarget(); }, -1, FailedConnectLines()},
        FirstCallCase{"SendRequest",
                      [] { return sendRequest(0, 100, 7, nullptr, 0); },
                      -1,
                      {{4, kTag, "[sendRequest]: slotId: 0, reqType = 7, dataSize = 0"},
                       {4, kTag, "connect..."},
                       {6, kTag, "Fail to connect to socket rild-oem. return code: -1"},
                       {6, kTag, "[sendRequest] not connected!"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Threads whose first calls coincide all get the one adaptor.
[[noreturn]] void ConcurrentFirstCalls() {
  constexpr int kThreads = 8;
  std::string problems;
  if (RilAdaptor::sInstance != nullptr) problems += "the adaptor existed before the first call\n";
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<RilAdaptor*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ++ready;
      while (!go.load()) std::this_thread::yield();  // a start line, to make the calls meet
      switch (i % 4) {
        case 0:
          seen[i] = RilAdaptor::getInstance();
          return;
        case 1:
          getClientFd();
          break;
        case 2:
          setUp(i);
          break;
        default:
          disconnectTarget();
          break;
      }
      seen[i] = RilAdaptor::getInstance();
    });
  }
  while (ready.load() < kThreads) std::this_thread::yield();
  go = true;
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) {
    if (seen[i] == nullptr || seen[i] != RilAdaptor::sInstance) {
      problems +=
          StringPrintf("thread %d got %p, the adaptor is %p\n", i, static_cast<void*>(seen[i]),
                       static_cast<void*>(RilAdaptor::sInstance));
    }
  }
  Finish(problems);
}

TEST_F(FreshProcessDeathTest, ConcurrentFirstCallsShareOneAdaptor) {
  // A few fresh processes, for more chances that the first calls really overlap.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EXIT(ConcurrentFirstCalls(), ::testing::ExitedWithCode(0), "");
  }
}

// ---- The facade and the members on the process adaptor ---------------------------------------

using AdaptorTest = AdaptorSocketTest;

TEST_F(AdaptorTest, SetUpLogsItsArgumentAndOpensNothing) {
  RilAdaptor* const adaptor = RilAdaptor::getInstance();
  ASSERT_NE(nullptr, adaptor);
  for (const int arg : {7, 0, -1, INT_MIN}) {
    SCOPED_TRACE(arg);
    LogCapture::Clear();
    EXPECT_EQ(0, setUp(arg));
    EXPECT_TRUE(adaptor->setUp(arg));
    const std::string text = StringPrintf("setUp %d ...", arg);
    EXPECT_TRUE(LinesAre(LogCapture::Lines(), {{4, kTag, text}, {4, kTag, text}}));
    EXPECT_EQ(adaptor, RilAdaptor::getInstance()) << "setUp made a second adaptor";
    EXPECT_EQ(adaptor, RilAdaptor::sInstance);
    EXPECT_EQ(-1, getClientFd());
  }
}

TEST_F(AdaptorTest, ShutDownLogsAndKeepsTheConnection) {
  StartRild();
  ASSERT_EQ(0, connectTarget());
  const int fd = getClientFd();
  LogCapture::Clear();
  RilAdaptor::getInstance()->shutDown(3);
  RilAdaptor::getInstance()->shutDown(-2);
  EXPECT_TRUE(
      LinesAre(LogCapture::Lines(), {{4, kTag, "shutDown 3 ..."}, {4, kTag, "shutDown -2 ..."}}));
  EXPECT_EQ(fd, getClientFd());
  EXPECT_TRUE(IsOpen(fd));
}

TEST_F(AdaptorTest, GetClientFdReadsTheFieldWithoutALine) {
  StartRild();
  EXPECT_EQ(-1, getClientFd());
  ASSERT_EQ(0, connectTarget());
  LogCapture::Clear();
  const int fd = getClientFd();
  EXPECT_GE(fd, 0);
  EXPECT_EQ(fd, RilAdaptor::getInstance()->getClientFd());
  EXPECT_TRUE(LogCapture::Lines().empty()) << Describe(LogCapture::Lines());
}

struct NobodyListeningCase {
  const char* name;
  bool stale_socket_file;  // a socket file whose listener has gone, rather than no file at all
};

void PrintTo(const NobodyListeningCase& c, std::ostream* os) { *os << c.name; }

class ConnectNobodyListeningTest : public AdaptorSocketTest,
                                   public ::testing::WithParamInterface<NobodyListeningCase> {
 protected:
  void TearDown() override {
    unlink(kSocketPath);
    AdaptorSocketTest::TearDown();
  }
};

TEST_P(ConnectNobodyListeningTest, FailsAndStaysNotConnected) {
  if (GetParam().stale_socket_file) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, kSocketPath, sizeof(addr.sun_path) - 1);
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr))) << strerror(errno);
    close(fd);
  }
  EXPECT_EQ(-1, connectTarget());
  EXPECT_FALSE(RilAdaptor::getInstance()->connect());
  std::vector<ExpectedLine> lines = FailedConnectLines();
  Append(&lines, FailedConnectLines());
  EXPECT_TRUE(LinesAre(LogCapture::Lines(), lines));
  EXPECT_EQ(-1, getClientFd());
}

INSTANTIATE_TEST_SUITE_P(Table, ConnectNobodyListeningTest,
                         ::testing::Values(NobodyListeningCase{"NoSocketFile", false},
                                           NobodyListeningCase{"StaleSocketFile", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AdaptorTest, FailedConnectWhileConnectedKeepsTheOldConnection) {
  StartRild();
  ASSERT_EQ(0, connectTarget());
  const int fd = getClientFd();
  StopRild();
  LogCapture::Clear();
  EXPECT_EQ(-1, connectTarget());
  EXPECT_TRUE(LinesAre(LogCapture::Lines(), FailedConnectLines()));
  EXPECT_EQ(fd, getClientFd());
  EXPECT_TRUE(IsOpen(fd));
  LogCapture::Clear();
  disconnectTarget();
  EXPECT_TRUE(LinesAre(LogCapture::Lines(), DisconnectLines(fd)));
}

// A second connect replaces the held descriptor in both fields without closing the first: the
// raw bytes of sendResponse (sent on mSocketFd) reach the second peer, and the disconnect closes
// only the second descriptor.
TEST_F(AdaptorTest, ConnectTwiceHoldsTheSecondAndLeavesTheFirstOpen) {
  FakeRild& rild = StartRild();
  // The first peer closes at once, so the fake goes on to accept the second connection.
  rild.Push(PeerScript::CloseAtOnce());
  ASSERT_EQ(0, connectTarget());
  const int first = getClientFd();
  LogCapture::Clear();
  ASSERT_TRUE(RilAdaptor::getInstance()->connect());
  const int second = getClientFd();
  EXPECT_NE(first, second);
  EXPECT_TRUE(LinesAre(LogCapture::Lines(), ConnectLines(second)));

  LogCapture::Clear();
  RilAdaptor::getInstance()->sendResponse("ping", 4);
  EXPECT_TRUE(LinesAre(LogCapture::Lines(), {{4, kTag, "RilAdaptor::sendResponse: sendLen = 4"}}));

  LogCapture::Clear();
  disconnectTarget();
  EXPECT_TRUE(LinesAre(LogCapture::Lines(), DisconnectLines(second)));
  EXPECT_EQ(-1, getClientFd());
  const auto records = rild.WaitForConnections(2);
  ASSERT_EQ(2u, records.size());
  EXPECT_EQ("", records[0].received);
  EXPECT_EQ("ping", records[1].received);
  EXPECT_TRUE(records[1].client_closed);
  // Nothing opens descriptors any more (the fake has closed its ends), so the numbers are ours.
  EXPECT_TRUE(IsOpen(first)) << "the first connection must stay open";
  EXPECT_FALSE(IsOpen(second)) << "the disconnect must close the second connection";
  close(first);
}

// Every way in makes the connection close-on-exec, so that no child the host execs holds it.
TEST_F(AdaptorTest, ConnectionIsCloseOnExec) {
  const std::pair<const char*, bool (*)()> ways[] = {
      {"connectTarget", [] { return connectTarget() == 0; }},
      {"RilAdaptor::connect", [] { return RilAdaptor::getInstance()->connect(); }},
      {"sendRequest", [] { return sendRequest(0, 100, 7, nullptr, 0) == 0; }},
  };
  StartRild();
  for (const auto& [name, connect] : ways) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(connect());
    const int flags = fcntl(getClientFd(), F_GETFD);
    EXPECT_NE(-1, flags);
    EXPECT_NE(0, flags & FD_CLOEXEC);
    disconnectTarget();
  }
}

struct DisconnectWay {
  const char* name;
  bool (*disconnect)();  // the member's result, or true for the facade, which has none
  bool member;
};

TEST_F(AdaptorTest, DisconnectConnectedThenNotConnected) {
  const DisconnectWay ways[] = {
      {"disconnectTarget",
       [] {
         disconnectTarget();
         return true;
       },
       false},
      {"RilAdaptor::disconnect", [] { return RilAdaptor::getInstance()->disconnect(); }, true},
  };
  FakeRild& rild = StartRild();
  size_t connections = 0;
  for (const DisconnectWay& way : ways) {
    SCOPED_TRACE(way.name);
    ASSERT_EQ(0, connectTarget());
    const int fd = getClientFd();
    LogCapture::Clear();
    EXPECT_TRUE(way.disconnect());
    EXPECT_TRUE(LinesAre(LogCapture::Lines(), DisconnectLines(fd)));
    EXPECT_EQ(-1, getClientFd());
    EXPECT_TRUE(rild.WaitForConnections(++connections).back().client_closed);

    // A second disconnect finds nothing to close.
    LogCapture::Clear();
    const bool result = way.disconnect();
    if (way.member) {
      EXPECT_FALSE(result);
    }
    EXPECT_TRUE(LinesAre(LogCapture::Lines(), NotConnectedDisconnectLines()));
    EXPECT_EQ(-1, getClientFd());
  }
}

// A close that fails (the descriptor was closed behind the adaptor's back) still leaves the
// adaptor not connected.
TEST_F(AdaptorTest, FailedCloseStillDisconnects) {
  FakeRild& rild = StartRild();
  ASSERT_EQ(0, connectTarget());
  const int fd = getClientFd();
  ASSERT_EQ(0, close(fd));
  rild.WaitForConnections(1);  // nothing else opens a descriptor from here on
  LogCapture::Clear();
  disconnectTarget();
  EXPECT_TRUE(LinesAre(LogCapture::Lines(), DisconnectLines(fd)));
  EXPECT_EQ(-1, getClientFd());
}

// Puts the test process's standard input back, whatever the test did with descriptor 0.
class StdinGuard {
 public:
  StdinGuard() {
    was_closed_ = !IsOpen(0);
    if (was_closed_) was_closed_ = open("/dev/null", O_RDONLY | O_CLOEXEC) == 0;
    saved_ = fcntl(0, F_DUPFD_CLOEXEC, 3);
  }
  ~StdinGuard() {
    if (saved_ >= 0) {
      dup2(saved_, 0);
      close(saved_);
    }
    if (was_closed_) close(0);
  }
  bool ok() const { return saved_ >= 0; }

 private:
  bool was_closed_ = false;
  int saved_ = -1;
};

// Only -1 means not connected: a connection on descriptor 0 is used and closed like any other.
TEST_F(AdaptorTest, DescriptorZeroCountsAsConnected) {
  StdinGuard stdin_guard;  // restored after the fixture's checks below
  ASSERT_TRUE(stdin_guard.ok());
  // The fake opens its descriptors while 0 is still taken.
  FakeRild& rild = StartRild();
  ASSERT_EQ(0, close(0));
  ASSERT_EQ(0, connectTarget());
  ASSERT_EQ(0, getClientFd());
  EXPECT_TRUE(LinesAre(LogCapture::Lines(), ConnectLines(0)));

  LogCapture::Clear();
  EXPECT_EQ(0, sendRequest(0, 100, 7, nullptr, 0));
  EXPECT_TRUE(LinesAre(LogCapture::Lines(),
                       {{4, kTag, "[sendRequest]: slotId: 0, reqType = 7, dataSize = 0"},
                        {4, kTag, "[sendRequest]-1 arg count: 1 to 0"},
                        {4, kTag, "[sendRequest]-2. command length: 24"},
                        {3, kTag, "[sendRequest]-3 send command: ***"},
                        {4, kTag, "[sendRequest] free command"}}));

  LogCapture::Clear();
  disconnectTarget();
  EXPECT_TRUE(LinesAre(LogCapture::Lines(), DisconnectLines(0)));
  EXPECT_EQ(-1, getClientFd());
  const auto records = rild.WaitForConnections(1);
  EXPECT_EQ(1u, rild.accepted()) << "descriptor 0 must not look unconnected";
  EXPECT_TRUE(records[0].client_closed);
  EXPECT_EQ(24u + 8u, records[0].received.size());
  EXPECT_FALSE(IsOpen(0)) << "the disconnect must close descriptor 0";
}

}  // namespace
}  // namespace rsu::test
