// One exchange under the process-wide lock: the order of all its lines, the bounded wait for the
// lock (free, released during the wait, held throughout), many callers at once, and the paths that
// fail before a reply is read.
#include <android-base/scopeguard.h>
#include <android-base/threads.h>
#include <errno.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "peer/command_parser.h"
#include "ril_client_adaptor/command.h"
#include "service_fixture.h"

namespace rsu::test {
namespace {

using Clock = std::chrono::steady_clock;

// The lines of a successful exchange on connection `fd`, for a request without payload and a
// hexadecimal reply `body` that fits; `busy_tries` try-locks found the lock held first.
std::vector<ExpectedLine> SuccessfulExchange(int fd, int type, const std::string& body,
                                             int buffer_len, int busy_tries = 0) {
  const int digits = static_cast<int>(body.size());
  return ExpectLines()
      .SetUp()
      .Lock(busy_tries)
      .Connect(fd)
      .SendStart(type)
      .Sent(fd, 24)
      .ReceivedHex(digits, buffer_len)
      .Disconnect(fd)
      .Unlocked(digits / 2);
}

// A thread that runs one exchange and tells its thread ID first.
class Caller {
 public:
  Caller(int type, GuardedBuffer& buff) {
    std::promise<pid_t> tid;
    tid_ = tid.get_future();
    thread_ = std::thread([this, type, &buff, tid = std::move(tid)]() mutable {
      tid.set_value(android::base::GetThreadId());
      result_ = executeRequest(100, type, buff.data(), 0, buff.data(), buff.length());
    });
  }
  ~Caller() { Join(); }

  pid_t tid() { return tid_valid_ ? tid_value_ : (tid_valid_ = true, tid_value_ = tid_.get()); }
  int Join() {
    if (thread_.joinable()) thread_.join();
    return result_;
  }

