// The library inside a host process that its peer and the platform treat badly: replies one byte
// at a time, a peer that closes part-way through the reply or before reading the command (with
// the default SIGPIPE action, so a send that raised it would end this process), a signal without
// SA_RESTART every millisecond, descriptors numbered above 1024, a silent peer while a second
// caller waits, and many callers against a slow peer. After every case the service fixture checks
// that no descriptor was added, the lock is free, the adaptor is disconnected and nothing was
// written past the caller's buffer; that the process is alive is the test's own end.
#include <android-base/scopeguard.h>
#include <android-base/strings.h>
#include <android-base/threads.h>
#include <android-base/unique_fd.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "protocol/limits.h"
#include "service_fixture.h"

namespace rsu::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr uint8_t kFill = 0xEE;
// The whole bounded wait for the lock: 100 sleeps of 50 ms between 101 try-locks.
constexpr auto kLockWait =
    protocol::kLockRetries * std::chrono::microseconds(protocol::kLockRetryMicros);

class FaultInjectionTest : public ServiceTest {
 protected:
  void SetUp() override {
    // The default action ends the process: a send that raised SIGPIPE would end the test too.
    old_sigpipe_ = signal(SIGPIPE, SIG_DFL);
    ServiceTest::SetUp();
  }
  void TearDown() override {
    ServiceTest::TearDown();
    signal(SIGPIPE, old_sigpipe_);
  }

  // The buffer as it must be after a reply that wrote `bytes` at its start (or nothing).
  static std::vector<uint8_t> Expected(const GuardedBuffer& buffer,
                                       const std::vector<uint8_t>& bytes = {}) {
    std::vector<uint8_t> out(static_cast<size_t>(buffer.length()), kFill);
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
  }

 private:
  sighandler_t old_sigpipe_ = SIG_DFL;
};

bool AnyLine(const std::vector<LogLine>& lines, const std::function<bool(const LogLine&)>& match) {
  for (const auto& line : lines) {
    if (match(line)) return true;
  }
  return false;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

size_t CountLines(const std::vector<LogLine>& lines, const std::string& prefix) {
  size_t count = 0;
  for (const auto& line : lines) count += StartsWith(line.text, prefix) ? 1 : 0;
  return count;
}

// Blocks until the library has sent a whole command (it waits for the reply from then on).
::testing::AssertionResult WaitForCommandSent() {
  if (LogCapture::WaitFor(
          [](const LogLine& line) { return line.text == "[sendRequest] free command"; })) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "no command was sent";
}

// Sends SIGALRM every millisecond to the threads that joined it. Its handler is installed without
// SA_RESTART, so every blocking call they are in fails with EINTR.
class SignalStorm {
 public:
  SignalStorm() {
    struct sigaction action = {};
    action.sa_handler = [](int) { handled_.fetch_add(1, std::memory_order_relaxed); };
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGALRM, &action, &old_action_);
    thread_ = std::thread(&SignalStorm::Run, this);
  }
  ~SignalStorm() {
    stop_ = true;
    thread_.join();
    sigaction(SIGALRM, &old_action_, nullptr);
  }

  // The calling thread is signalled until it leaves (which it must do before it ends).
  void Join() {
    std::lock_guard<std::mutex> lock(mutex_);
    targets_.insert(pthread_self());
  }
  void Leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    targets_.erase(pthread_self());
  }
  // Runs `action` on the storm's thread once `count` more signals have been handled.
  void AfterHandled(size_t count, std::function<void()> action) {
    std::lock_guard<std::mutex> lock(mutex_);
    action_at_ = handled() + count;
    action_ = std::move(action);
  }

  static size_t handled() { return handled_.load(); }

 private:
  void Run() {
    while (!stop_) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (pthread_t target : targets_) pthread_kill(target, SIGALRM);
        if (action_ && handled() >= action_at_) {
          action_();
          action_ = nullptr;
        }
      }
      std::this_thread::sleep_for(1ms);  // the storm's period, not a wait for anything
    }
  }

  static inline std::atomic<size_t> handled_{0};
  struct sigaction old_action_ = {};
  std::mutex mutex_;
  std::set<pthread_t> targets_;
  std::function<void()> action_;
  size_t action_at_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct ReplyCase {
  const char* name;
  std::string body;
  int buffer_len;
  int expected;
  std::vector<uint8_t> bytes;  // what the buffer begins with afterwards
};

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

