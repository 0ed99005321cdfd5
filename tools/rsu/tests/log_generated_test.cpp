// rsu log on captures of the library's own lines: the real library runs against rild-oem-sim
// in-process (every result code, a daemon that closes early, a text reply, a missing daemon, a
// silent daemon with a second thread that gives up on the lock), a logger hook records every line
// with its time, process and thread, and liblog's own formatter writes them in each logcat
// format, interleaved with other processes' lines. The capture is made once (the lock wait takes
// its 5 s) and read in every format, with and without the debug lines.
#include <android/log.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <log/logprint.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <optional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log/capture.h"
#include "log/exchanges.h"
#include "log/log_command.h"
#include "log/report.h"
#include "log_batch.h"
#include "log_packaging_check.h"
#include "rsu_simlock/rsu_simlock.h"
#include "simulator.h"
#include "trace_check.h"

namespace rsu::log {
namespace {

struct Line {
  int64_t realtime_ns;
  int pid;
  int tid;
  int priority;
  std::string tag;
  std::string message;
};

std::mutex gMutex;
std::condition_variable gChanged;
// Outlives static destructors: threads may still log while the process exits.
std::vector<Line>& AllLines() {
  static auto* lines = new std::vector<Line>();
  return *lines;
}
// liblog's stderr lines, as a host writes them. Atomic: a thread still waiting on the simulator
// logs (and reads it) after the capture has ended and closed it.
std::atomic<int> gStderrCopy{-1};
// Held for a whole Hook on the host: the stderr copy swaps STDERR_FILENO, which two logging threads
// must not do at once, and the test reads the copy only once no line is half written into it.
std::mutex gHookMutex;

void Record(int priority, const char* tag, const char* message) {
  timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  {
    std::lock_guard<std::mutex> lock(gMutex);
    AllLines().push_back({now.tv_sec * 1000000000LL + now.tv_nsec, static_cast<int>(getpid()),
                       static_cast<int>(syscall(SYS_gettid)), priority, tag ? tag : "",
                       message ? message : ""});
  }
  gChanged.notify_all();
}

#if defined(__ANDROID__)
void Hook(const struct __android_log_message* message) {
  Record(message->priority, message->tag, message->message);
}
#else
void Hook(const struct __android_logger_data* data, const char* message) {
  std::lock_guard<std::mutex> hook(gHookMutex);
  Record(data->priority, data->tag, message);
  // The host's own stderr line for the same message, into a file of its own.
  const int copy = gStderrCopy.load();
  if (copy >= 0) {
    const int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    dup2(copy, STDERR_FILENO);
    __android_log_stderr_logger(data, message);
    (void)fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
  }
}
#endif

size_t LineCount() {
  std::lock_guard<std::mutex> lock(gMutex);
  return AllLines().size();
}

// Blocks until a line from `first` on has this message.
bool WaitForMessage(size_t first, const std::string& text) {
  std::unique_lock<std::mutex> lock(gMutex);
  return gChanged.wait_for(lock, std::chrono::seconds(30), [&] {
    for (size_t i = first; i < AllLines().size(); ++i) {
      if (AllLines()[i].message == text) return true;
    }
    return false;
  });
}

// What each exchange of the run should come out as.
struct Expected {
  const char* operation;  // with debug lines; nullptr for none
  const char* operation_without_debug;
  std::optional<int> request_id;  // with debug lines (the dispatcher's line is a debug line)
  std::optional<int> result;      // nullopt: incomplete
  const char* failed_step;        // "" for none
  ReplyKind reply_kind;
  bool other_thread = false;  // run on the second thread
};

constexpr char kKeyHex[] = "A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF";

const std::vector<Expected>& Exchanges() {
  static const std::vector<Expected> expected = {
      {"rsu_get_shared_key", "rsu_get_shared_key", {}, 32, "", ReplyKind::kBytes},
      {"rsu_get_api_version", "rsu_get_api_version", 7, -5, "parse_response", ReplyKind::kUnknown},
      {"rsu_get_modem_status", "rsu_get_modem_status", {}, -3, "parse_response",
       ReplyKind::kUnknown},
      {"rsu_get_sim_slots", "rsu_get_sim_slots", {}, 2, "", ReplyKind::kText},
      {"rsu_get_simlock_version", "rsu_get_simlock_version", {}, 1, "parse_response",
       ReplyKind::kError3001},
      {"rsu_get_modem_config", "rsu_get_modem_config", {}, -4, "hexStringToByteArray",
       ReplyKind::kUnknown},
      {"rsu_reset_simlock_settings", "rsu_reset_simlock_settings", {}, -1, "recv_data",
       ReplyKind::kUnknown},
      {nullptr, nullptr, 9, -2, "ModemAPI_Send_request", ReplyKind::kUnknown},
      {"rsu_get_api_version", nullptr, {}, -4, "rsu_op_buff", ReplyKind::kUnknown},
      {"rsu_update_simlock_settings", "rsu_update_simlock_settings", {}, 4, "", ReplyKind::kBytes},
      {"rsu_get_modem_config", "rsu_get_modem_config", {}, -1, "sendRequest", ReplyKind::kUnknown},
      {"rsu_get_modem_config", "rsu_get_modem_config", 6, 8, "", ReplyKind::kBytes},
      {"rsu_get_api_version", "rsu_get_api_version", {}, 0, "", ReplyKind::kEmpty},
      {"rsu_get_sim_slots", nullptr, {}, -1, "connectTarget", ReplyKind::kUnknown},
      // A silent daemon: the holder is cut off by the end of the capture; the waiter gives up.
      {"rsu_get_modem_status", "rsu_get_modem_status", {}, std::nullopt, "", ReplyKind::kUnknown,
       true},
      {"rsu_get_api_version", nullptr, {}, -1, "s_mutex_operation", ReplyKind::kUnknown},
  };
  return expected;
}
constexpr size_t kHolder = 15;  // numbers of the lock's holder and its waiter
constexpr size_t kWaiter = 16;

using sim::test::Simulator;

// The run, once per binary: every line the library wrote, and the stderr lines of the host.
struct Run {
  std::vector<Line> lines;
  std::string stderr_text;
  int other_tid = -1;
};

Run* gRun = nullptr;

void MakeRun() {
  gRun = new Run();
  char path[] = "/tmp/rsu_log_stderr_XXXXXX";
  gStderrCopy = mkstemp(path);
  ASSERT_GE(gStderrCopy.load(), 0);
  unlink(path);
  __android_log_set_logger(Hook);
  __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
  {
    std::lock_guard<std::mutex> lock(gMutex);
    AllLines().clear();
  }
  unsigned char buf[64] = {};
  {
    Simulator sim(
        "modem_config 0001020304050607\n"
        "on api-version error 42\n"
        "on modem-status error 3000\n"
        "on sim-slots text OK\n"
        "on simlock-version error 3001\n"
        "on reset close\n"
        "on update-settings delay 60\n"
        "on shared-key modem\n");
    EXPECT_EQ(32, rsu_get_shared_key(100, buf, sizeof(buf)));
    EXPECT_EQ(-5, ModemAPI_Send_request(MODEM_REQUEST_GET_API_VERSION, buf, sizeof(buf), 0));
    EXPECT_EQ(-3, rsu_get_modem_status(100, buf, sizeof(buf)));
    EXPECT_EQ(2, rsu_get_sim_slots(100, buf, sizeof(buf)));
    EXPECT_EQ(1, rsu_get_simlock_version(100, buf, sizeof(buf)));
    EXPECT_EQ(-4, rsu_get_modem_config(100, buf, 4));
    EXPECT_EQ(-1, rsu_reset_simlock_settings(100));
    EXPECT_EQ(-2, ModemAPI_Send_request(9, buf, sizeof(buf), 0));
    EXPECT_EQ(-4, rsu_get_api_version(100, nullptr, 64));
    buf[0] = 0x0A;
    buf[1] = 0x0B;
    EXPECT_EQ(4, rsu_update_simlock_settings(100, buf, 2, sizeof(buf)));
    EXPECT_EQ(-1, rsu_get_modem_config(256, buf, sizeof(buf)));
    EXPECT_EQ(8, ModemAPI_Send_request(MODEM_REQUEST_GET_MODEM_CONFIG, buf, sizeof(buf), 0));
  }
  {
    Simulator sim("on api-version text\n");
    EXPECT_EQ(0, rsu_get_api_version(100, buf, sizeof(buf)));
  }
  EXPECT_EQ(-1, rsu_get_sim_slots(100, buf, sizeof(buf)));  // no daemon
  {
    std::optional<Simulator> sim;
    sim.emplace("on modem-status silence\n");
    int holder_result = 0;
    const size_t first = LineCount();
    std::thread holder([&holder_result] {
      unsigned char own[16] = {};
      holder_result = rsu_get_modem_status(100, own, sizeof(own));
    });
    EXPECT_TRUE(WaitForMessage(first, "[sendRequest] free command"));
    EXPECT_EQ(-1, rsu_get_api_version(100, buf, sizeof(buf)));
    // The capture ends here, with the holder still waiting for its reply.
    {
      std::lock_guard<std::mutex> lock(gMutex);
      gRun->lines = AllLines();
    }
    {
      std::lock_guard<std::mutex> hook(gHookMutex);
      off_t size = lseek(gStderrCopy, 0, SEEK_END);
      gRun->stderr_text.resize(static_cast<size_t>(size));
      EXPECT_EQ(size, pread(gStderrCopy, gRun->stderr_text.data(), gRun->stderr_text.size(), 0));
      close(gStderrCopy.exchange(-1));
    }
    // Stopping the simulator closes the silent connection: the holder gets -1.
    sim.reset();
    holder.join();
    EXPECT_EQ(-1, holder_result);
  }
  for (const Line& line : gRun->lines) {
    if (line.tid != static_cast<int>(syscall(SYS_gettid))) gRun->other_tid = line.tid;
  }
}

// A logcat format: its verb and modifiers, and what it tells.
struct Format {  // NOLINT(clang-analyzer-optin.performance.Padding): a table, kept readable
  const char* name;
  std::vector<const char*> words;
  bool has_pid;
  bool has_tid;
  bool has_time;  // to the millisecond or better
  bool debug_lines;
  std::vector<const char*> other_words = {};  // every other line in this format instead
  bool crlf = false;
};

// Other processes' lines between the library's: another tag with a message of the library's,
// and a system line.
std::vector<Line> Interleaved(const std::vector<Line>& lines, bool debug_lines,
                              size_t* others) {
  std::vector<Line> out;
  *others = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!debug_lines && lines[i].priority < ANDROID_LOG_INFO) continue;
    if (i % 3 == 0) {
      out.push_back({lines[i].realtime_ns, 4242, 4250, ANDROID_LOG_INFO, "WifiHAL", "connect..."});
      out.push_back({lines[i].realtime_ns, 1, 1, ANDROID_LOG_WARN, "init",
                     "Service 'vendor.x' is being restarted"});
      *others += 2;
    }
    out.push_back(lines[i]);
  }
  return out;
}

