// rsu log as a stream and over several captures: the two faults of the earlier reader (a lock
// waiter cut off by the capture's end, a millisecond capture's trace), the summary across
// sources, the command's rough edges as a table, and exchanges handed out as they settle.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "capture_builder.h"
#include "json_output_keeper.h"
#include "log/assemble.h"
#include "log/diagnose.h"
#include "log/line_match.h"
#include "log/log_command.h"
#include "log_batch.h"
#include "trace_check.h"

namespace rsu::log {
namespace {

using test::ApiVersion;
using test::ConnectFailed;
using test::First;
using test::Lines;

struct Ran {
  int exit_code;
  std::string out;
  std::string err;
};

Ran RunCommand(const std::vector<std::string>& args, const std::string& input) {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  const int code = RunLog(args, in, out, err);
  test::KeepJsonOutput(args, out.str());
  return {code, out.str(), err.str()};
}

// The exchanges' lines of a --json run: every line but the summary, which ends the run.
std::vector<Json::Value> JsonLines(const std::string& text) {
  std::vector<Json::Value> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(test::ParseJson(line));
  EXPECT_FALSE(lines.empty());
  if (!lines.empty()) {
    EXPECT_EQ("summary", lines.back()["type"].asString());
    lines.pop_back();
  }
  return lines;
}

// A line of one thread at a given millisecond.
std::string At(int ms, int tid, const std::string& line) {
  char prefix[64];
  (void)snprintf(prefix, sizeof(prefix), "01-02 03:04:05.%03d   100 %5d ", ms, tid);
  return prefix + line + "\n";
}

TEST(RsuLogStream, ACutOffLockWaiterIsIncompleteInTextAsInJson) {
  // Thread 101 holds the lock, waiting on a silent daemon; thread 102 gives up on the lock, and
  // the capture ends before its exit line.
  const std::string capture =
      Lines(100, 101, 0, First(ApiVersion(), 11)) +
      Lines(100, 102, 20,
            {"D [RSU]SIMLOCK_IPC: rsu_get_api_version: 0, 100, 64",
             "I [RSU]RIL_C_ADAPTOR: setUp 0 ...", "D [RSU]SIMLOCK_IPC: try lock returns 16",
             "E [RSU]SIMLOCK_IPC: s_mutex_operation lock failed !!!"});
  const Ran text = RunCommand({}, capture);
  EXPECT_EQ(kExitSomeFailed, text.exit_code);
  const size_t waiter = text.out.find("#2 ");
  ASSERT_NE(std::string::npos, waiter) << text.out;
  const std::string line = text.out.substr(waiter, text.out.find('\n', waiter) - waiter);
  EXPECT_NE(std::string::npos, line.find("-> incomplete: the capture ends")) << line;
  EXPECT_EQ(std::string::npos, line.find("the exchange lock was not obtained")) << line;

  const std::vector<Json::Value> json = JsonLines(RunCommand({"--json"}, capture).out);
  ASSERT_EQ(2u, json.size());
  EXPECT_FALSE(json[1]["complete"].asBool());
  EXPECT_TRUE(json[1]["result"].isNull());
  EXPECT_EQ("INCOMPLETE", json[1]["result_name"].asString());
  EXPECT_EQ(json[1]["diagnosis"].asString(), line.substr(line.find("-> ") + 3));
  // The holder is still named, as data.
  EXPECT_EQ(1u, json[1]["lock_holder"].asUInt());
  EXPECT_EQ("incomplete", json[1]["cause"]["kind"].asString());
  EXPECT_EQ(1u, json[1]["cause"]["holder"]["number"].asUInt());
  EXPECT_FALSE(json[1]["cause"]["holder"]["complete"].asBool());
}

TEST(RsuLogStream, AMillisecondTraceDrawsNoFalseNesting) {
  // Without debug lines: an exchange from ms 0 to ms 2, then three refused calls, each a single
  // line, in the same millisecond as its end.
  std::string capture;
  const std::vector<std::string> lines = ConnectFailed();
  for (size_t i = 0; i < lines.size(); ++i) capture += At(static_cast<int>(i / 3), 101, lines[i]);
  for (int i = 0; i < 3; ++i) capture += At(2, 101, "E [RSU]SIMLOCK_IPC: rsu_op_buff: buff is NULL");

  const std::string path = "/tmp/rsu_log_stream_trace_" + std::to_string(getpid()) + ".json";
  const Ran ran = RunCommand({"--trace", path}, capture);
  ASSERT_EQ(kExitSomeFailed, ran.exit_code) << ran.err;
  std::ifstream file(path);
  const Json::Value trace = test::ParseJson(
      std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()));
  unlink(path.c_str());
  ASSERT_TRUE(test::IsValidTrace(trace));
  std::vector<const Json::Value*> slices;
  for (const Json::Value& event : trace["traceEvents"]) {
    if (event["ph"] == "X" && event["cat"].asString().rfind("exchange", 0) == 0) {
      slices.push_back(&event);
    }
  }
  ASSERT_EQ(4u, slices.size());
  std::sort(slices.begin(), slices.end(), [](const Json::Value* a, const Json::Value* b) {
    return (*a)["ts"].asInt64() < (*b)["ts"].asInt64();
  });
  // One thread runs one call at a time: its exchanges follow each other, none inside another.
  for (size_t i = 0; i < slices.size(); ++i) {
    const Json::Value& slice = *slices[i];
    SCOPED_TRACE(slice.toStyledString());
    EXPECT_GE(slice["dur"].asInt64(), 1);
    if (i > 0) {
      const Json::Value& before = *slices[i - 1];
      EXPECT_GE(slice["ts"].asInt64(), before["ts"].asInt64() + before["dur"].asInt64());
    }
    // The capture's own times stay in the args.
    EXPECT_EQ(i == 0 ? 0 : 2000, slice["args"]["captured_ts"].asInt64());
    EXPECT_EQ(i == 0 ? 2000 : 0, slice["args"]["captured_dur"].asInt64());
  }
  EXPECT_EQ(1000, trace["otherData"]["time_resolution_us"].asInt64());
  EXPECT_TRUE(trace["otherData"]["laid_end_to_end"].isString());
}

class TempDir {
 public:
  TempDir() {
    char path[] = "/tmp/rsu_log_sources_XXXXXX";
    path_ = mkdtemp(path) != nullptr ? path : "";
  }
  ~TempDir() {
    for (const std::string& file : files_) unlink(file.c_str());
    rmdir(path_.c_str());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string Write(const std::string& name, const std::string& text) {
    const std::string file = path_ + "/" + name;
    std::ofstream(file) << text;
    files_.push_back(file);
    return file;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

TEST(RsuLogStream, SeveralCapturesOneSummary) {
  const std::vector<std::string> connect_failed = ConnectFailed();
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  // A directory is read in name order: b before c, whatever order they were written in.
  const std::string c = dir.Write("c.txt", Lines(300, 301, 0, First(ApiVersion(), 5)));
  const std::string b = dir.Write("b.txt", Lines(200, 201, 0, ApiVersion()) +
                                               Lines(200, 202, 100, connect_failed));
  TempDir other;
  const std::string a = other.Write("a.txt", Lines(100, 101, 0, ApiVersion()));

  const Ran text = RunCommand({a, dir.path()}, "");
  EXPECT_EQ(kExitSomeFailed, text.exit_code) << text.err;
  for (const std::string& expected :
       {std::string("4 exchanges: 2 completed without an error, 1 failed, 1 incomplete\n"),
        std::string("  rsu_get_api_version: 1 INCOMPLETE, 2 OK\n"),
        std::string("  (operation unknown): 1 MODEM_STATUS_FAILED\n"),
        std::string("failures by diagnosis: 1 connect_failed, 1 incomplete\n"),
        "by source:\n  " + a + ": 1 exchange, 0 failed, 0 incomplete\n  " + b +
            ": 2 exchanges, 1 failed, 0 incomplete\n  " + c +
            ": 1 exchange, 0 failed, 1 incomplete\n"}) {
    EXPECT_NE(std::string::npos, text.out.find(expected)) << expected << "\nin:\n" << text.out;
  }

  const std::vector<Json::Value> json = JsonLines(RunCommand({a, dir.path(), "--json"}, "").out);
  std::vector<std::string> sources;
  for (const Json::Value& line : json) sources.push_back(line["source"].asString());
  EXPECT_EQ((std::vector<std::string>{a, b, b, c}), sources);
  EXPECT_EQ("connect_failed", json[2]["cause"]["kind"].asString());
  EXPECT_EQ(-1, json[2]["cause"]["error_code"].asInt());

  // A source that cannot be read is said, and the others are still read.
  const Ran missing = RunCommand({a, dir.path() + "/missing.txt"}, "");
  EXPECT_EQ(kExitUsage, missing.exit_code);
  EXPECT_NE(std::string::npos, missing.err.find("missing.txt")) << missing.err;
  EXPECT_NE(std::string::npos, missing.out.find("1 exchange: 1 completed")) << missing.out;
}

// A stream that refuses every byte, as stdout does on a full disk.
class FullBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(RsuLogStream, RoughEdges) {
  const std::string good = Lines(100, 101, 0, ApiVersion());
  const std::vector<std::string> connect_failed = ConnectFailed();
  std::vector<std::string> dispatched = ApiVersion();
  dispatched.insert(dispatched.begin(),
                    "D [RSU]SIMLOCK11_IPC: MODEM_REQUEST_GET_API_VERSION: buffer_len:64, "
                    "payload_len:0");
  std::vector<std::string> null_reply = ApiVersion();
  null_reply[12] = "I [RSU]SIMLOCK_IPC: (recv-2). received data: (null)";
  null_reply[13] = "E [RSU]SIMLOCK_IPC: checkByte Error: (";
  null_reply[14] = "I [RSU]SIMLOCK_IPC: [parse_response]: 0";
  null_reply[18] = "I [RSU]SIMLOCK_IPC: executeRequest: ret: 0";
  null_reply[19] = "D [RSU]SIMLOCK_IPC: rsu_get_api_version: ret=0, [status_buffer]00000000";
  const std::string two = good + Lines(200, 201, 100, dispatched);
  const std::string noise = "01-02 03:04:00.000  1  1 I init: hello\n";
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int exit_code;
    std::vector<std::string> out_has;
    std::vector<std::string> err_has;
  };
  const std::vector<Case> cases = {
      // The dispatcher by its function's name: the calls made through it.
      {{"--operation", "ModemAPI_Send_request", "--json"}, two, kExitAllCompleted,
       {"\"request_id\":7", "\"pid\":200"}, {}},
      {{"--operation", "api-version"}, two, kExitAllCompleted, {"2 exchanges: 2 completed"}, {}},
      // Filters read the outcome: a completed exchange that failed is one of the failed.
      {{"--only", "failed"}, good + Lines(300, 301, 200, connect_failed), kExitSomeFailed,
       {"\n1 exchange: 0 completed without an error, 1 failed", "at connectTarget"}, {}},
      {{"--only", "ok", "--json"}, good + Lines(300, 301, 200, connect_failed), kExitAllCompleted,
       {"\"pid\":100"}, {}},
      // One of a thing is one, not ones.
      {{"--tid", "101"}, two, kExitAllCompleted, {"\n1 exchange: 1 completed"}, {}},
      {{}, noise, kExitNoLibraryLines, {}, {"(1 line read, 1 of other tags"}},
      // A "(null)" reply cannot be read as JSON's null.
      {{"--json"}, Lines(100, 101, 0, null_reply), kExitAllCompleted,
       {"\"reply_kind\":\"(null)\"", "\"kind\":\"null_reply\""}, {}},
      // With --json, errors are JSON objects on stdout too; the words stay on stderr.
      {{"/nonexistent/capture.txt", "--json"}, "", kExitUsage,
       {"\"error\":\"input\"", "\"exit_code\":64"}, {"cannot read /nonexistent/capture.txt"}},
      {{"--frob", "--json"}, good, kExitUsage, {"\"error\":\"usage\""}, {"unknown option '--frob'"}},
      {{"--json"}, noise, kExitNoLibraryLines, {"\"error\":\"no_library_lines\""}, {"holds no line"}},
      {{"--pid", "99999999999"}, good, kExitUsage, {}, {"out of range"}},
      {{"--help"}, "", kExitAllCompleted, {"ModemAPI_Send_request", "74  standard output"}, {}},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& arg : c.args) joined += arg + " ";
    SCOPED_TRACE("rsu log " + joined);
    const Ran ran = RunCommand(c.args, c.input);
    EXPECT_EQ(c.exit_code, ran.exit_code) << ran.err;
    for (const std::string& text : c.out_has) EXPECT_NE(std::string::npos, ran.out.find(text)) << text << " in " << ran.out;
    for (const std::string& text : c.err_has) EXPECT_NE(std::string::npos, ran.err.find(text)) << text << " in " << ran.err;
    if (c.exit_code != kExitAllCompleted && c.exit_code != kExitSomeFailed &&
        std::find(c.args.begin(), c.args.end(), "--json") == c.args.end()) {
      EXPECT_EQ("", ran.out);  // errors leave stdout alone without --json
    }
  }

  // Standard output that cannot be written: a message and EX_IOERR, for a report and for help.
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               std::vector<std::string>{"--json"},
                                               std::vector<std::string>{"--help"}}) {
    FullBuffer full;
    std::ostream out(&full);
    std::istringstream in(good);
    std::ostringstream err;
    EXPECT_EQ(kExitIoError, RunLog(args, in, out, err));
    EXPECT_NE(std::string::npos, err.str().find("cannot write to standard output")) << err.str();
  }
}