std::vector<uint8_t> RepeatBytes(const std::vector<uint8_t>& bytes, int times) {
  std::vector<uint8_t> out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

const std::vector<ReplyCase>& ReplyCases() {
  static const std::vector<ReplyCase> kCases = {
      {"hex", "0102A0ff", 16, 4, {0x01, 0x02, 0xA0, 0xFF}},
      {"hex filling the buffer", Repeat("0123456789ABCDEF", 10), 80, 80,
       RepeatBytes({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, 10)},
      {"hex too long", "0102030405", 4, -4, {0x05, 0x00, 0x00, 0x00}},
      {"error 3000", "ERROR:3000", 16, -3, {}},
      {"error 3001", "ERROR:3001", 16, 1, {}},
      {"other error", "ERROR:42", 16, -5, {}},
      {"(null)", "(null)", 16, 0, {}},
      {"text", "OK", 16, 2, {}},
      {"empty", "", 16, 0, {}},
  };
  return kCases;
}

TEST_F(FaultInjectionTest, ReplyArrivesOneByteAtATime) {
  const auto ops = BufferOperations();
  size_t n = 0;
  for (const auto& c : ReplyCases()) {
    const Operation& op = ops[n++ % ops.size()];
    SCOPED_TRACE(std::string(c.name) + " through " + op.name);
    rild().Push(PeerScript::ReplyInPieces(c.body, 1));
    GuardedBuffer& buffer = Buffer(static_cast<size_t>(c.buffer_len), kFill);
    EXPECT_EQ(c.expected, op.call(100, buffer.data(), 0, buffer.length()));
    EXPECT_EQ(Expected(buffer, c.bytes), buffer.contents());
  }
  for (const auto& record : rild().WaitForConnections(ReplyCases().size())) {
    EXPECT_TRUE(record.client_closed);
  }
  EXPECT_FALSE(AnyLine(LogCapture::Lines(), [](const LogLine& line) {
    return StartsWith(line.text, "recv_data: recv data length error");
  })) << "a piece was taken for the end of the reply";
}

TEST_F(FaultInjectionTest, PeerClosesPartWayThroughTheReply) {
  const std::string frame = ReplyFrame("0102030405");  // announces 10 body bytes
  struct Cut {
    size_t bytes;        // bytes of the frame sent before the close
    int shown_received;  // the count in the length-error line
    int recv_length;     // in the closing line: what arrived of the length, or the announced one
  };
  const std::vector<Cut> cuts = {{0, 0, 0},  {2, 2, 10}, {4, 0, 10},
                                 {5, 1, 10}, {9, 5, 10}, {13, 9, 10}};
  const auto ops = Operations();
  for (size_t i = 0; i < cuts.size(); ++i) {
    const Cut& cut = cuts[i];
    const Operation& op = ops[i % ops.size()];
    SCOPED_TRACE("closing after " + std::to_string(cut.bytes) + " bytes, " + op.name);
    LogCapture::Clear();
    rild().Push(PeerScript::RawThenClose(frame.substr(0, cut.bytes)));
    GuardedBuffer& buffer = Buffer(16, kFill);
    EXPECT_EQ(-1, op.call(100, buffer.data(), 0, buffer.length()));
    EXPECT_EQ(Expected(buffer), buffer.contents());
    const auto lines = LogCapture::Lines();
    EXPECT_EQ(1u, CountLines(lines, StringPrintf("recv_data: recv data length error, ret=%d,",
                                                 cut.shown_received)))
        << Describe(lines);
    EXPECT_EQ(
        1u, CountLines(lines, StringPrintf("[recv_data] ret=-1, recv_length=%d.", cut.recv_length)))
        << Describe(lines);
    rild().WaitForConnections(i + 1);
  }
}

TEST_F(FaultInjectionTest, PeerClosesBeforeReadingTheCommand) {
  // The client may find the close on one of its sends or on the receive: either way -1.
  constexpr int kRounds = 3;
  size_t connections = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (const auto& op : Operations()) {
      SCOPED_TRACE(op.name);
      rild().Push(PeerScript::CloseAtOnce());
      GuardedBuffer& buffer = Buffer(16, kFill);
      EXPECT_EQ(-1, op.call(100, buffer.data(), 0, buffer.length()));
      EXPECT_EQ(Expected(buffer), buffer.contents());
      rild().WaitForConnections(++connections);
    }
  }
  const auto lines = LogCapture::Lines();
  EXPECT_EQ(kRounds * Operations().size(),
            CountLines(lines, "sendRequest failed !!!") +
                CountLines(lines, "recv_data: recv data length error"))
      << Describe(lines);
}

TEST_F(FaultInjectionTest, SendAfterThePeerHasClosed) {
  // The peer is gone before the first byte goes out: the send fails (EPIPE) instead of raising
  // SIGPIPE, and the adaptor disconnects.
  rild().Push(PeerScript::CloseAtOnce());
  ASSERT_EQ(0, connectTarget());
  rild().WaitForConnections(1);
  LogCapture::Clear();
  EXPECT_EQ(-1, sendRequest(0, 100, 7, nullptr, 0));
  EXPECT_EQ(-1, getClientFd());
  const auto lines = LogCapture::Lines();
  EXPECT_EQ(1u, CountLines(lines, "[sendRequest] send arg count failed")) << Describe(lines);
  EXPECT_EQ(1u, CountLines(lines, "[sendRequest] disconnect for send failed")) << Describe(lines);
}

TEST_F(FaultInjectionTest, SignalsEveryMillisecondDuringExchanges) {
  SignalStorm storm;
  storm.Join();
  auto leave = android::base::make_scope_guard([&] { storm.Leave(); });
  const size_t before = SignalStorm::handled();

  // Replies in one-byte pieces: every receive may be interrupted, before or after data.
  const auto ops = BufferOperations();
  const std::string body = Repeat("0A1B2C3D", 8);
  const std::vector<uint8_t> bytes = RepeatBytes({0x0A, 0x1B, 0x2C, 0x3D}, 8);
  for (const auto& op : ops) {
    SCOPED_TRACE(op.name);
    rild().Push(PeerScript::ReplyInPieces(body, 1));
    GuardedBuffer& buffer = Buffer(64, kFill);
    EXPECT_EQ(32, op.call(100, buffer.data(), 0, buffer.length()));
    EXPECT_EQ(Expected(buffer, bytes), buffer.contents());
  }

  // A reply held back until 50 signals have hit the caller while it waits in its receive.
  rild().Push(PeerScript::HeldReply("C0DE"));
  std::thread releaser([&] {
    if (WaitForCommandSent()) storm.AfterHandled(50, [&] { rild().Release(); });
  });
  GuardedBuffer& held = Buffer(16, kFill);
  EXPECT_EQ(2, rsu_get_api_version(100, held.data(), held.length()));
  releaser.join();
  EXPECT_EQ(Expected(held, {0xC0, 0xDE}), held.contents());

  EXPECT_GE(SignalStorm::handled() - before, 50u);
  const auto lines = LogCapture::Lines();
  EXPECT_FALSE(AnyLine(lines,
                       [](const LogLine& line) {
                         return line.priority == 6 && !StartsWith(line.text, "[disconnect]");
                       }))
      << "an interrupted call was taken for a failure:\n"
      << Describe(lines);
}

TEST_F(FaultInjectionTest, SignalsEveryMillisecondDuringTheWaitForTheLock) {
  SignalStorm storm;
  rild().Push(PeerScript::HeldReply("0C0D"));
  GuardedBuffer& held = Buffer(16, kFill);
  int holder_result = 0;
  std::thread holder([&] {
    storm.Join();
    holder_result = rsu_get_modem_config(100, held.data(), held.length());
    storm.Leave();
  });
  auto finish = android::base::make_scope_guard([&] {
    rild().Release();
    holder.join();
  });
  ASSERT_TRUE(WaitForCommandSent());

  storm.Join();
  const size_t before = SignalStorm::handled();
  GuardedBuffer& waiting = Buffer(16, kFill);
  const auto start = Clock::now();
  EXPECT_EQ(-1, rsu_get_sim_slots(100, waiting.data(), waiting.length()));
  const auto waited = Clock::now() - start;
  storm.Leave();

  // Interrupted sleeps are slept to their end: the wait keeps its length.
  EXPECT_GE(waited, kLockWait);
  EXPECT_GE(SignalStorm::handled() - before, 10u);
  const auto mine = OfThread(LogCapture::Lines(), android::base::GetThreadId());
  EXPECT_EQ(protocol::kLockRetries + 1, CountLines(mine, "try lock returns "));
  EXPECT_EQ(1u, CountLines(mine, StringPrintf("s_mutex_operation lock unsuccessful: %u",
                                              protocol::kLockRetries)));
  EXPECT_EQ(1u, CountLines(mine, "s_mutex_operation lock failed !!!"));
  EXPECT_EQ(1u, rild().accepted()) << "the waiting caller connected";
  EXPECT_EQ(Expected(waiting), waiting.contents());

  finish.Disable();
  rild().Release();
  holder.join();
  EXPECT_EQ(2, holder_result);
  EXPECT_EQ(Expected(held, {0x0C, 0x0D}), held.contents());
}

TEST_F(FaultInjectionTest, DescriptorsNumberedAbove1024) {
  // Every descriptor up to 1024 is taken, so the library's connection (and the fake's end of it)
  // gets a number above FD_SETSIZE: select() could not watch it, poll() and blocking calls can.
  constexpr int kHighest = 1024;
  rlimit old_limit;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &old_limit));
  rlimit limit = old_limit;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < 2 * kHighest) {
    limit.rlim_cur = 2 * kHighest;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < limit.rlim_cur) {
      limit.rlim_max = limit.rlim_cur;  // allowed to root only
    }
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      GTEST_SKIP() << "cannot raise RLIMIT_NOFILE to " << limit.rlim_cur << ": " << strerror(errno);
    }
  }
  std::vector<int> fillers;
  auto restore = android::base::make_scope_guard([&] {
    for (int fd : fillers) close(fd);
    setrlimit(RLIMIT_NOFILE, &old_limit);
  });
  android::base::unique_fd null_fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_GE(null_fd.get(), 0);
  for (;;) {
    const int fd = fcntl(null_fd.get(), F_DUPFD_CLOEXEC, 0);
    ASSERT_GE(fd, 0) << strerror(errno);
    if (fd > kHighest) {
      close(fd);
      break;
    }
    fillers.push_back(fd);
  }

  size_t n = 0;
  for (const auto& op : Operations()) {
    SCOPED_TRACE(op.name);
    LogCapture::Clear();
    rild().Push(n % 2 == 0 ? PeerScript::Reply("0102") : PeerScript::ReplyInPieces("0102", 1));
    GuardedBuffer& buffer = Buffer(16, kFill);
    EXPECT_EQ(2, op.call(100, buffer.data(), 0, buffer.length()));
    EXPECT_GT(ConnectedFd(LogCapture::Lines()), kHighest);
    rild().WaitForConnections(++n);
  }
}