AndroidLogFormat* NewFormat(const std::vector<const char*>& words) {
  AndroidLogFormat* logformat = android_log_format_new();
  for (const char* word : words) {
    android_log_setPrintFormat(logformat, android_log_formatFromString(word));
  }
  return logformat;
}

std::string Write(const Format& format, const std::vector<Line>& lines) {
  AndroidLogFormat* formats[2] = {
      NewFormat(format.words),
      NewFormat(format.other_words.empty() ? format.words : format.other_words)};
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    AndroidLogFormat* logformat = formats[i % 2];
    AndroidLogEntry entry = {};
    entry.tv_sec = static_cast<time_t>(line.realtime_ns / 1000000000);
    entry.tv_nsec = static_cast<decltype(entry.tv_nsec)>(line.realtime_ns % 1000000000);
    entry.priority = static_cast<android_LogPriority>(line.priority);
    entry.uid = static_cast<int32_t>(getuid());
    entry.pid = line.pid;
    entry.tid = line.tid;
    entry.tag = line.tag.c_str();
    entry.tagLen = line.tag.size();
    entry.message = line.message.c_str();
    entry.messageLen = line.message.size();
    char buffer[1024];
    size_t length = 0;
    char* formatted = android_log_formatLogLine(logformat, buffer, sizeof(buffer), &entry, &length);
    std::string piece(formatted, length);
    if (formatted != buffer) free(formatted);
    if (format.crlf) {
      for (size_t at = piece.find('\n'); at != std::string::npos; at = piece.find('\n', at + 2)) {
        piece.replace(at, 1, "\r\n");
      }
    }
    text += piece;
  }
  android_log_format_free(formats[0]);
  android_log_format_free(formats[1]);
  return text;
}