TEST(RsuLogStream, HandsOutEachExchangeAsItSettles) {
  // Many processes, one exchange each, each ending with its exit line: each is handed out at its
  // last line and nothing stays open, however long the capture.
  std::vector<size_t> settled;
  Assembler assembler([&settled](Exchange&& e) { settled.push_back(e.number); });
  std::istringstream unused;
  for (int i = 0; i < 300; ++i) {
    std::istringstream in(Lines(1000 + i, 1000 + i, i * 30, ApiVersion()));
    ReadCapture(in, &assembler);
    ASSERT_EQ(static_cast<size_t>(i + 1), settled.size());
    ASSERT_EQ(0u, assembler.open_exchanges());
  }
  assembler.Finish();
  ASSERT_EQ(300u, settled.size());
  EXPECT_TRUE(std::is_sorted(settled.begin(), settled.end()));
}

TEST(RsuLogStream, AWaitForAHolderThatStaysOpenIsBounded) {
  // Thread 101 holds the lock on a silent daemon; thread 102 gives up and returns; then other
  // processes' exchanges go on. The waiter is handed out once they have written 200 lines, and
  // says the holder had not finished by then, instead of waiting for the end of the capture.
  std::string capture = Lines(100, 101, 0, First(ApiVersion(), 11)) +
                        Lines(100, 102, 20,
                              {"D [RSU]SIMLOCK_IPC: rsu_get_api_version: 0, 100, 64",
                               "I [RSU]RIL_C_ADAPTOR: setUp 0 ...",
                               "D [RSU]SIMLOCK_IPC: try lock returns 16",
                               "E [RSU]SIMLOCK_IPC: s_mutex_operation lock failed !!!",
                               "I [RSU]SIMLOCK_IPC: executeRequest: ret: -1",
                               "D [RSU]SIMLOCK_IPC: rsu_get_api_version: ret=-1, "
                               "[status_buffer]00000000"});
  for (int i = 0; i < 12; ++i) capture += Lines(200 + i, 200 + i, 100 + 30 * i, ApiVersion());
  std::vector<Exchange> settled;
  size_t settled_before_finish = 0;
  Assembler assembler([&settled](Exchange&& e) {
    Conclude(&e);
    settled.push_back(std::move(e));
  });
  std::istringstream in(capture);
  ReadCapture(in, &assembler);
  for (const Exchange& e : settled) settled_before_finish += e.number == 2 ? 1 : 0;
  assembler.Finish();
  EXPECT_EQ(1u, settled_before_finish);
  ASSERT_EQ(14u, settled.size());
  const auto found = std::find_if(settled.begin(), settled.end(),
                                  [](const Exchange& e) { return e.number == 2; });
  ASSERT_NE(settled.end(), found);
  const Exchange& waiter = *found;
  ASSERT_TRUE(waiter.cause.holder);
  EXPECT_EQ(1u, waiter.cause.holder->number);
  EXPECT_EQ(200u, waiter.cause.holder->open_after_lines);
  EXPECT_NE(std::string::npos, waiter.diagnosis.find("#1 held it (rsu_get_api_version, tid 101, "
                                                     "which had not finished 200 lines later)"))
      << waiter.diagnosis;
  // The holder itself is open to the end.
  EXPECT_EQ(1u, settled.back().number);
  EXPECT_FALSE(settled.back().complete);
}