struct SilentCase {
  const char* name;
  PeerScript script;
  int holder_result;  // once the peer lets go
  std::vector<uint8_t> holder_bytes;
};

// By name, not as the bytes of the struct (padding included) when gtest lists the tests.
void PrintTo(const SilentCase& c, std::ostream* os) { *os << c.name; }

class SilentPeerTest : public FaultInjectionTest,
                       public ::testing::WithParamInterface<SilentCase> {};

TEST_P(SilentPeerTest, SecondCallerGivesUpAndTheHolderIsUndisturbed) {
  const SilentCase& c = GetParam();
  rild().Push(c.script);
  GuardedBuffer& held = Buffer(16, kFill);
  std::atomic<bool> holder_done{false};
  int holder_result = 0;
  std::thread holder([&] {
    holder_result = rsu_get_api_version(100, held.data(), held.length());
    holder_done = true;
  });
  auto finish = android::base::make_scope_guard([&] {
    rild().Release();
    holder.join();
  });
  ASSERT_TRUE(WaitForCommandSent());

  // The second caller on a thread of its own, so that a wait without its bound shows as a
  // failure here (the holder is then let go) rather than as the whole test timing out.
  GuardedBuffer& waiting = Buffer(16, kFill);
  pid_t waiter_tid = 0;
  Clock::duration waited{};
  std::future<int> second = std::async(std::launch::async, [&] {
    waiter_tid = android::base::GetThreadId();
    const auto start = Clock::now();
    const int result = rsu_get_modem_status(100, waiting.data(), waiting.length());
    waited = Clock::now() - start;
    return result;
  });
  const bool bounded = second.wait_for(3 * kLockWait) == std::future_status::ready;
  EXPECT_TRUE(bounded) << "the second caller still waits for the lock after three times its bound";
  if (!bounded) rild().Release();
  EXPECT_EQ(-1, second.get());
  EXPECT_GE(waited, kLockWait);
  EXPECT_FALSE(holder_done) << "the holder's exchange ended while the second caller waited";
  EXPECT_EQ(1u, rild().accepted()) << "the second caller connected";
  EXPECT_EQ(Expected(waiting), waiting.contents());
  const auto mine = OfThread(LogCapture::Lines(), waiter_tid);
  EXPECT_EQ(1u, CountLines(mine, "s_mutex_operation lock failed !!!"));
  EXPECT_EQ(0u, CountLines(mine, "connect...")) << Describe(mine);

  finish.Disable();
  rild().Release();
  holder.join();
  EXPECT_EQ(c.holder_result, holder_result);
  EXPECT_EQ(Expected(held, c.holder_bytes), held.contents());
}