void CheckExchanges(const Format& format, const Analysis& analysis) {
  const std::vector<Expected>& expected = Exchanges();
  ASSERT_EQ(expected.size(), analysis.exchanges.size());
  const int pid = static_cast<int>(getpid());
  for (size_t i = 0; i < expected.size(); ++i) {
    const Expected& want = expected[i];
    const Exchange& got = analysis.exchanges[i];
    SCOPED_TRACE("exchange #" + std::to_string(i + 1) + ": " + FormatText(got));
    const char* operation = format.debug_lines ? want.operation : want.operation_without_debug;
    EXPECT_EQ(operation ? operation : "", got.operation);
    EXPECT_EQ(want.result.has_value(), got.complete);
    EXPECT_EQ(want.result, got.result);
    EXPECT_EQ(want.failed_step, got.failed_step);
    if (want.result && *want.result >= 0) {
      EXPECT_EQ(want.reply_kind, got.reply_kind);
    }
    EXPECT_EQ(want.failed_step[0] != '\0' || !want.result, got.failed());
    if (format.debug_lines || want.request_id == 9) {
      EXPECT_EQ(want.request_id, got.request_id);
    }
    EXPECT_EQ(format.has_pid ? pid : -1, got.pid);
    const int tid = want.other_thread ? gRun->other_tid : static_cast<int>(syscall(SYS_gettid));
    EXPECT_EQ(format.has_tid ? tid : -1, got.tid);
    EXPECT_EQ(format.has_time, got.duration_ms().has_value());
    EXPECT_FALSE(got.diagnosis.empty());
    // Traffic is redacted unless the build is debuggable; the shared key's always.
    if (got.operation == "rsu_get_shared_key") {
      EXPECT_TRUE(got.redacted);
    }
  }
  const Exchange& waiter = analysis.exchanges[kWaiter - 1];
  EXPECT_TRUE(waiter.lock_failed);
  EXPECT_EQ(100, waiter.lock_retries);
  EXPECT_EQ(kHolder, waiter.lock_holder);
  EXPECT_NE(std::string::npos, waiter.diagnosis.find("#" + std::to_string(kHolder))) << waiter.diagnosis;
  if (format.has_time) {
    // 100 sleeps of at least 50 ms each.
    ASSERT_TRUE(waiter.lock_wait_ms());
    EXPECT_GE(*waiter.lock_wait_ms(), 4999.0);
  }
  EXPECT_EQ(8, analysis.exchanges[5].needed_length);
  EXPECT_NE(std::string::npos,
            analysis.exchanges[kHolder - 1].diagnosis.find("waiting for the reply"))
      << analysis.exchanges[kHolder - 1].diagnosis;
  const Exchange& free_lock = analysis.exchanges[0];
  if (format.debug_lines || format.has_time) {
    EXPECT_EQ(0, free_lock.lock_retries);
  }
}

