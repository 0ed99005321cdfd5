// A host that forks while its other threads use the library: the child has only the forking
// thread, so no lock may stay held there by a thread it does not have, and an exchange that was
// running at the fork must not leave its lock or its connection to the child. Each child runs a
// list of checks and exits with the number of the first that failed; a watchdog kills a child
// that does not exit, so a hang fails the test within a bound.
#include <android-base/scopeguard.h>
#include <android-base/threads.h>
#include <android/log.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service_fixture.h"

namespace rsu::test {
namespace {

// A child's call takes milliseconds, under valgrind and qemu too; only a hang comes near this.
constexpr auto kChildBound = std::chrono::seconds(20);

struct ChildCheck {
  const char* what;
  std::function<bool()> holds;
};

// Forks; the child runs `checks` in order and reports on a pipe the number of the first that
// failed (1 on), or 0. (Not by its exit status: valgrind makes that its own.) The parent runs
// `in_parent` at once, then waits for the child, killing it after kChildBound. Returns what went
// wrong in the child, or "" when every check held.
std::string InForkedChild(
    const std::vector<ChildCheck>& checks, const std::function<void()>& in_parent = [] {}) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return std::string("pipe2 failed: ") + strerror(errno);
  const pid_t child = fork();
  if (child == 0) {
    // The child's lines are not looked at; this keeps it off the log capture's lock too.
    __android_log_set_minimum_priority(ANDROID_LOG_SILENT);
    uint8_t failed = 0;
    for (size_t i = 0; failed == 0 && i < checks.size(); ++i) {
      if (!checks[i].holds()) failed = static_cast<uint8_t>(i + 1);
    }
    (void)!write(report[1], &failed, 1);
    _exit(0);
  }
  close(report[1]);
  if (child < 0) {
    close(report[0]);
    return std::string("fork failed: ") + strerror(errno);
  }
  in_parent();

  std::mutex mutex;
  std::condition_variable changed;
  bool exited = false;
  bool killed = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (!changed.wait_for(lock, kChildBound, [&] { return exited; })) {
      killed = true;
      kill(child, SIGKILL);
    }
  });
  int status = 0;
  const pid_t waited = TEMP_FAILURE_RETRY(waitpid(child, &status, 0));
  {
    std::lock_guard<std::mutex> lock(mutex);
    exited = true;
  }
  changed.notify_all();
  watchdog.join();
  uint8_t failed = 0;
  const ssize_t reported = TEMP_FAILURE_RETRY(read(report[0], &failed, 1));
  close(report[0]);

  if (waited != child) return std::string("waitpid failed: ") + strerror(errno);
  if (killed) return "the child hung: killed after " + std::to_string(kChildBound.count()) + " s";
  if (reported != 1) return "the child ended without a report, status " + std::to_string(status);
  if (failed == 0) return "";
  if (failed > checks.size()) return "a report of check " + std::to_string(failed);
  return std::string("in the child, not so: ") + checks[failed - 1].what;
}

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// What a call of the child against the fake daemon must give: the daemon's reply 0102.
ChildCheck CallGetsReply() {
  return {"rsu_get_api_version gets the reply 0102 at once", [] {
            unsigned char buff[64] = {};
            return rsu_get_api_version(100, buff, sizeof(buff)) == 2 && buff[0] == 0x01 &&
                   buff[1] == 0x02;
          }};
}

// The scheduler's state of a thread of this process ('R', 'S', 'D', ...), from /proc.
char ThreadState(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t end_of_name = line.rfind(") ");
  return end_of_name == std::string::npos ? '?' : line[end_of_name + 2];
}

// Set by a fork handler of the test's own, which runs before the library's handlers in the
// forking thread (prepare handlers run in the reverse order of registration).
std::atomic<bool> gForkStarted{false};
void NoteForkStarted() { gForkStarted = true; }

class ForkTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // The library registers its handlers at first use; the test's own come after them.
    ASSERT_EQ(-1, getClientFd());
    static const int registered = pthread_atfork(NoteForkStarted, nullptr, nullptr);
    ASSERT_EQ(0, registered);
    gForkStarted = false;
  }
};

// Another thread holds sMutex when the host forks. The holder lets go only once the forking
// thread is blocked after the fork began (the library's handler waits for sMutex there) or once
// the fork is over: without the handler, the child gets sMutex locked by a thread it does not
// have, and its first call waits for ever.
TEST_F(ForkTest, ChildForkedWhileAnotherThreadHoldsTheAdaptorMutex) {
  rild().Push(PeerScript::Reply("0102"));
  const pid_t forker = android::base::GetThreadId();
  std::atomic<bool> forked{false};
  std::promise<void> held;
  std::thread holder([&] {
    RilAdaptor::sMutex.lock();
    held.set_value();
    while (!forked && !(gForkStarted && ThreadState(forker) == 'S')) std::this_thread::yield();
    RilAdaptor::sMutex.unlock();
  });
  held.get_future().wait();

  const std::string child = InForkedChild({CallGetsReply()}, [&] { forked = true; });
  forked = true;  // also when there was no fork
  holder.join();
  EXPECT_TRUE(gForkStarted);
  ASSERT_EQ("", child);
  EXPECT_EQ(RequestFrame(Command(0, 100, 7)), rild().WaitForConnections(1)[0].received);
}