// Each row of the library's catalogue, written with sample values, is recognised as that row with
// those values: a row added or reworded with a conversion the reader does not take fails here.
TEST(RsuLogLines, EveryCatalogueRowIsRecognisedAsItself) {
  for (const protocol::LogLine& row : protocol::kLogLines) {
    SCOPED_TRACE(row.format);
    const std::string_view format = row.format;
    std::string message;
    std::vector<int64_t> numbers;
    for (size_t i = 0; i < format.size(); ++i) {
      if (format[i] != '%') {
        message += format[i];
        continue;
      }
      while (format[i + 1] >= '0' && format[i + 1] <= '9') ++i;
      const char conversion = format[++i];
      if (conversion == 'd') {
        message += "-7";
        numbers.push_back(-7);
      } else if (conversion == 'X') {
        message += "0A";
        numbers.push_back(10);
      } else if (conversion == 'c') {
        message += "Q";
      } else {
        ASSERT_EQ('s', conversion);
        message += i == 1 ? "rsu_get_api_version" : "text with: colons, [brackets]";
      }
    }
    Record record;
    record.tag = row.tag;
    record.has_tag = true;
    record.message = message;
    MatchedLine matched;
    ASSERT_TRUE(MatchLibraryLine(record, &matched)) << message;
    const bool withheld = message.find("***") != std::string::npos;
    EXPECT_EQ(withheld, matched.redacted) << message;
    if (!withheld) {
      EXPECT_EQ(row.id, matched.row->id) << message;
    }
    EXPECT_EQ(numbers, matched.numbers) << message;
    // Under another tag the line is not the library's.
    record.tag = "SomeOtherTag";
    EXPECT_FALSE(MatchLibraryLine(record, &matched)) << message;
  }
}

}  // namespace
}  // namespace rsu::log
