// rsu says why a call failed: the real library runs against rild-oem-sim in-process, rsu's
// logger records the call's lines, and the report ends with the failed step and its cause, the
// JSON with the exchange as rsu log --json writes it. One case per failure the simulator plays,
// the lock held by a silent daemon among them (its wait takes the library's 5 s).
#include "why.h"

#include <android/log.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "call_log.h"
#include "cli.h"
#include "protocol/causes.h"
#include "protocol/limits.h"
#include "protocol/operations.h"
#include "rsu_simlock/rsu_simlock.h"
#include "rsu_simlock/rsu_simlock_cause.h"
#include "simulator.h"
#include "trace_check.h"

namespace rsu::cli {
namespace {

using rsu::sim::test::Simulator;

// The logger after rsu's: what it was handed, and a wait for a message.
std::mutex gMutex;
std::condition_variable gChanged;
std::vector<LoggedLine>& Handed() {
  static auto* lines = new std::vector<LoggedLine>();  // threads may log at exit
  return *lines;
}

#if defined(__ANDROID__)
void NextLoggerForTest(const struct __android_log_message* m) {
  const int priority = m->priority;
  const char* tag = m->tag;
  const char* message = m->message;
#else
void NextLoggerForTest(const struct __android_logger_data* d, const char* message) {
  const int priority = d->priority;
  const char* tag = d->tag;
#endif
  std::lock_guard<std::mutex> lock(gMutex);
  Handed().push_back({priority, tag, message, getpid(), gettid()});
  gChanged.notify_all();
}

bool WaitForHanded(const std::string& message) {
  std::unique_lock<std::mutex> lock(gMutex);
  return gChanged.wait_for(lock, std::chrono::seconds(30), [&] {
    for (const LoggedLine& line : Handed()) {
      if (line.message == message) return true;
    }
    return false;
  });
}

// Runs `call` as rsu does (the library's lines shown from info up), and reports on it.
struct Reported {
  Outcome outcome;
  std::string text;
  Json::Value json;
  std::vector<LoggedLine> recorded;
  std::vector<LoggedLine> handed;
};

template <typename Call>
Reported RunAsRsu(const std::vector<std::string>& args, Call call) {
  const Parsed parsed = ParseArgs(args);
  EXPECT_EQ(Parsed::Kind::kRun, parsed.kind) << parsed.text;
  Reported reported;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    Handed().clear();
  }
  StartCallLog(ANDROID_LOG_INFO, NextLoggerForTest);
  reported.outcome.buffer.assign(64, 0);
  reported.outcome.result = call(reported.outcome.buffer.data());
  rsu_cause cause{};
  if (rsu_last_cause(&cause, sizeof(cause)) == 0) reported.outcome.cause = cause;
  StopCallLog();
  reported.recorded = CallLogLines();
  reported.outcome.exchange = ExplainCall(reported.recorded, gettid());
  {
    std::lock_guard<std::mutex> lock(gMutex);
    reported.handed = Handed();
  }
  reported.text = FormatText(parsed.invocation, reported.outcome);
  reported.json = rsu::log::test::ParseJson(FormatJson(parsed.invocation, reported.outcome));
  return reported;
}

std::string LastLine(const std::string& text) {
  const size_t end = text.size() - 1;
  return text.substr(text.rfind('\n', end - 1) + 1, end - text.rfind('\n', end - 1) - 1);
}

// The next logger got exactly the recorded lines of info and above, in order, unchanged.
void ExpectHandedOn(const Reported& reported) {
  std::vector<LoggedLine> shown;
  for (const LoggedLine& line : reported.recorded) {
    if (line.priority >= ANDROID_LOG_INFO) shown.push_back(line);
  }
  ASSERT_EQ(shown.size(), reported.handed.size());
  for (size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i].priority, reported.handed[i].priority);
    EXPECT_EQ(shown[i].tag, reported.handed[i].tag);
    EXPECT_EQ(shown[i].message, reported.handed[i].message);
  }
  EXPECT_LT(shown.size(), reported.recorded.size()) << "debug lines are recorded, not shown";
}