// One format: the analysis, and rsu log's JSON lines, trace file and text report.
void CheckFormat(const Format& format) {
  size_t others = 0;
  const std::string text = Write(format, Interleaved(gRun->lines, format.debug_lines, &others));
  // RSU_LOG_CAPTURE_DIR=DIR keeps each generated capture as DIR/<format>.txt, to look at.
  if (const char* dir = getenv("RSU_LOG_CAPTURE_DIR")) {
    std::ofstream(std::string(dir) + "/" + format.name + ".txt") << text;
  }
  std::istringstream in(text);
  const Analysis analysis = Analyze(ReadCapture(in));
  CheckExchanges(format, analysis);
  EXPECT_EQ(others, analysis.other_tags);
  EXPECT_EQ(0u, analysis.unparsed);
  EXPECT_EQ(0u, analysis.outside_lines);

  // The command's three outputs from the same capture: nothing of the key in any of them.
  std::istringstream input(text);
  std::ostringstream out;
  std::ostringstream err;
  const std::string trace_path = "/tmp/rsu_log_trace_" + std::to_string(getpid()) + ".json";
  EXPECT_EQ(kExitSomeFailed, RunLog({"-", "--json", "--trace", trace_path}, input, out, err))
      << err.str();
  std::istringstream lines(out.str());
  std::string line;
  size_t count = 0;
  size_t summaries = 0;
  for (; std::getline(lines, line); ++count) {
    const Json::Value json = test::ParseJson(line);
    // The run's last line is its summary; the others are its exchanges.
    if (json["type"] == "summary") {
      ++summaries;
      --count;
      continue;
    }
    for (const char* key : {"operation", "request_type", "request_code", "request_id", "pid", "tid",
                            "start", "end", "duration_ms", "lock_retries", "result",
                            "result_name", "complete", "failed_step", "diagnosis"}) {
      EXPECT_TRUE(json.isMember(key)) << key << " missing in " << line;
    }
    ASSERT_LT(count, analysis.exchanges.size());
    const Exchange& e = analysis.exchanges[count];
    EXPECT_EQ(e.result ? Json::Value(*e.result) : Json::Value(), json["result"]);
    EXPECT_EQ(e.complete, json["complete"].asBool());
    EXPECT_EQ(format.has_time, json["start"].isString() && json["end"].isString());
  }
  EXPECT_EQ(analysis.exchanges.size(), count);
  EXPECT_EQ(1u, summaries);
  std::ifstream trace_file(trace_path);
  const std::string trace((std::istreambuf_iterator<char>(trace_file)),
                          std::istreambuf_iterator<char>());
  unlink(trace_path.c_str());
  const Json::Value json = test::ParseJson(trace);
  EXPECT_TRUE(test::IsValidTrace(json));
  size_t exchange_events = 0;
  size_t wait_events = 0;
  for (const Json::Value& event : json["traceEvents"]) {
    if (event["ph"] != "X") continue;
    (event["cat"].asString() == "lock" ? wait_events : exchange_events)++;
    if (event["cat"].asString() != "lock") {
      EXPECT_TRUE(event["args"].isMember("result"));
    }
  }
  EXPECT_EQ(format.has_time ? analysis.exchanges.size() : 0u, exchange_events);
  EXPECT_EQ(format.has_time ? 1u : 0u, wait_events);  // only the waiter waited

  std::istringstream again(text);
  std::ostringstream report;
  EXPECT_EQ(kExitSomeFailed, RunLog({}, again, report, err));
  for (const std::string& output : {out.str(), trace, report.str()}) {
    EXPECT_EQ(std::string::npos, output.find(kKeyHex)) << output;
  }
  EXPECT_NE(std::string::npos, report.str().find("16 exchanges: 5 completed without an error, "
                                                 "10 failed, 1 incomplete"))
      << report.str();
}

