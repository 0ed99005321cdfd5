// The serving loop in-process, on the private /dev/socket that the test main made: refusals of
// frames the library would never send, each followed by a good exchange through the library, and
// the scripted answers as the library sees them.
#include "server.h"

#include <cutils/sockets.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_rild.h"
#include "ril_client_adaptor/command.h"
#include "rsu_simlock/rsu_simlock.h"
#include "rsu_simlock/rsu_simlock_cause.h"
#include "scenario.h"

namespace rsu::sim {
namespace {

using test::Command;
using test::RequestFrame;

// Runs a SimServer on a second thread and talks to it from the test thread, either with raw bytes
// on a socket or through the library's calls. Start parses a scenario, listens and then starts
// Run; Stop wakes Run through a pipe, joins the thread and closes the server. The log lines cross
// from one thread to the other in a list under a mutex, and many checks read the last line as soon
// as the client has its result, which needs the server to log an exchange before the client sees
// its end. The helper here gives an integer's bytes in host order, for building request headers by
// hand.
std::string Int32(int32_t value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof(value));
}

class SimServerTest : public ::testing::Test {
 protected:
  // Also runs after a failed ASSERT, when the thread may still be going; destroying a joinable
  // std::thread would end the whole process.
  void TearDown() override { Stop(); }

  // Needs a Stop before it is called again in the same test, because assigning to a thread that is
  // still joinable ends the process. A failing ASSERT in here leaves only this helper, not the
  // test that called it.
  void Start(const std::string& scenario_text = "", ServerOptions options = {}) {
    Scenario scenario;
    std::string error;
    ASSERT_TRUE(ParseScenario(scenario_text, &scenario, &error)) << error;
    server_ = std::make_unique<SimServer>(
        scenario, [this](const std::string& line) { Record(line); }, options);
    // Listening comes before the thread starts, so a client can connect as soon as Start returns,
    // even if Run has not reached its loop yet.
    ASSERT_TRUE(server_->Listen(&error)) << error;
    ASSERT_EQ(0, pipe2(stop_, O_CLOEXEC));
    thread_ = std::thread([this] { server_->Run(stop_[0]); });
  }

  // The order counts: wake Run, wait for it to return, then close the server and the pipe it was
  // watching. A second call, as from TearDown after a test's own Stop, finds no joinable thread
  // and both pipe ends at -1.
  void Stop() {
    if (thread_.joinable()) {
      // One byte makes the read end readable, which is the stop signal. Run leaves it unread, and
      // the pipe is thrown away below.
      ASSERT_EQ(1, write(stop_[1], "x", 1));
      thread_.join();
    }
    if (server_) server_->Close();
    for (int& fd : stop_) {
      if (fd >= 0) close(fd);
      // Marks the end as closed, so a later Stop does not close a descriptor number that may by
      // then belong to something else.
      fd = -1;
    }
  }

  void Record(const std::string& line) {
    {
      // The lock ends with this block, before the notify, so a woken waiter does not run straight
      // into a held mutex.
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
    }
    changed_.notify_all();
  }

  // Returns a copy, so the caller can walk through it while the server's thread goes on appending.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

  // Blocks until a log line contains `text`; fails after a generous bound.
  std::string WaitForLine(const std::string& text) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::string found;
    // The condition is checked once before waiting, with the lock held, so a line logged before
    // the call counts too. The first matching line is the one returned.
    const bool seen = changed_.wait_for(lock, std::chrono::seconds(30), [&] {
      for (const std::string& line : lines_) {
        if (line.find(text) != std::string::npos) {
          found = line;
          return true;
        }
      }
      return false;
    });
    EXPECT_TRUE(seen) << "no log line with: " << text;
    return found;
  }

  std::string LastLine() {
    const std::vector<std::string> lines = Lines();
    return lines.empty() ? "" : lines.back();
  }

  // The caller owns the returned descriptor and has to close it; a negative value means that the
  // connection failed.
  static int Connect() {
    return socket_local_client(kSocketName, ANDROID_SOCKET_NAMESPACE_RESERVED, SOCK_STREAM);
  }

