// A thread's time limit (rsu_set_thread_timeout_ms), step by step: a limit that passes between two
// steps stops the call before the next one reaches the daemon; a stall at any step ends at the
// limit with what had arrived kept; signals neither end a call early nor keep it past its limit;
// the limit and the cause of one call are its own thread's, whatever another thread does with the
// socket facade meanwhile (run under ThreadSanitizer by the tsan presets).
//
// The binary's own objects reach socket() through the wrapper below (tests/CMakeLists.txt), so a
// case can fail the socket of one chosen thread.
#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "protocol/limits.h"
#include "rsu_simlock/rsu_simlock_cause.h"
#include "service_fixture.h"

namespace rsu::test {
namespace {

// The socket() of this thread fails with EMFILE while set.
thread_local bool tFailSocket = false;

}  // namespace
}  // namespace rsu::test

// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" int __real_socket(int domain, int type, int protocol);
extern "C" int __wrap_socket(int domain, int type, int protocol) {
  if (rsu::test::tFailSocket) {
    errno = EMFILE;
    return -1;
  }
  return __real_socket(domain, type, protocol);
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

pid_t ThisTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

std::string DeadlineLine(int limit_ms, const char* step) {
  return StringPrintf("executeRequest: time limit of %d ms passed at %s", limit_ms, step);
}

// The texts this thread wrote under the library's tags, from the first that starts with `from`
// to the exchange's result line; a descriptor number in "[disconnect] N" and "arg count: 1 to N"
// reads "fd".
std::vector<std::string> TextsFrom(const std::string& from) {
  std::vector<std::string> out;
  bool started = false;
  for (const LogLine& line : OfThread(LogCapture::Lines(), ThisTid())) {
    if (!protocol::IsLibraryTag(line.tag)) continue;
    if (!started && line.text.rfind(from, 0) != 0) continue;
    started = true;
    std::string text = line.text;
    for (const char* prefix : {"[disconnect] ", "[sendRequest]-1 arg count: 1 to "}) {
      if (text.rfind(prefix, 0) == 0) text = std::string(prefix) + "fd";
    }
    out.push_back(text);
    if (text.rfind("executeRequest: ret: ", 0) == 0) break;
  }
  return out;
}

bool WroteConnectLine() {
  for (const LogLine& line : OfThread(LogCapture::Lines(), ThisTid())) {
    if (line.text == "connect...") return true;
  }
  return false;
}

long Millis(Clock::duration d) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

class DeadlineStepTest : public ServiceTest {
 protected:
  void TearDown() override {
    LogCapture::SetHook(nullptr);
    rsu_set_thread_timeout_ms(0);
    tFailSocket = false;
    ServiceTest::TearDown();
  }

  // Runs rsu_get_api_version on this thread under a limit of `limit_ms`; returns its result and
  // sets *took.
  static int ApiVersionUnder(int limit_ms, GuardedBuffer& buff, Clock::duration* took) {
    EXPECT_EQ(0, rsu_set_thread_timeout_ms(limit_ms));
    const Clock::time_point start = Clock::now();
    const int ret = rsu_get_api_version(100, buff.data(), buff.length());
    *took = Clock::now() - start;
    EXPECT_EQ(0, rsu_set_thread_timeout_ms(0));
    // For the record of how close to its limit a call ends (--gtest_output=json), not asserted.
    RecordProperty("limit_ms", limit_ms);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(*took).count();
    RecordProperty("took_us", static_cast<int>(micros));
    return ret;
  }

  // From now on, the first line of this thread that starts with `prefix` keeps the thread in its
  // log call for `stall`.
  static void StallAfter(const std::string& prefix, Clock::duration stall) {
    const pid_t tid = ThisTid();
    auto done = std::make_shared<std::atomic<bool>>(false);
    LogCapture::SetHook([=](const LogLine& line) {
      if (line.tid != tid || line.text.rfind(prefix, 0) != 0 || done->exchange(true)) return;
      std::this_thread::sleep_for(stall);
    });
  }
};

// A limit that passes between two steps: the next step is not taken. Nothing more reaches the
// daemon than before the limit passed, and the frame cut short gets the close a failed send gets.
struct StopCase {
  const char* name;
  const char* stall_after;  // the line after which the limit passes
  int step;
  int sent;
  size_t connections;              // that the daemon saw
  std::string received;            // bytes the daemon got
  std::vector<std::string> lines;  // this thread's, from the stall line on
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

constexpr int kStopLimitMs = 150;
const std::string kFrame = RequestFrame(Command(0, 100, 7));
const std::vector<std::string> kExitLines = {"s_mutex_operation unlock Successful: 0",
                                             "executeRequest: ret: -1"};

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The lines of a send that a passed limit stopped: `failed`, the close of the cut frame, and the
// exchange's.
std::vector<std::string> StoppedSend(const std::string& stall, const std::string& failed) {
  return Join({stall, failed, "[sendRequest] disconnect for send failed", "disconnect...",
               "[disconnect] fd", "sendRequest failed !!!", DeadlineLine(kStopLimitMs, "send"),
               "disconnect...", "disconnect: not connected"},
              kExitLines);
}

const StopCase kStopCases[] = {
    {"BeforeTheConnect", "s_mutex_operation lock Successful", RSU_STEP_CONNECT, RSU_SENT_NOTHING, 0,
     "",
     Join({"s_mutex_operation lock Successful", DeadlineLine(kStopLimitMs, "connect"),
           "disconnect...", "disconnect: not connected"},
          kExitLines)},
    {"BeforeTheFirstSend", "[sendRequest]-1 arg count: 1 to ", RSU_STEP_SEND, RSU_SENT_NOTHING, 1,
     "", StoppedSend("[sendRequest]-1 arg count: 1 to fd", "[sendRequest] send arg count failed")},
    {"BeforeTheLength", "[sendRequest]-2. command length: ", RSU_STEP_SEND, RSU_SENT_PART, 1,
     kFrame.substr(0, 4),
     StoppedSend("[sendRequest]-2. command length: 24",
                 "[sendRequest] send command length failed")},
    {"BeforeTheCommand", "[sendRequest]-3 send command: ", RSU_STEP_SEND, RSU_SENT_PART, 1,
     kFrame.substr(0, 8),
     Join({"[sendRequest]-3 send command: ***", "[sendRequest] send command failed",
           "[sendRequest] free command", "[sendRequest] disconnect for send failed",
           "disconnect...", "[disconnect] fd", "sendRequest failed !!!",
           DeadlineLine(kStopLimitMs, "send"), "disconnect...", "disconnect: not connected"},
          kExitLines)},
};

class PassedLimitTest : public DeadlineStepTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(PassedLimitTest, StopsTheCallBeforeTheNextStep) {
  const StopCase& c = GetParam();
  StallAfter(c.stall_after, std::chrono::milliseconds(kStopLimitMs) + 30ms);
  Clock::duration took;
  EXPECT_EQ(-1, ApiVersionUnder(kStopLimitMs, Buffer(64), &took));
  const rsu_cause cause = LastCause();
  EXPECT_EQ(RSU_CAUSE_DEADLINE, cause.kind) << rsu_cause_name(cause.kind);
  EXPECT_EQ(c.step, cause.step);
  EXPECT_EQ(c.sent, cause.sent);
  EXPECT_EQ(0, cause.sys_errno) << "no system call failed: the limit stopped the call";
  EXPECT_EQ(c.step != RSU_STEP_CONNECT, WroteConnectLine()) << "a connect line, and no connect";

  EXPECT_EQ(c.lines, TextsFrom(c.stall_after)) << Describe(LogCapture::Lines());
  const auto records = rild().WaitForConnections(c.connections);
  ASSERT_EQ(c.connections, records.size());
  if (c.connections > 0) {
    EXPECT_EQ(c.received, records[0].received);
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, PassedLimitTest, ::testing::ValuesIn(kStopCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A daemon that stops part-way: the receive ends at the limit, and the bytes that came are
// counted, not dropped.
struct StallCase {
  const char* name;
  std::string sent_by_daemon;  // before it goes silent
  int reply_len;
  int received;
  const char* recv_line;
  const char* result_line;  // recv_data's last: what the length field holds
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

const StallCase kStallCases[] = {
    {"Silent", "", -1, 0, "recv_data: recv data length error, ret=-1, error=11",
     "[recv_data] ret=-1, recv_length=0."},
    // The two bytes that came are the length's low ones: 4.
    {"AfterTwoLengthBytes", ReplyFrame("0102").substr(0, 2), -1, 2,
     "recv_data: recv data length error, ret=2, error=11", "[recv_data] ret=-1, recv_length=4."},
    {"AfterTheLengthAndTwoBodyBytes", ReplyFrame("0102").substr(0, 6), 4, 2,
     "recv_data: recv data length error, ret=2, error=11", "[recv_data] ret=-1, recv_length=4."},
};

class StalledReplyTest : public DeadlineStepTest,
                         public ::testing::WithParamInterface<StallCase> {};

constexpr int kStallLimitMs = 300;

TEST_P(StalledReplyTest, EndsAtTheLimitWithWhatCame) {
  const StallCase& c = GetParam();
  PeerScript script = PeerScript::Silent();
  if (!c.sent_by_daemon.empty()) {
    script = PeerScript{};
    script.pieces = {c.sent_by_daemon};
  }
  rild().Push(script);
  GuardedBuffer& buff = Buffer(64, 0xEE);
  Clock::duration took;
  EXPECT_EQ(-1, ApiVersionUnder(kStallLimitMs, buff, &took));
  EXPECT_GE(took, std::chrono::milliseconds(kStallLimitMs)) << Millis(took) << " ms";
  EXPECT_LT(took, std::chrono::milliseconds(kStallLimitMs) + 200ms) << Millis(took) << " ms";
  const rsu_cause cause = LastCause();
  EXPECT_EQ(RSU_CAUSE_DEADLINE, cause.kind) << rsu_cause_name(cause.kind);
  EXPECT_EQ(RSU_STEP_RECEIVE, cause.step);
  EXPECT_EQ(RSU_SENT_WHOLE, cause.sent);
  EXPECT_EQ(EAGAIN, cause.sys_errno);
  EXPECT_EQ(c.reply_len, cause.reply_len);
  EXPECT_EQ(c.received, cause.received);
  EXPECT_EQ(std::vector<uint8_t>(64, 0xEE), buff.contents());
  const std::vector<std::string> lines = TextsFrom(c.recv_line);
  ASSERT_GE(lines.size(), 3u) << Describe(LogCapture::Lines());
  EXPECT_EQ(c.result_line, lines[1]);
  EXPECT_EQ(DeadlineLine(kStallLimitMs, "receive"), lines[2]);
  EXPECT_TRUE(rild().WaitForConnections(1).at(0).client_closed);
}

INSTANTIATE_TEST_SUITE_P(Replies, StalledReplyTest, ::testing::ValuesIn(kStallCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Signals sent to one thread every 1 to 3 ms, by a thread of their own, until stopped.
class SignalStorm {
 public:
  SignalStorm(pthread_t target, bool restart) {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    action.sa_flags = restart ? SA_RESTART : 0;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, &old_);
    thread_ = std::thread([this, target] {
      std::minstd_rand random(7);
      std::unique_lock<std::mutex> lock(mutex_);
      while (!stop_) {
        pthread_kill(target, SIGUSR1);
        ++sent_;
        stopped_.wait_for(lock, std::chrono::milliseconds(1 + random() % 3));
      }
    });
  }
  ~SignalStorm() {
    Stop();
    sigaction(SIGUSR1, &old_, nullptr);
  }
  SignalStorm(const SignalStorm&) = delete;
  SignalStorm& operator=(const SignalStorm&) = delete;

  // Returns the number of signals sent.
  int Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    stopped_.notify_all();
    if (thread_.joinable()) thread_.join();
    return sent_;
  }

 private:
  struct sigaction old_ {};
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
  int sent_ = 0;
  std::thread thread_;
};

TEST_F(DeadlineStepTest, SignalStormWithoutRestartEndsAtTheLimit) {
  rild().Push(PeerScript::Silent());
  constexpr int kLimitMs = 500;
  Clock::duration took;
  int ret = 0;
  {
    SignalStorm storm(pthread_self(), /*restart=*/false);
    ret = ApiVersionUnder(kLimitMs, Buffer(64), &took);
    EXPECT_GT(storm.Stop(), 10);
  }
  EXPECT_EQ(-1, ret);
  EXPECT_GE(took, std::chrono::milliseconds(kLimitMs)) << Millis(took) << " ms";
  EXPECT_LT(took, std::chrono::milliseconds(kLimitMs) + 200ms) << Millis(took) << " ms";
  const rsu_cause cause = LastCause();
  EXPECT_EQ(RSU_CAUSE_DEADLINE, cause.kind) << rsu_cause_name(cause.kind);
  EXPECT_EQ(RSU_STEP_RECEIVE, cause.step);
  EXPECT_EQ(EAGAIN, cause.sys_errno) << "a signal is not the failure";
}

TEST_F(DeadlineStepTest, SignalStormUnderRestartLeavesTheCallItsReply) {
  rild().Push(PeerScript::HeldReply("0102"));
  std::thread release([this] {
    rild().WaitForAccepted(1);
    std::this_thread::sleep_for(100ms);
    rild().Release();
  });
  Clock::duration took;
  int ret = 0;
  {
    SignalStorm storm(pthread_self(), /*restart=*/true);
    ret = ApiVersionUnder(5000, Buffer(64), &took);
    EXPECT_GT(storm.Stop(), 10);
  }
  release.join();
  EXPECT_EQ(2, ret);
  EXPECT_EQ(RSU_CAUSE_DATA, LastCause().kind) << rsu_cause_name(LastCause().kind);
}

// A listener on rild-oem that accepts nobody, its backlog of 0 filled by connections that wait.
class FullBacklog {
 public:
  FullBacklog() {
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    addr_.sun_family = AF_UNIX;
    strncpy(addr_.sun_path, protocol::kSocketPath, sizeof(addr_.sun_path) - 1);
    ok_ = bind(listener_, Address(), sizeof(addr_)) == 0 && listen(listener_, 0) == 0;
    while (ok_) {
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (connect(fd, Address(), sizeof(addr_)) != 0) {
        ok_ = errno == EAGAIN;
        close(fd);
        break;
      }
      waiting_.push_back(fd);
      if (waiting_.size() > 8) ok_ = false;
    }
  }
  ~FullBacklog() {
    for (int fd : waiting_) close(fd);
    close(listener_);
    unlink(protocol::kSocketPath);
  }
  FullBacklog(const FullBacklog&) = delete;
  FullBacklog& operator=(const FullBacklog&) = delete;
  bool ok() const { return ok_; }

 private:
  const sockaddr* Address() const { return reinterpret_cast<const sockaddr*>(&addr_); }
  int listener_ = -1;
  sockaddr_un addr_{};
  std::vector<int> waiting_;
  bool ok_ = false;
};

TEST_F(DeadlineStepTest, SignalsDuringAWaitingConnectResumeItUntilTheLimit) {
  StopRild();
  constexpr int kLimitMs = 1000;
  Clock::duration took;
  int ret = 0;
  {
    FullBacklog backlog;
    ASSERT_TRUE(backlog.ok()) << "the backlog does not fill";
    SignalStorm storm(pthread_self(), /*restart=*/false);
    ret = ApiVersionUnder(kLimitMs, Buffer(64), &took);
    EXPECT_GT(storm.Stop(), 10);
  }
  EXPECT_EQ(-1, ret);
  EXPECT_GE(took, std::chrono::milliseconds(kLimitMs)) << Millis(took) << " ms";
  EXPECT_LT(took, std::chrono::milliseconds(kLimitMs) + 200ms) << Millis(took) << " ms";
  const rsu_cause cause = LastCause();
  EXPECT_EQ(RSU_CAUSE_DEADLINE, cause.kind) << rsu_cause_name(cause.kind);
  EXPECT_EQ(RSU_STEP_CONNECT, cause.step);
  EXPECT_EQ(RSU_SENT_NOTHING, cause.sent);
  // One attempt, as the log shows it: one connect line, one failure.
  const std::vector<std::string> lines = TextsFrom("connect...");
  EXPECT_EQ((std::vector<std::string>{
                "connect...", "Fail to connect to socket rild-oem. return code: -1",
                "connectTarget failed!", DeadlineLine(kLimitMs, "connect"), "disconnect...",
                "disconnect: not connected", "s_mutex_operation unlock Successful: 0",
                "executeRequest: ret: -1"}),
            lines);
}

// A limit shorter than the socket time-out's share (under 20 ms) against a full backlog: the time
// left is never turned into a time-out of 0, which the kernel reads as none. Should the call wait
// for ever, the backlog is let go after a generous bound and the test fails.
TEST_F(DeadlineStepTest, AShortLimitAgainstAFullBacklogIsNeverWaitedOutForEver) {
  StopRild();
  for (const int limit_ms : {1, 15}) {
    SCOPED_TRACE(limit_ms);
    std::unique_ptr<FullBacklog> backlog = std::make_unique<FullBacklog>();
    ASSERT_TRUE(backlog->ok()) << "the backlog does not fill";
    rsu_cause cause{};
    std::future<int> call = std::async(std::launch::async, [&] {
      Clock::duration took;
      const int ret = ApiVersionUnder(limit_ms, Buffer(64), &took);
      rsu_last_cause(&cause, sizeof(cause));
      return ret;
    });
    const bool returned = call.wait_for(5s) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the connect waited past its limit";
    if (!returned) backlog.reset();  // its connect then fails, and the call returns
    EXPECT_EQ(-1, call.get());
    EXPECT_EQ(RSU_CAUSE_DEADLINE, cause.kind) << rsu_cause_name(cause.kind);
    EXPECT_EQ(RSU_STEP_CONNECT, cause.step);
  }
}

// Holds s_mutex_operation on a thread of its own, as another exchange would, until released.
class LockHolder {
 public:
  LockHolder() {
    thread_ = std::thread([this] {
      pthread_mutex_lock(&s_mutex_operation);
      std::unique_lock<std::mutex> lock(mutex_);
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return release_; });
      pthread_mutex_unlock(&s_mutex_operation);
    });
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return held_; });
  }
  ~LockHolder() { Release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // Returns once the lock is free again.
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      release_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool release_ = false;
  std::thread thread_;
};

TEST_F(DeadlineStepTest, ALimitShorterThanOneRetryEndsWithIt) {
  constexpr int kLimitMs = 10;
  LockHolder holder;
  // When each of this thread's lines was written: the sleep lies between a retry's line and the
  // try-lock after it (a slow machine may log past the limit first, and then no sleep is made).
  const pid_t tid = ThisTid();
  std::mutex mutex;
  std::vector<std::pair<std::string, Clock::time_point>> written;
  LogCapture::SetHook([&](const LogLine& line) {
    if (line.tid != tid) return;
    std::lock_guard<std::mutex> lock(mutex);
    written.emplace_back(line.text, Clock::now());
  });
  Clock::duration took;
  EXPECT_EQ(-1, ApiVersionUnder(kLimitMs, Buffer(64), &took));
  LogCapture::SetHook(nullptr);
  holder.Release();
  const rsu_cause cause = LastCause();
  EXPECT_EQ(RSU_CAUSE_DEADLINE, cause.kind) << rsu_cause_name(cause.kind);
  EXPECT_EQ(RSU_STEP_LOCK, cause.step);
  EXPECT_LE(cause.lock_retries, 1) << "at most one sleep, cut to the limit";
  // The sleep is cut to the limit: not one whole 50 ms retry past it. After the retry's line
  // comes the next try-lock, or, where the limit passed before the sleep (a slow machine, or
  // valgrind), the lock's failure at once.
  for (size_t i = 0; i + 1 < written.size(); ++i) {
    if (written[i].first != "s_mutex_operation lock unsuccessful: 0") continue;
    const std::string& next = written[i + 1].first;
    EXPECT_TRUE(next == "try lock returns 16" || next == "s_mutex_operation lock failed !!!")
        << next;
    const Clock::duration slept = written[i + 1].second - written[i].second;
    EXPECT_LT(slept, 40ms) << Millis(slept) << " ms";
  }
  const std::vector<std::string> lines = TextsFrom("s_mutex_operation lock failed !!!");
  EXPECT_EQ((std::vector<std::string>{"s_mutex_operation lock failed !!!",
                                      DeadlineLine(kLimitMs, "lock"), "executeRequest: ret: -1"}),
            lines);
}

TEST_F(DeadlineStepTest, TheLockHandedOverDuringTheLastCappedSleepIsNotUsedToSend) {
  constexpr int kLimitMs = 100;
  const pid_t tid = ThisTid();
  LockHolder holder;
  // Released by the caller's own thread, from its log call, right after the retry line of the
  // sleep that the limit caps (the first one that starts with less than a whole retry left and
  // more than a little): its try-lock after that sleep takes the lock, with the limit passed.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kLimitMs);
  bool released = false;
  LogCapture::SetHook([&](const LogLine& line) {
    if (line.tid != tid || released) return;
    if (line.text.rfind("s_mutex_operation lock unsuccessful: ", 0) != 0) return;
    const Clock::duration left = deadline - Clock::now();
    if (left >= 50ms || left < 5ms) return;
    released = true;
    holder.Release();
  });
  Clock::duration took;
  EXPECT_EQ(-1, ApiVersionUnder(kLimitMs, Buffer(64), &took));
  LogCapture::SetHook(nullptr);
  ASSERT_TRUE(released) << "no retry began within the last 50 ms of the limit";
  const rsu_cause cause = LastCause();
  EXPECT_EQ(RSU_CAUSE_DEADLINE, cause.kind) << rsu_cause_name(cause.kind);
  EXPECT_EQ(RSU_STEP_CONNECT, cause.step) << Describe(LogCapture::Lines());
  EXPECT_EQ(RSU_SENT_NOTHING, cause.sent);
  EXPECT_GE(cause.lock_retries, 1);
  EXPECT_FALSE(WroteConnectLine());
  EXPECT_EQ((std::vector<std::string>{
                "try lock returns 0", "s_mutex_operation lock Successful",
                DeadlineLine(kLimitMs, "connect"), "disconnect...", "disconnect: not connected",
                "s_mutex_operation unlock Successful: 0", "executeRequest: ret: -1"}),
            TextsFrom("try lock returns 0"));
  EXPECT_EQ(0u, rild().accepted());
}

// `expired` belongs to one call: the next, without a limit, fails for its own reason.
TEST_F(DeadlineStepTest, AFailureWithoutALimitAfterADeadlineIsItsOwn) {
  rild().Push(PeerScript::Silent());
  Clock::duration took;
  EXPECT_EQ(-1, ApiVersionUnder(300, Buffer(64), &took));
  EXPECT_EQ(RSU_CAUSE_DEADLINE, LastCause().kind);
  rild().WaitForConnections(1);
  StopRild();
  LogCapture::Clear();
  EXPECT_EQ(-1, rsu_get_api_version(100, Buffer(64).data(), 64));
  const rsu_cause cause = LastCause();
  EXPECT_EQ(RSU_CAUSE_CONNECT_FAILED, cause.kind) << rsu_cause_name(cause.kind);
  EXPECT_EQ(ENOENT, cause.sys_errno) << strerror(cause.sys_errno);
  for (const LogLine& line : LogCapture::Lines()) {
    EXPECT_EQ(std::string::npos, line.text.find("time limit")) << line.text;
  }
}

// Thread B, with no limit, calls the socket facade while thread A's exchange, under a limit, waits
// for its reply. B's connect fails at its socket (so the adaptor's descriptor fields, which the
// facade leaves to a host that serialises its calls, are not written), and it must reach neither
// A's limit nor A's cause.
TEST_F(DeadlineStepTest, AnotherThreadsFacadeCallLeavesTheExchangesStateAlone) {
  rild().Push(PeerScript::HeldReply("0102"));
  std::thread other([this] {
    rild().WaitForAccepted(1);
    LogCapture::WaitFor(
        [](const LogLine& line) { return line.text.rfind("[sendRequest] free command", 0) == 0; });
    tFailSocket = true;
    EXPECT_EQ(-1, connectTarget());
    rsu_cause own;
    ASSERT_EQ(0, rsu_last_cause(&own, sizeof(own)));
    EXPECT_EQ(RSU_CAUSE_NONE, own.kind) << "the facade records nothing";
    rild().Release();
  });
  Clock::duration took;
  EXPECT_EQ(2, ApiVersionUnder(4000, Buffer(64), &took));
  other.join();
  const rsu_cause cause = LastCause();
  EXPECT_EQ(RSU_CAUSE_DATA, cause.kind) << rsu_cause_name(cause.kind);
  EXPECT_EQ(RSU_STEP_DECODE, cause.step);
  EXPECT_EQ(0, cause.sys_errno) << "another thread's failure: " << strerror(cause.sys_errno);
}

}  // namespace
}  // namespace rsu::test