INSTANTIATE_TEST_SUITE_P(
    Peers, SilentPeerTest,
    ::testing::Values(SilentCase{"Silent", PeerScript::Silent(), -1, {}},
                      SilentCase{"HeldReply", PeerScript::HeldReply("0102"), 2, {0x01, 0x02}}),
    [](const ::testing::TestParamInfo<SilentCase>& info) { return info.param.name; });

// The descriptors that process `pid` holds open on the file that `ours` describes.
std::vector<std::string> DescriptorsOnTheSameFile(pid_t pid, const struct stat& ours) {
  std::vector<std::string> found;
  const std::string dir = StringPrintf("/proc/%d/fd", pid);
  DIR* entries = opendir(dir.c_str());
  if (entries == nullptr) return {"cannot read " + dir + ": " + strerror(errno)};
  while (const dirent* entry = readdir(entries)) {
    struct stat theirs = {};
    if (entry->d_name[0] == '.' || stat((dir + "/" + entry->d_name).c_str(), &theirs) != 0) {
      continue;
    }
    if (theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino) {
      found.push_back(entry->d_name);
    }
  }
  closedir(entries);
  return found;
}

// A host that forks and execs on another thread while an exchange is open: the child gets no
// descriptor of the connection to the RIL daemon. The child is cat, reading a pipe that the test
// holds, so it lives until the test has looked at it; a close-on-exec pipe tells that its exec
// is done.
TEST_F(FaultInjectionTest, ChildExecutedDuringAnExchangeInheritsNoConnection) {
  rild().Push(PeerScript::HeldReply("0102"));
  GuardedBuffer& buff = Buffer(64, kFill);
  std::future<int> result = std::async(
      std::launch::async, [&] { return rsu_get_modem_status(100, buff.data(), buff.length()); });
  ASSERT_TRUE(WaitForCommandSent());
  const int fd = ConnectedFd(LogCapture::Lines());
  ASSERT_GE(fd, 0);
  // By its /proc path, not by the descriptor: the exchange's thread owns that one.
  struct stat connection = {};
  ASSERT_EQ(0, stat(StringPrintf("/proc/self/fd/%d", fd).c_str(), &connection)) << strerror(errno);

  int stdin_pipe[2];
  int exec_pipe[2];
  ASSERT_EQ(0, pipe2(stdin_pipe, O_CLOEXEC));
  ASSERT_EQ(0, pipe2(exec_pipe, O_CLOEXEC));
  const pid_t child = fork();
  if (child == 0) {
    // Only async-signal-safe calls in the child of a threaded process.
    dup2(stdin_pipe[0], STDIN_FILENO);
    execl("/bin/cat", "cat", static_cast<char*>(nullptr));
    const int error = errno;
    (void)!write(exec_pipe[1], &error, sizeof(error));
    _exit(127);
  }
  ASSERT_GT(child, 0) << strerror(errno);
  close(stdin_pipe[0]);
  close(exec_pipe[1]);
  int exec_error = 0;
  const ssize_t got = TEMP_FAILURE_RETRY(read(exec_pipe[0], &exec_error, sizeof(exec_error)));
  close(exec_pipe[0]);
  EXPECT_EQ(0, got) << "cat did not start: " << strerror(exec_error);
  const std::vector<std::string> inherited = DescriptorsOnTheSameFile(child, connection);
  close(stdin_pipe[1]);  // cat sees the end of its input and exits
  int status = 0;
  EXPECT_EQ(child, TEMP_FAILURE_RETRY(waitpid(child, &status, 0)));

  rild().Release();
  EXPECT_EQ(2, result.get());
  EXPECT_TRUE(inherited.empty()) << "the child holds the connection as descriptor "
                                 << android::base::Join(inherited, ", ");
}