  // Everything the server sends until it closes the connection.
  static std::string ReadUntilClosed(int fd) {
    std::string received;
    char chunk[256];
    for (;;) {
      // 0 means the server closed in an orderly way. An interrupted call is repeated, and another
      // error ends the reading with what has arrived so far.
      const ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
      if (n > 0) {
        received.append(chunk, static_cast<size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return received;  // closed (a refusal with unread bytes shows as ECONNRESET)
      }
    }
  }

  // A good exchange through the library: the server still serves after whatever came before.
  void ExpectGoodExchange() {
    unsigned char buf[64] = {};
    // The result is the number of bytes stored: the default modem's 0102 gives 2, then 01 and 02
    // in the buffer.
    EXPECT_EQ(2, rsu_get_api_version(100, buf, sizeof(buf)));
    EXPECT_EQ(0x01, buf[0]);
    EXPECT_EQ(0x02, buf[1]);
    EXPECT_NE(std::string::npos,
              LastLine().find("api-version (type 7, code 100, slot 0): reply 0102"))
        << LastLine();
  }

  std::unique_ptr<SimServer> server_;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Not cleared by Start, so in a test that starts several servers the lines of the earlier ones
  // are still here.
  std::vector<std::string> lines_;
};

TEST_F(SimServerTest, RefusesBadFramesAndServesTheNextConnection) {
  struct Case {
    const char* name;
    std::string bytes;  // sent, then the client's writing side is shut
    std::string refusal;
  };
  // The frames below are variations of this command for slot 0, code 100 and type 7:
  // SIMMELOCK_COMMON,0,6407 and a zero byte, where 64 is 100 in hex and 07 the type. That is 23
  // characters and the terminator, 24 bytes in all, the shortest length accepted.
  const std::string good = Command(0, 100, 7);
  std::string unterminated = good;
  // Overwrites the terminating zero, so the length still fits and only the terminator is wrong.
  unterminated.back() = 'X';
  // Where a literal is given with the length 24 or 25, the count takes in its own terminating
  // zero. In the zero byte case \000 is one octal escape and the 7 after it a separate character,
  // so the command is still 24 bytes long. The last two cases stop early, after 4 of the 8 header
  // bytes and after 9 of the 24 command bytes.
  const std::vector<Case> cases = {
      {"arg count 2", Int32(2) + Int32(24) + good, "refused: arg count 2, not 1"},
      {"arg count 0", Int32(0) + Int32(24) + good, "refused: arg count 0, not 1"},
      {"negative length", Int32(1) + Int32(-1), "refused: negative command length -1"},
      {"most negative length", Int32(1) + Int32(INT32_MIN),
       "refused: negative command length -2147483648"},
      {"length below the shortest command", Int32(1) + Int32(23) + good.substr(0, 23),
       "refused: command length 23 outside 24 to 768"},
      {"zero length", Int32(1) + Int32(0), "refused: command length 0 outside 24 to 768"},
      {"oversize length", Int32(1) + Int32(769), "refused: command length 769 outside 24 to 768"},
      {"huge length", Int32(1) + Int32(INT32_MAX),
       "refused: command length 2147483647 outside 24 to 768"},
      {"wrong keyword", RequestFrame(std::string("SIMMELOCK_COMMOX,0,6407", 24)),
       "refused: wrong keyword"},
      {"lower-case keyword", RequestFrame(std::string("simmelock_common,0,6407", 24)),
       "refused: wrong keyword"},
      {"bad slot", RequestFrame(std::string("SIMMELOCK_COMMON,X,6407", 24)), "refused: bad slot"},
      {"lower-case digits", RequestFrame(std::string("SIMMELOCK_COMMON,0,640a", 24)),
       "refused: not an upper-case hex digit"},
      {"odd digits", RequestFrame(std::string("SIMMELOCK_COMMON,0,64070", 25)),
       "refused: odd number of digits"},
      {"no terminator", RequestFrame(unterminated), "refused: command not terminated"},
      {"zero byte inside", RequestFrame(std::string("SIMMELOCK_COMMON,0,64\0007", 24)),
       "refused: zero byte inside command"},
      {"type 0", RequestFrame(Command(0, 100, 0)), "refused: unknown request type 0"},
      {"type 9", RequestFrame(Command(0, 100, 9)), "refused: unknown request type 9"},
      {"type 255", RequestFrame(Command(0, 100, 255)), "refused: unknown request type 255"},
      {"payload on a read", RequestFrame(Command(0, 100, 7, "\x01")),
       "refused: api-version carries no payload, got 1 bytes"},
      {"closed inside the header", Int32(1),
       "refused: client closed after 4 of 8 bytes of the request header"},
      {"closed inside the command", Int32(1) + Int32(24) + "SIMMELOCK",
       "refused: client closed after 9 of 24 bytes of the command"},
  };
  Start();
  // Follows the server's own connection count. Each case takes two connections, the refused one
  // and the good one after it, so the refusals are logged as #1, #3, #5 and so on.
  size_t number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = Connect();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(static_cast<ssize_t>(c.bytes.size()),
              send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL));
    // Tells the server that no more bytes will come, so a frame cut short is refused at once
    // instead of after the request timeout. The reading side stays open to see what the server
    // does.
    shutdown(fd, SHUT_WR);
    // Also waits for the server to close, which is why the log can be read directly below.
    EXPECT_EQ("", ReadUntilClosed(fd));  // no reply frame, just the close
    close(fd);
    ++number;
    EXPECT_EQ("#" + std::to_string(number) + " " + c.refusal + "; connection closed", LastLine());
    ExpectGoodExchange();
    ++number;
  }
  EXPECT_EQ(number, server_->connections());
}