 private:
  std::future<pid_t> tid_;
  bool tid_valid_ = false;
  pid_t tid_value_ = 0;
  std::atomic<int> result_{-100};
  std::thread thread_;
};

bool WaitForLine(pid_t tid, const std::string& text) {
  return LogCapture::WaitFor(
      [&](const LogLine& line) { return (tid == 0 || line.tid == tid) && line.text == text; });
}

using ExchangeTest = ServiceTest;

TEST_F(ExchangeTest, LockFreeAtOnce) {
  rild().Push(PeerScript::Reply("0102"));
  GuardedBuffer& buff = Buffer(64);

  EXPECT_EQ(2, executeRequest(100, 7, buff.data(), 0, buff.data(), 64));

  std::vector<uint8_t> expected(64, 0xEE);
  expected[0] = 0x01;
  expected[1] = 0x02;
  EXPECT_EQ(expected, buff.contents());
  const auto lines = LogCapture::Lines();
  const int fd = ConnectedFd(lines);
  ASSERT_GE(fd, 0) << Describe(lines);
  EXPECT_TRUE(LinesAre(lines, SuccessfulExchange(fd, 7, "0102", 64)));
  for (const auto& line : lines) EXPECT_EQ(android::base::GetThreadId(), line.tid);
  const auto records = rild().WaitForConnections(1);
  EXPECT_EQ(RequestFrame(Command(0, 100, 7)), records[0].received);
  EXPECT_TRUE(records[0].client_closed);
}

TEST_F(ExchangeTest, LockReleasedDuringTheThirdSleep) {
  rild().Push(PeerScript::HeldReply("0A0B"));
  rild().Push(PeerScript::Reply("0C0D0E"));
  GuardedBuffer& held_buff = Buffer(64);
  GuardedBuffer& wait_buff = Buffer(64);

  Caller holder(7, held_buff);
  // Whatever fails below, the holder must not wait for its reply forever.
  auto release = android::base::make_scope_guard([&] { rild().Release(); });
  // The holder has the lock and its request is out: it now waits for the reply.
  ASSERT_TRUE(WaitForLine(holder.tid(), "[sendRequest] free command"));
  Caller waiter(5, wait_buff);
  ASSERT_TRUE(WaitForLine(waiter.tid(), "s_mutex_operation lock unsuccessful: 2"));
  rild().Release();

  EXPECT_EQ(2, holder.Join());
  EXPECT_EQ(3, waiter.Join());
  EXPECT_EQ(0x0A, held_buff.data()[0]);
  EXPECT_EQ(0x0B, held_buff.data()[1]);
  EXPECT_EQ(0x0C, wait_buff.data()[0]);
  EXPECT_EQ(0x0E, wait_buff.data()[2]);

  const auto lines = LogCapture::Lines();
  const auto held_lines = OfThread(lines, holder.tid());
  const auto wait_lines = OfThread(lines, waiter.tid());
  EXPECT_TRUE(LinesAre(held_lines, SuccessfulExchange(ConnectedFd(held_lines), 7, "0A0B", 64)));
  EXPECT_TRUE(LinesAre(wait_lines,
                       SuccessfulExchange(ConnectedFd(wait_lines), 5, "0C0D0E", 64, /*busy=*/3)));
  const auto records = rild().WaitForConnections(2);
  EXPECT_EQ(RequestFrame(Command(0, 100, 7)), records[0].received);
  EXPECT_EQ(RequestFrame(Command(0, 100, 5)), records[1].received);
  EXPECT_FALSE(rild().overlapped());
}

TEST_F(ExchangeTest, LockHeldThroughout) {
  rild().Push(PeerScript::HeldReply("0A0B"));
  GuardedBuffer& held_buff = Buffer(64);
  GuardedBuffer& wait_buff = Buffer(64);

  Caller holder(7, held_buff);
  auto release = android::base::make_scope_guard([&] { rild().Release(); });
  ASSERT_TRUE(WaitForLine(holder.tid(), "[sendRequest] free command"));
  const int held_fd = ConnectedFd(OfThread(LogCapture::Lines(), holder.tid()));

  const auto start = Clock::now();
  EXPECT_EQ(-1, executeRequest(100, 5, wait_buff.data(), 0, wait_buff.data(), 64));
  const auto waited = Clock::now() - start;
  // The giving-up caller left the holder's connection alone. Read before the log is taken below:
  // the holder writes its descriptor only after its own next log line, and the log's mutex is
  // what orders the two for ThreadSanitizer (the reply that wakes the holder goes through a
  // socket, which it does not see).
  const int fd_after_wait = getClientFd();

  // The wait is bounded by design: 100 sleeps of 50 ms.
  EXPECT_GE(waited, std::chrono::milliseconds(4500));
  std::vector<ExpectedLine> expected = ExpectLines().SetUp();
  for (int i = 0; i <= 100; ++i) {
    expected.push_back({3, RSU_TAG_SIMLOCK, StringPrintf("try lock returns %d", EBUSY)});
    expected.push_back(
        {3, RSU_TAG_SIMLOCK, StringPrintf("s_mutex_operation lock unsuccessful: %d", i)});
  }
  expected.push_back({6, RSU_TAG_SIMLOCK, "s_mutex_operation lock failed !!!"});
  expected.push_back({4, RSU_TAG_SIMLOCK, "executeRequest: ret: -1"});
  EXPECT_TRUE(LinesAre(OfThread(LogCapture::Lines(), android::base::GetThreadId()), expected));
  EXPECT_EQ(std::vector<uint8_t>(64, 0xEE), wait_buff.contents());

  // The giving-up caller touched neither the holder's lock nor its connection.
  EXPECT_EQ(held_fd, fd_after_wait);
  EXPECT_EQ(EBUSY, pthread_mutex_trylock(&s_mutex_operation));
  EXPECT_EQ(1u, rild().accepted());
  EXPECT_TRUE(rild().WaitForConnections(0).empty()) << "the holder's connection has ended";

  rild().Release();
  EXPECT_EQ(2, holder.Join());
  EXPECT_EQ(0x0A, held_buff.data()[0]);
  EXPECT_EQ(0x0B, held_buff.data()[1]);
  const auto held_lines = OfThread(LogCapture::Lines(), holder.tid());
  EXPECT_TRUE(LinesAre(held_lines, SuccessfulExchange(held_fd, 7, "0A0B", 64)));
  const auto records = rild().WaitForConnections(1);
  EXPECT_EQ(RequestFrame(Command(0, 100, 7)), records[0].received);
  EXPECT_TRUE(records[0].client_closed);
}

TEST_F(ExchangeTest, ManyThreadsEachGetTheirOwnReply) {
  constexpr int kThreads = 1;
  constexpr int kCallsEach = 32;
  constexpr int kCalls = kThreads * kCallsEach;
  // Replies go out in connection order; each names its connection.
  for (int k = 0; k < kCalls; ++k) {
    rild().Push(PeerScript::Reply(HexDigits({static_cast<uint8_t>(k), 0xA5, uint8_t(255 - k)})));
  }
  const std::vector<int> types = {1, 3, 5, 6, 7, 8};
  struct Call {
    int code;
    int type;
    GuardedBuffer* buff;
    int result = -100;
  };
  std::vector<Call> calls;
  for (int i = 0; i < kCalls; ++i) {
    // A distinct request code per call tells the fake's records apart.
    calls.push_back({i + 1, types[(i / kCallsEach) % types.size()], &Buffer(8)});
  }

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&calls, t] {
      for (int c = 0; c < kCallsEach; ++c) {
        Call& call = calls[t * kCallsEach + c];
        call.result = executeRequest(call.code, call.type, call.buff->data(), 0, call.buff->data(),
                                     call.buff->length());
      }
    });
  }
  for (auto& thread : threads) thread.join();

  const auto records = rild().WaitForConnections(kCalls);
  ASSERT_EQ(static_cast<size_t>(kCalls), records.size());
  std::set<int> codes_seen;
  for (int k = 0; k < kCalls; ++k) {
    SCOPED_TRACE(k);
    const std::string& frame = records[k].received;
    ParsedCommand command;
    std::string error;
    ASSERT_GT(frame.size(), 8u);
    ASSERT_TRUE(ParseCommand(frame.data() + 8, frame.size() - 8, &command, &error)) << error;
    ASSERT_GE(command.requestCode, 1);
    ASSERT_LE(command.requestCode, kCalls);
    codes_seen.insert(command.requestCode);
    const Call& call = calls[command.requestCode - 1];
    EXPECT_EQ(RequestFrame(Command(0, call.code, call.type)), frame);
    EXPECT_EQ(3, call.result);
    const std::vector<uint8_t> reply = {static_cast<uint8_t>(k), 0xA5, uint8_t(255 - k)};
    EXPECT_EQ(reply, std::vector<uint8_t>(call.buff->data(), call.buff->data() + 3));
    EXPECT_TRUE(records[k].client_closed);
  }
  EXPECT_EQ(static_cast<size_t>(kCalls), codes_seen.size());
  EXPECT_FALSE(rild().overlapped()) << "two connections were open at once";
}