// The case as a host meets it: two threads take sMutex over and over (getClientFd) while the
// host forks; every child's call completes. Now and then they yield, or under valgrind, which
// runs one thread at a time and hands its lock on unfairly, the fork could wait seconds for
// sMutex; and they stop once the fork is over, so that the child's exchange does not wait behind
// them for the daemon's thread.
TEST_F(ForkTest, ChildrenForkedWhileTwoThreadsCallTheFacade) {
  constexpr size_t kForks = 10;
  rild().SetDefault(PeerScript::Reply("0102"));
  std::string child;
  size_t forks = 0;
  while (child.empty() && forks < kForks) {
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 2; ++i) {
      callers.emplace_back([&] {
        ++started;
        for (unsigned calls = 1; !stop; ++calls) {
          EXPECT_EQ(-1, getClientFd());
          if (calls % 256 == 0) std::this_thread::yield();
        }
      });
    }
    while (started < 2) std::this_thread::yield();
    child = InForkedChild({CallGetsReply()}, [&] {
      stop = true;
      for (auto& caller : callers) caller.join();
    });
    ++forks;
  }
  ASSERT_EQ("", child) << "fork " << forks << " of " << kForks;
  EXPECT_EQ(kForks, rild().WaitForConnections(kForks).size());
}

// The host forks while another thread's exchange waits for its reply, holding the exchange lock
// and its connection. In the child that thread does not exist: the lock is free and the
// connection forgotten, its copy closed. The daemon serves one connection at a time, so it
// answers the child once it has answered the parent's exchange, which the parent lets go on
// right after the fork; what the child inherited was fixed at the fork.
TEST_F(ForkTest, ChildForkedDuringAnExchangeGetsTheLockAndNotTheConnection) {
  rild().Push(PeerScript::HeldReply("C0DE"));
  rild().Push(PeerScript::Reply("0102"));
  GuardedBuffer& buff = Buffer(16, 0xEE);
  std::future<int> exchange = std::async(
      std::launch::async, [&] { return rsu_get_modem_status(100, buff.data(), buff.length()); });
  // Whatever fails below, the exchange gets its reply before the future waits for it.
  auto release = android::base::make_scope_guard([&] { rild().Release(); });
  ASSERT_TRUE(LogCapture::WaitFor([](const LogLine& line) {
    return line.text == "[sendRequest] free command";
  })) << "no command was sent";
  const int fd = getClientFd();
  ASSERT_GE(fd, 0);

  const std::string child =
      InForkedChild({{"the adaptor is not connected", [] { return getClientFd() == -1; }},
                     {"the exchange's descriptor is closed", [fd] { return !IsOpen(fd); }},
                     CallGetsReply()},
                    [&] { rild().Release(); });

  // The parent's exchange went on as if there had been no fork.
  EXPECT_EQ(2, exchange.get());
  EXPECT_EQ(0xC0, buff.contents()[0]);
  EXPECT_EQ(0xDE, buff.contents()[1]);
  ASSERT_EQ("", child);
  const auto records = rild().WaitForConnections(2);
  EXPECT_EQ(RequestFrame(Command(0, 100, 5)), records[0].received);
  EXPECT_EQ(RequestFrame(Command(0, 100, 7)), records[1].received);
}

// A connection the host opened through the socket facade, outside any exchange, is the host's:
// the child keeps it and can use it.
TEST_F(ForkTest, FacadeConnectionOutsideAnExchangeSurvivesInTheChild) {
  PeerScript record_all;
  record_all.start = PeerScript::Start::kAtOnce;
  rild().Push(record_all);
  ASSERT_EQ(0, connectTarget());
  const int fd = getClientFd();
  ASSERT_GE(fd, 0);

  EXPECT_EQ("", InForkedChild({{"the adaptor holds the same connection",
                                [fd] { return getClientFd() == fd && IsOpen(fd); }},
                               {"the connection carries the child's bytes",
                                [fd] { return send(fd, "child", 5, MSG_NOSIGNAL) == 5; }}}));

  EXPECT_EQ(fd, getClientFd()) << "the parent's adaptor changed";
  disconnectTarget();
  const auto records = rild().WaitForConnections(1);
  EXPECT_EQ("child", records[0].received);
}

}  // namespace
}  // namespace rsu::test