TEST_F(SimServerTest, AClientThatSendsNothingIsLoggedAndTheNextOneServed) {
  Start();
  const int fd = Connect();
  ASSERT_GE(fd, 0);
  close(fd);
  // The client is already gone and has nothing left to wait on, so the log line itself is awaited
  // here. It also fixes the order: the good exchange comes second.
  WaitForLine("#1 closed by the client before a request");
  ExpectGoodExchange();
}

TEST_F(SimServerTest, AStuckClientIsRefusedAfterTheRequestTimeout) {
  ServerOptions options;
  // Long enough for the good exchange after it to send its whole command in time on a loaded
  // machine under valgrind, where 50 ms was not.
  options.request_timeout_ms = 500;
  Start("", options);
  const int fd = Connect();
  ASSERT_GE(fd, 0);
  // Half of the 8-byte header, with the connection left open, so the server meets its deadline and
  // not the end of the input.
  ASSERT_EQ(4, send(fd, Int32(1).data(), 4, MSG_NOSIGNAL));
  EXPECT_EQ("", ReadUntilClosed(fd));  // the server gives up and closes
  close(fd);
  EXPECT_NE(std::string::npos,
            LastLine().find("refused: no whole request header within 500 ms (4 of 8 bytes)"))
      << LastLine();
  ExpectGoodExchange();
}

TEST_F(SimServerTest, EveryOperationOfTheLibraryAgainstTheDefaultModem) {
  struct Case {
    const char* name;
    // Gives library calls with different parameters one shape; the reset ignores the buffer and
    // its size.
    std::function<int(unsigned char*, int)> call;
    int result;
    std::string reply;  // hex of the first `result` bytes of the buffer
  };
  auto hex = [](const unsigned char* bytes, int n) {
    return n > 0 ? ToHex(std::string(reinterpret_cast<const char*>(bytes), n)) : "";
  };
  // The calls share one server. The dispatcher comes after the reset and asks for type 3, the
  // version, which is still 1 because nothing was updated.
  const std::vector<Case> cases = {
      {"shared key", [](unsigned char* b, int n) { return rsu_get_shared_key(100, b, n); }, 32,
       ToHex(DefaultModemValues().shared_key)},
      {"version", [](unsigned char* b, int n) { return rsu_get_simlock_version(100, b, n); }, 4,
       "00000001"},
      {"status", [](unsigned char* b, int n) { return rsu_get_modem_status(100, b, n); }, 4,
       "01000000"},
      {"config", [](unsigned char* b, int n) { return rsu_get_modem_config(100, b, n); }, 4,
       "00010203"},
      {"api version", [](unsigned char* b, int n) { return rsu_get_api_version(100, b, n); }, 2,
       "0102"},
      {"sim slots", [](unsigned char* b, int n) { return rsu_get_sim_slots(100, b, n); }, 2,
       "0201"},
      {"reset", [](unsigned char*, int) { return rsu_reset_simlock_settings(100); }, 0, ""},
      {"dispatcher: version",
       [](unsigned char* b, int n) { return ModemAPI_Send_request(3, b, n, 0); }, 4, "00000001"},
  };
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned char buf[64] = {};
    const int result = c.call(buf, sizeof(buf));
    EXPECT_EQ(c.result, result);
    // A negative result is an error code and not a length, so it is raised to 0 and compares as
    // empty.
    EXPECT_EQ(c.reply, hex(buf, std::max(result, 0)));
  }
}