const std::vector<Format>& Formats() {
  static const auto* formats = new std::vector<Format>{
    {"threadtime", {"threadtime"}, true, true, true, true},
    {"threadtime_no_debug", {"threadtime"}, true, true, true, false},
    {"time", {"time"}, true, false, true, true},
    {"brief", {"brief"}, true, false, false, true},
    {"brief_no_debug", {"brief"}, true, false, false, false},
    {"process", {"process"}, true, false, false, true},
    {"thread", {"thread"}, true, true, false, true},
    {"thread_no_debug", {"thread"}, true, true, false, false},
    {"tag", {"tag"}, false, false, false, true},
    {"long", {"long"}, true, true, true, true},
    {"long_uid_usec", {"long", "uid", "usec"}, true, true, true, true},
    {"threadtime_year_usec", {"threadtime", "year", "usec"}, true, true, true, true},
    {"threadtime_UTC_zone", {"threadtime", "UTC", "zone"}, true, true, true, true},
    {"threadtime_epoch", {"threadtime", "epoch"}, true, true, true, true},
    {"threadtime_monotonic", {"threadtime", "monotonic"}, true, true, true, false},
    {"threadtime_uid_printable", {"threadtime", "uid", "printable"}, true, true, true, true},
    {"time_usec_zone_uid", {"time", "usec", "zone", "uid"}, true, false, true, true},
    {"process_uid", {"process", "uid"}, true, false, false, true},
    {"thread_uid", {"thread", "uid"}, true, true, false, true},
    {"brief_color", {"brief", "color"}, true, false, false, true},
      {"mixed_crlf", {"threadtime"}, true, true, true, true, {"long", "year", "usec"}, true},
  };
  return *formats;
}

// The run is made once (the lock wait takes 5 s) and read in every format.
TEST(RsuLogGenerated, EveryExchangeDiagnosedInEveryFormat) {
  MakeRun();
  ASSERT_NE(nullptr, gRun);
  ASSERT_FALSE(HasFailure()) << "the run itself went wrong";
  for (const Format& format : Formats()) {
    SCOPED_TRACE(format.name);
    CheckFormat(format);
  }
  {
    SCOPED_TRACE("every packaging of the threadtime capture");
    size_t others = 0;
    test::CheckEveryPackaging(Write(Formats()[0], Interleaved(gRun->lines, true, &others)));
  }
#if !defined(__ANDROID__)
  // liblog's own stderr lines on a host, with real threads. Whole seconds: no durations, so only
  // the order of the lines settles the lock's holder.
  SCOPED_TRACE("liblog's stderr lines");
  std::istringstream in(gRun->stderr_text);
  const Analysis analysis = Analyze(ReadCapture(in));
  EXPECT_EQ(0u, analysis.unparsed);
  CheckExchanges({"stderr", {}, true, true, false, true}, analysis);
#endif
}

}  // namespace
}  // namespace rsu::log