TEST_F(ExchangeTest, NobodyListening) {
  StopRild();
  GuardedBuffer& buff = Buffer(64);

  EXPECT_EQ(-1, executeRequest(100, 7, buff.data(), 0, buff.data(), 64));

  EXPECT_TRUE(
      LinesAre(MaskPlatformValues(LogCapture::Lines()),
               ExpectLines()
                   .SetUp()
                   .Lock()
                   .Line(4, RSU_TAG_ADAPTOR, "connect...")
                   .Line(6, RSU_TAG_ADAPTOR, "Fail to connect to socket rild-oem. return code: *")
                   .Line(6, RSU_TAG_SIMLOCK, "connectTarget failed!")
                   .DisconnectNotConnected()
                   .Unlocked(-1)));
  EXPECT_EQ(std::vector<uint8_t>(64, 0xEE), buff.contents());
}

TEST_F(ExchangeTest, RequestCodeRefusedAfterConnect) {
  GuardedBuffer& buff = Buffer(64);

  EXPECT_EQ(-1, executeRequest(256, 7, buff.data(), 0, buff.data(), 64));

  const auto lines = LogCapture::Lines();
  const int fd = ConnectedFd(lines);
  ASSERT_GE(fd, 0) << Describe(lines);
  EXPECT_TRUE(
      LinesAre(lines, ExpectLines()
                          .SetUp()
                          .Lock()
                          .Connect(fd)
                          .SendStart(7)
                          .Line(6, RSU_TAG_ADAPTOR, "[sendRequest] invalid request: 256, 7!")
                          .Line(6, RSU_TAG_SIMLOCK, "sendRequest failed !!!")
                          .Disconnect(fd)
                          .Unlocked(-1)));
  const auto records = rild().WaitForConnections(1);
  EXPECT_EQ("", records[0].received) << "nothing of the frame may be sent";
  EXPECT_EQ(std::vector<uint8_t>(64, 0xEE), buff.contents());
}

TEST_F(ExchangeTest, NullOutputBufferAfterTheWholeFrame) {
  rild().Push(PeerScript::Reply("0102"));

  EXPECT_EQ(-4, executeRequest(100, 7, nullptr, 0, nullptr, 64));

  const auto lines = LogCapture::Lines();
  const int fd = ConnectedFd(lines);
  ASSERT_GE(fd, 0) << Describe(lines);
  EXPECT_TRUE(LinesAre(
      lines, ExpectLines()
                 .SetUp()
                 .Lock()
                 .Connect(fd)
                 .SendStart(7)
                 .Sent(fd, 24)
                 .Line(6, RSU_TAG_SIMLOCK, "[recv_data] buff is null or data length is wrong.")
                 .Disconnect(fd)
                 .Unlocked(-4)));
  // The client may close before the fake has answered, so only the request is compared; the
  // fixture checks that the connection is closed.
  const auto records = rild().WaitForConnections(1);
  EXPECT_EQ(RequestFrame(Command(0, 100, 7)), records[0].received);
}

}  // namespace
}  // namespace rsu::test