TEST_F(SimServerTest, UpdateChangesTheVersionAndResetTakesItBack) {
  Start();
  unsigned char buf[64] = {0x0A, 0x0B, 0x0C};
  // The same buffer carries the payload in and the reply out: 3 bytes are sent, 4 come back, and
  // the last argument is the room for the reply.
  EXPECT_EQ(4, rsu_update_simlock_settings(100, buf, 3, sizeof(buf)));
  EXPECT_EQ("00000002", ToHex(std::string(reinterpret_cast<char*>(buf), 4)));
  // Read while Run is still going in the other thread; ModemState allows that.
  EXPECT_EQ("0A0B0C", ToHex(server_->ModemState().simlock_settings));
  EXPECT_NE(std::string::npos,
            LastLine().find("update-settings (type 2, code 100, slot 0, payload 3 bytes): reply "
                            "00000002"))
      << LastLine();

  EXPECT_EQ(4, rsu_get_simlock_version(100, buf, sizeof(buf)));
  EXPECT_EQ("00000002", ToHex(std::string(reinterpret_cast<char*>(buf), 4)));

  // The reset's reply is empty, hence a result of 0, and the next reads show that both the
  // settings and the version went back.
  EXPECT_EQ(0, rsu_reset_simlock_settings(100));
  EXPECT_EQ("", server_->ModemState().simlock_settings);
  EXPECT_EQ(4, rsu_get_simlock_version(100, buf, sizeof(buf)));
  EXPECT_EQ("00000001", ToHex(std::string(reinterpret_cast<char*>(buf), 4)));
}