TEST(RsuWhy, EveryFailureTheSimulatorPlaysIsExplained) {
  struct Case {
    const char* name;
    const char* scenario;  // nullptr: no daemon
    std::vector<std::string> args;
    int (*call)(unsigned char*);
    int result;
    std::string why;  // the report's last line
    std::string step;
  };
  const std::vector<Case> cases = {
      {"early close",
       "on modem-config close\n",
       {"modem-config"},
       [](unsigned char* b) { return rsu_get_modem_config(100, b, 64); },
       -1,
       "why: at recv_data: the daemon closed the connection without a reply",
       "recv_data"},
      {"modem error",
       "on simlock-version error 3000\n",
       {"simlock-version"},
       [](unsigned char* b) { return rsu_get_simlock_version(100, b, 64); },
       -3,
       "why: at parse_response: the modem replied ERROR:3000",
       "parse_response"},
      {"buffer too small",
       "modem_config 000102030405060708090A0B0C0D0E0F\n",
       {"modem-config", "--buffer-len", "8"},
       [](unsigned char* b) { return rsu_get_modem_config(100, b, 8); },
       -4,
       "why: at hexStringToByteArray: the buffer is too small: the reply needs 16 bytes, the "
       "buffer holds 8",
       "hexStringToByteArray"},
      {"unsupported request ID",
       "",
       {"request", "9"},
       [](unsigned char* b) { return ModemAPI_Send_request(9, b, 64, 0); },
       -2,
       "why: at ModemAPI_Send_request: request ID 9 is not supported (the dispatcher knows 1 to "
       "7); no operation ran",
       "ModemAPI_Send_request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Simulator> sim;
    if (c.scenario != nullptr) sim.emplace(c.scenario);
    const Reported reported = RunAsRsu(c.args, c.call);
    EXPECT_EQ(c.result, reported.outcome.result);
    EXPECT_EQ(c.why, LastLine(reported.text)) << reported.text;
    EXPECT_EQ(c.step, reported.json["exchange"]["failed_step"].asString());
    EXPECT_EQ(c.result, reported.json["exchange"]["result"].asInt());
    EXPECT_EQ(c.why.substr(c.why.find(": ", 8) + 2),
              reported.json["exchange"]["diagnosis"].asString());
    // The dispatcher's refusal writes one error line and no debug line to keep back.
    if (c.result != -2) ExpectHandedOn(reported);
  }
}

// A failed connect says what its errno says, in the words rsu doctor and rsu log use; the text and
// the JSON's library_cause agree. The log's account (the exchange) keeps its own words: the
// library's connect line carries no errno.
TEST(RsuWhy, AFailedConnectSaysWhatItsErrnoSays) {
  struct Case {
    const char* name;
    bool stale_socket;  // a socket file nobody listens on; else none at all
    const char* errno_name;
    std::string why;
  };
  const Case cases[] = {
      {"no socket", false, "ENOENT",
       "could not connect to rild-oem: no socket (ENOENT): there is no socket at "
       "/dev/socket/rild-oem"},
      {"nobody listens", true, "ECONNREFUSED",
       "could not connect to rild-oem: no daemon (ECONNREFUSED): the socket exists, but no daemon "
       "listens on it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int stale = c.stale_socket ? socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
    if (stale >= 0) {
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      strncpy(addr.sun_path, rsu::protocol::kSocketPath, sizeof(addr.sun_path) - 1);
      ASSERT_EQ(0, bind(stale, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
    }
    const Reported reported =
        RunAsRsu({"api-version"}, [](unsigned char* b) { return rsu_get_api_version(100, b, 64); });
    if (stale >= 0) {
      close(stale);
      unlink(rsu::protocol::kSocketPath);
    }
    EXPECT_EQ(-1, reported.outcome.result);
    EXPECT_EQ("why: at connectTarget: " + c.why, LastLine(reported.text)) << reported.text;
    const Json::Value& cause = reported.json["library_cause"];
    ASSERT_TRUE(cause.isObject()) << reported.text;
    EXPECT_EQ("RSU_CAUSE_CONNECT_FAILED", cause["kind"].asString());
    EXPECT_EQ(c.errno_name, cause["errno"].asString());
    EXPECT_EQ(c.why, cause["why"].asString());
    EXPECT_EQ("connectTarget", reported.json["exchange"]["failed_step"].asString());
  }
}

// Refused by the socket's rights or by the policy: EACCES alone does not say which, and the words
// say so (root, which the tests run as, is not refused by either, so the cause is made here).
TEST(RsuWhy, ARefusedConnectNamesBothGates) {
  for (const int error : {EACCES, EPERM}) {
    rsu_cause cause{};
    cause.kind = RSU_CAUSE_CONNECT_FAILED;
    cause.step = RSU_STEP_CONNECT;
    cause.sys_errno = error;
    const std::string why = CauseWhy(cause, 0);
    EXPECT_EQ(0u, why.find("could not connect to rild-oem: refused by DAC or SELinux (" +
                           ErrnoName(error) + ")"))
        << why;
  }
}

// The note that the modem may have acted: for an update or a reset only, with any of its request
// sent, and for a cause that ended the exchange before a whole reply came. The kinds are written
// out here, apart from the cause table whose columns the note reads.
TEST(RsuWhy, TheMayHaveActedNoteForEachKindOperationAndSent) {
  const std::vector<int> without_a_reply = {
      RSU_CAUSE_NO_MEMORY,        RSU_CAUSE_SETUP_FAILED,    RSU_CAUSE_LOCK_BUSY,
      RSU_CAUSE_SEND_FAILED,      RSU_CAUSE_NO_REPLY,        RSU_CAUSE_LENGTH_CUT_SHORT,
      RSU_CAUSE_BAD_REPLY_LENGTH, RSU_CAUSE_REPLY_CUT_SHORT, RSU_CAUSE_DEADLINE};
  const std::vector<int> changing = {rsu::protocol::kTypeUpdateSimlockSettings,
                                     rsu::protocol::kTypeResetSimlockSettings};
  for (int kind = RSU_CAUSE_NONE; kind <= RSU_CAUSE_DEADLINE; ++kind) {
    for (int type = rsu::protocol::kFirstRequestType - 1; type <= rsu::protocol::kLastRequestType;
         ++type) {
      for (const int sent : {RSU_SENT_NOTHING, RSU_SENT_PART, RSU_SENT_WHOLE}) {
        rsu_cause cause{};
        cause.kind = kind;
        cause.request_type = type;
        cause.sent = sent;
        const bool noted = sent != RSU_SENT_NOTHING &&
                           std::find(changing.begin(), changing.end(), type) != changing.end() &&
                           std::find(without_a_reply.begin(), without_a_reply.end(), kind) !=
                               without_a_reply.end();
        const std::string note = SentNote(cause);
        EXPECT_EQ(noted, !note.empty())
            << rsu::protocol::kCauseKinds[kind].name << " type " << type << " sent " << sent;
        if (noted) {
          EXPECT_EQ(
              std::string(sent == RSU_SENT_PART ? "part of the request" : "the whole request") +
                  " reached the daemon before the exchange failed: the modem may have "
                  "acted on it (read the SIM lock version before repeating it)",
              note);
        }
      }
    }
  }
}

// A receive that failed before any reply byte: rsu log names its errno, in the words live rsu uses
// for the cause, and names the thread's time limit when the library's own line says it ended the
// call. The lines are the real library's.
TEST(RsuWhy, AFailedReceiveNamesItsErrnoInBothReaders) {
  struct Case {
    const char* name;
    const char* scenario;
    int limit_ms;
    std::string diagnosis;  // rsu log's, of the same lines
    std::string why;        // rsu's, from the cause
    const char* kind;       // the library's cause
  };
  const Case cases[] = {
      {"reset", "on api-version reset\n", 0,
       "connection reset by the daemon (ECONNRESET) before any reply byte",
       "why: at recv_data: connection reset by the daemon (ECONNRESET) before any reply byte",
       "RSU_CAUSE_NO_REPLY"},
      {"time limit", "on api-version silence\n", 200,
       "the thread's time limit passed (EAGAIN) before any reply byte; the thread's time limit of "
       "200 ms ended the call at receive",
       "why: at recv_data: the time limit of 200 ms (--timeout) passed while waiting for the reply "
       "(0 reply bytes came); the whole request had been sent; the connection was closed",
       "RSU_CAUSE_DEADLINE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Simulator sim(c.scenario);
    std::vector<std::string> args = {"api-version"};
    if (c.limit_ms != 0) args.insert(args.end(), {"--timeout", std::to_string(c.limit_ms)});
    const int limit = c.limit_ms;
    const Reported reported =
        RunAsRsu(args, [limit](unsigned char* b) {
          rsu_set_thread_timeout_ms(limit);
          const int ret = rsu_get_api_version(100, b, 64);
          rsu_set_thread_timeout_ms(0);
          return ret;
        });
    EXPECT_EQ(-1, reported.outcome.result);
    EXPECT_EQ(c.diagnosis, reported.json["exchange"]["diagnosis"].asString()) << reported.json;
    EXPECT_EQ("nothing_received", reported.json["exchange"]["cause"]["kind"].asString());
    EXPECT_FALSE(reported.json["exchange"]["cause"].isMember("received"));
    EXPECT_EQ(c.why, LastLine(reported.text)) << reported.text;
    EXPECT_EQ(c.kind, reported.json["library_cause"]["kind"].asString());
  }
}

// The library's deadline line after a lock wait that a 10 ms limit cut short: rsu log names the
// limit and the step. The holder waits on a silent daemon until the simulator stops.
TEST(RsuWhy, TheLibrarysDeadlineLineIsNamed) {
  std::optional<Simulator> sim;
  sim.emplace("on modem-status silence\n");
  {
    std::lock_guard<std::mutex> lock(gMutex);
    Handed().clear();
  }
  __android_log_set_logger(NextLoggerForTest);
  const int before = __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
  std::thread holder([] {
    unsigned char own[16] = {};
    (void)rsu_get_modem_status(100, own, sizeof(own));
  });
  ASSERT_TRUE(WaitForHanded("[sendRequest] free command"));
  const Reported reported = RunAsRsu({"api-version", "--timeout", "10"}, [](unsigned char* b) {
    rsu_set_thread_timeout_ms(10);
    const int ret = rsu_get_api_version(100, b, 64);
    rsu_set_thread_timeout_ms(0);
    return ret;
  });
  sim.reset();
  holder.join();
  __android_log_set_logger(DefaultLogger());
  (void)__android_log_set_minimum_priority(before);
  EXPECT_EQ(-1, reported.outcome.result);
  const std::string diagnosis = reported.json["exchange"]["diagnosis"].asString();
  EXPECT_NE(std::string::npos,
            diagnosis.find("; the thread's time limit of 10 ms ended the call at lock"))
      << diagnosis;
  EXPECT_EQ(10, reported.json["exchange"]["cause"]["deadline_ms"].asInt());
  EXPECT_EQ("lock", reported.json["exchange"]["cause"]["deadline_step"].asString());
  EXPECT_EQ("RSU_CAUSE_DEADLINE", reported.json["library_cause"]["kind"].asString());
}

TEST(RsuWhy, ASuccessSaysNothingMore) {
  Simulator sim("");
  const Reported reported =
      RunAsRsu({"api-version"}, [](unsigned char* b) { return rsu_get_api_version(100, b, 64); });
  EXPECT_EQ(2, reported.outcome.result);
  ASSERT_TRUE(reported.outcome.exchange);
  EXPECT_FALSE(reported.outcome.exchange->failed());
  EXPECT_EQ(std::string::npos, reported.text.find("why:")) << reported.text;
  EXPECT_FALSE(reported.json.isMember("exchange"));
  ExpectHandedOn(reported);
}

TEST(RsuWhy, TheLockHeldByASilentDaemon) {
  std::optional<Simulator> sim;
  sim.emplace("on modem-status silence\n");
  // The holder runs before rsu's logger is in place, and waits for a reply that never comes.
  {
    std::lock_guard<std::mutex> lock(gMutex);
    Handed().clear();
  }
  __android_log_set_logger(NextLoggerForTest);
  const int before = __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
  int holder_result = 0;
  std::thread holder([&holder_result] {
    unsigned char own[16] = {};
    holder_result = rsu_get_modem_status(100, own, sizeof(own));
  });
  ASSERT_TRUE(WaitForHanded("[sendRequest] free command"));
  const Reported reported =
      RunAsRsu({"api-version"}, [](unsigned char* b) { return rsu_get_api_version(100, b, 64); });
  EXPECT_EQ(-1, reported.outcome.result);
  const std::string why = LastLine(reported.text);
  EXPECT_EQ(0U, why.find("why: at s_mutex_operation: the exchange lock was not obtained: the wait "
                         "gave up after 100 retries"))
      << reported.text;
  EXPECT_TRUE(reported.json["exchange"]["lock_failed"].asBool());
  EXPECT_EQ(100, reported.json["exchange"]["lock_retries"].asInt());
  // Stopping the simulator closes the silent connection: the holder gets -1.
  sim.reset();
  holder.join();
  EXPECT_EQ(-1, holder_result);
  __android_log_set_logger(DefaultLogger());
  (void)__android_log_set_minimum_priority(before);
}

}  // namespace
}  // namespace rsu::cli