TEST_F(FaultInjectionTest, ManyThreadsAgainstASlowPeer) {
  // Connection k answers k bytes of value k, one byte per delivery; the first holds its reply
  // until every other caller has found the lock taken.
  constexpr int kThreads = 12;
  auto body = [](int k) { return HexDigits(std::vector<uint8_t>(static_cast<size_t>(k), k)); };
  rild().Push(PeerScript::HeldReply(body(1)));
  for (int k = 2; k <= kThreads; ++k) rild().Push(PeerScript::ReplyInPieces(body(k), 1));

  const auto ops = BufferOperations();
  std::vector<GuardedBuffer*> buffers;
  for (int i = 0; i < kThreads; ++i) buffers.push_back(&Buffer(32, kFill));
  std::vector<int> results(kThreads, 0);
  std::vector<pid_t> tids(kThreads, 0);
  std::mutex mutex;
  std::condition_variable go;
  bool started = false;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      tids[i] = android::base::GetThreadId();
      {
        std::unique_lock<std::mutex> lock(mutex);
        go.wait(lock, [&] { return started; });
      }
      results[i] = ops[i % ops.size()].call(100, buffers[i]->data(), 0, buffers[i]->length());
    });
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    started = true;
  }
  go.notify_all();

  std::set<pid_t> waiting;
  const bool all_waiting = LogCapture::WaitFor([&](const LogLine& line) {
    if (line.text == "s_mutex_operation lock unsuccessful: 0") waiting.insert(line.tid);
    return waiting.size() == kThreads - 1;
  });
  rild().Release();
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(all_waiting) << "only " << waiting.size() << " callers found the lock taken";

  // Each caller that got through got one whole reply of its own; the others gave up the wait.
  std::set<int> served;
  const auto lines = LogCapture::Lines();
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE("caller " + std::to_string(i));
    const int r = results[i];
    if (r == -1) {
      EXPECT_EQ(1u, CountLines(OfThread(lines, tids[i]), "s_mutex_operation lock failed !!!"));
      EXPECT_EQ(Expected(*buffers[i]), buffers[i]->contents());
      continue;
    }
    ASSERT_GE(r, 1);
    ASSERT_LE(r, kThreads);
    EXPECT_TRUE(served.insert(r).second) << "two callers got reply " << r;
    EXPECT_EQ(Expected(*buffers[i], std::vector<uint8_t>(static_cast<size_t>(r), r)),
              buffers[i]->contents());
  }
  EXPECT_EQ(rild().accepted(), served.size());
  EXPECT_GE(served.size(), 2u) << "nobody got through after the holder";
  EXPECT_FALSE(rild().overlapped()) << "two connections were open at once";
}

}  // namespace
}  // namespace rsu::test