TEST_F(SimServerTest, ScriptedRepliesAsTheLibrarySeesThem) {
  struct Case {
    const char* name;
    std::string rule;  // for api-version
    int result;
    std::string buffer;  // the first two bytes afterwards
    std::string log;
  };
  // EEEE means that the buffer was left as it was. The text OK gives 2 without storing anything,
  // while 0a0b is valid hex and is stored as the two bytes 0A 0B, even in lower case. The numbers
  // 3000 and 3001 have results of their own; another code such as 42 gives the general modem
  // error.
  const std::vector<Case> cases = {
      {"error 3000", "error 3000", MODEM_STATUS_MODEM_ERROR_3000, "EEEE",
       "reply ERROR:3000 [scenario: error]"},
      {"error 3001", "error 3001", MODEM_STATUS_MODEM_ERROR_3001, "EEEE",
       "reply ERROR:3001 [scenario: error]"},
      {"another error", "error 42", MODEM_STATUS_MODEM_ERROR, "EEEE",
       "reply ERROR:42 [scenario: error]"},
      {"text", "text OK", 2, "EEEE", "reply \"OK\" [scenario: text]"},
      {"text (null)", "text (null)", 0, "EEEE", "reply \"(null)\" [scenario: text]"},
      {"empty text", "text", 0, "EEEE", "reply \"\" [scenario: text]"},
      {"lower-case hex text", "text 0a0b", 2, "0A0B", "reply \"0a0b\" [scenario: text]"},
      {"close", "close", MODEM_STATUS_FAILED, "EEEE", "close without a reply [scenario: close]"},
      {"delay, then the modem", "delay 1", 2, "0102", "reply 0102 [scenario: delay 1]"},
      {"delay, then an error", "delay 1 error 3000", MODEM_STATUS_MODEM_ERROR_3000, "EEEE",
       "reply ERROR:3000 [scenario: delay 1 error]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start("on api-version " + c.rule + "\n");
    unsigned char buf[16];
    // A pattern other than zero, so an untouched buffer can be told from one that was cleared.
    memset(buf, 0xEE, sizeof(buf));
    EXPECT_EQ(c.result, rsu_get_api_version(100, buf, sizeof(buf)));
    EXPECT_EQ(c.buffer, ToHex(std::string(reinterpret_cast<char*>(buf), 2)));
    // Has to come before the sim-slots call, which logs a line of its own and would then be the
    // last.
    EXPECT_NE(std::string::npos, LastLine().find(c.log)) << LastLine();
    // Other types keep the modem's answer.
    EXPECT_EQ(2, rsu_get_sim_slots(100, buf, sizeof(buf)));
    // The next round starts a new server with its own rule, so this one must have ended and given
    // up the socket name.
    Stop();
  }
}

// Every reply form and fault a scenario can script, as the library's cause tells them apart.
TEST_F(SimServerTest, ScriptedFaultsAsTheLibrarysCauseSeesThem) {
  struct Case {
    const char* rule;  // for api-version
    int result;
    int kind;
    int sys_errno;
    std::string log;
  };
  // A reply frame starts with a 4-byte length, lowest byte first. FFFFFFFF is therefore -1, 0400
  // ends inside the length, 0A000000 announces 10 bytes where only 2 follow, and 02000000 with the
  // two characters 01 is a whole reply that decodes to one byte. Only the reset gives a system
  // error: closing a socket with unread input makes the other side see ECONNRESET.
  const std::vector<Case> cases = {
      {"error 3001", MODEM_STATUS_MODEM_ERROR_3001, RSU_CAUSE_MODEM_ERROR_3001, 0, "ERROR:3001"},
      {"text ERROR", MODEM_STATUS_MODEM_ERROR, RSU_CAUSE_MODEM_ERROR_NO_CODE, 0, "\"ERROR\""},
      {"text OK", 2, RSU_CAUSE_TEXT_REPLY, 0, "\"OK\""},
      {"text (null)", 0, RSU_CAUSE_NULL_REPLY, 0, "(null)"},
      {"close", MODEM_STATUS_FAILED, RSU_CAUSE_NO_REPLY, 0, "close without a reply"},
      {"reset", MODEM_STATUS_FAILED, RSU_CAUSE_NO_REPLY, ECONNRESET,
       "api-version (type 7): connection reset with the request unread [scenario: reset]"},
      {"raw FFFFFFFF", MODEM_STATUS_FAILED, RSU_CAUSE_BAD_REPLY_LENGTH, 0,
       "raw reply 4 bytes FFFFFFFF, then close [scenario: raw]"},
      {"raw 0400", MODEM_STATUS_FAILED, RSU_CAUSE_LENGTH_CUT_SHORT, 0, "raw reply 2 bytes 0400"},
      {"raw 0A0000003031", MODEM_STATUS_FAILED, RSU_CAUSE_REPLY_CUT_SHORT, 0,
       "raw reply 6 bytes 0A0000003031"},
      {"raw 020000003031", 1, RSU_CAUSE_DATA, 0, "raw reply 6 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    Start(std::string("on api-version ") + c.rule + "\n");
    unsigned char buf[16] = {};  // the exit line shows its first bytes
    EXPECT_EQ(c.result, rsu_get_api_version(100, buf, sizeof(buf)));
    rsu_cause cause;
    // Asked for right after the call it explains, before the sim-slots call below makes an
    // exchange of its own.
    ASSERT_EQ(0, rsu_last_cause(&cause, sizeof(cause)));
    EXPECT_EQ(c.kind, cause.kind) << rsu_cause_name(cause.kind);
    EXPECT_EQ(c.sys_errno, cause.sys_errno);
    EXPECT_NE(std::string::npos, LastLine().find(c.log)) << LastLine();
    // The reset looks at requests in place: the other types are still served as usual.
    EXPECT_EQ(2, rsu_get_sim_slots(100, buf, sizeof(buf)));
    Stop();
  }
}

TEST_F(SimServerTest, ScriptedRepliesLeaveTheModemAlone) {
  Start("on update-settings error 3000\n");
  unsigned char buf[16] = {0x01};
  EXPECT_EQ(MODEM_STATUS_MODEM_ERROR_3000, rsu_update_simlock_settings(100, buf, 1, sizeof(buf)));
  // The scripted error takes the place of the modem's answer, so the payload is not stored and the
  // version does not count up.
  EXPECT_EQ(DefaultModemValues(), server_->ModemState());
}

TEST_F(SimServerTest, SilenceHoldsTheConnectionWithoutAReplyUntilTheClientCloses) {
  Start("on modem-status silence\n");
  const int fd = Connect();
  ASSERT_GE(fd, 0);
  const std::string frame = RequestFrame(Command(0, 100, 5));
  ASSERT_EQ(static_cast<ssize_t>(frame.size()), send(fd, frame.data(), frame.size(), 0));
  // Waiting for this line first makes sure that the request was taken; without it, the empty
  // socket below could just mean that the server had not got that far.
  WaitForLine("#1 modem-status (type 5, code 100, slot 0): no reply until the client closes");
  char byte;
  // Without blocking, -1 with EAGAIN means open but empty. A closed connection would give 0
  // instead.
  EXPECT_EQ(-1, recv(fd, &byte, 1, MSG_DONTWAIT));  // the server took the request, sent nothing
  EXPECT_EQ(EAGAIN, errno);
  // Connections are served one at a time, so the good exchange can only go ahead once this client
  // lets go.
  close(fd);
  ExpectGoodExchange();
}

TEST_F(SimServerTest, StopsWhileAClientIsHeldAndRemovesItsSocket) {
  Start("on modem-status silence\n");
  struct stat st;
  // Shows that the socket file exists before the stop, so that its absence afterwards means
  // something.
  ASSERT_EQ(0, stat(kSocketPath, &st));
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  const int fd = Connect();
  ASSERT_GE(fd, 0);
  const std::string frame = RequestFrame(Command(0, 100, 5));
  ASSERT_EQ(static_cast<ssize_t>(frame.size()), send(fd, frame.data(), frame.size(), 0));
  // Ensures that the server is really holding this client when the stop arrives, and not still
  // waiting for a connection.
  WaitForLine("no reply until the client closes");
  Stop();  // returns only once Run() has
  // The client did not close its side, so the end of the stream comes from the server giving up
  // the held connection.
  EXPECT_EQ("", ReadUntilClosed(fd));
  close(fd);
  EXPECT_NE(0, stat(kSocketPath, &st));
  EXPECT_EQ(ENOENT, errno);
}

TEST_F(SimServerTest, NeverTakesTheNameFromADaemonThatAnswers) {
  Start();
  // A second server on the test's own thread; it has no Run, because its Listen must already fail.
  SimServer second(Scenario{}, [](const std::string&) {});
  std::string error;
  EXPECT_FALSE(second.Listen(&error));
  EXPECT_EQ(std::string("a daemon already answers on ") + kSocketPath, error);
  // Closing a server that did not get the name must not remove the socket file of the one that
  // did.
  second.Close();
  ExpectGoodExchange();  // the first one's socket is still there
}

TEST_F(SimServerTest, TheSharedKeyIsLoggedByItsLengthUnlessVerbose) {
  const std::string key = ToHex(DefaultModemValues().shared_key);
  unsigned char buf[64];
  Start();
  EXPECT_EQ(32, rsu_get_shared_key(100, buf, sizeof(buf)));
  EXPECT_NE(std::string::npos, LastLine().find("reply 32 key bytes, not shown")) << LastLine();
  // Looks through every line so far and not just the last, in case the key was written somewhere
  // else.
  for (const std::string& line : Lines()) EXPECT_EQ(std::string::npos, line.find(key)) << line;
  Stop();

  ServerOptions verbose;
  verbose.verbose = true;
  Start("", verbose);
  EXPECT_EQ(32, rsu_get_shared_key(100, buf, sizeof(buf)));
  // The log still holds the lines of the first server, so the check looks at the newest one.
  EXPECT_NE(std::string::npos, LastLine().find("reply " + key)) << LastLine();
  // Verbose also shows the request's bytes: count 1, length 24 (0x18), then the command.
  WaitForLine("request bytes: 0100000018000000 " + ToHex(Command(0, 100, 1)));
}

}  // namespace
}  // namespace rsu::sim
