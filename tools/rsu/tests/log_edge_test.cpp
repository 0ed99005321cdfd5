// rsu log on hand-written captures, for what a run of the library cannot produce at will: a
// capture cut short, a pid reused by a restarted process, a process that died, a bug report's
// sections with an SELinux denial, lines cut by liblog's limit, and the command's exit codes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "log/capture.h"
#include "log/diagnose.h"
#include "log/exchanges.h"
#include "log/log_command.h"
#include "log/report.h"
#include "log_batch.h"
#include "capture_builder.h"
#include "json_output_keeper.h"
#include "trace_check.h"

namespace rsu::log {
namespace {

using test::ApiVersion;
using test::First;
using test::Lines;

// Runs a capture held in a string through the same two steps the command uses on a stream, reading
// and then grouping into exchanges. The stream ends with this call, so tests look at the returned
// Analysis alone.
Analysis AnalyzeText(const std::string& text) {
  std::istringstream in(text);
  return Analyze(ReadCapture(in));
}

// Feeds single lines straight to ParseLine, with no capture around them, so a failure here points
// at the line parser and not at the grouping into exchanges.
TEST(RsuLogEdges, LinesThatLiblogsFormatterDoesNotWrite) {
  struct Case {
    const char* line;
    int pid;
    // -1 where the line carries no thread id, as in the form with the ids in brackets after the
    // tag.
    int tid;
    const char* tag;
    // What follows the colon that closes the tag, further colons included: "W Some Tag: a: b"
    // gives tag "Some Tag" and message "a: b". A line that ends at that colon gives an empty
    // message and is still a record.
    const char* message;
    // The stamp as written, with or without milliseconds; empty when the line has none.
    const char* time;
  };
  const std::vector<Case> cases = {
      // Newer liblog's stderr logger pads the ids.
      {"[RSU]SIMLOCK_IPC I 01-02 03:04:05   812   813 executeRequest: ret: 2", 812, 813,
       "[RSU]SIMLOCK_IPC", "executeRequest: ret: 2", "01-02 03:04:05"},
      // A device's uid names, an empty message, a tag with blanks.
      {"01-02 03:04:05.678 u0_a12   812   813 I [RSU]SIMLOCK_IPC: setUp failed!", 812, 813,
       "[RSU]SIMLOCK_IPC", "setUp failed!", "01-02 03:04:05.678"},
      {"01-02 03:04:05.678   812   813 I [RSU]SIMLOCK_IPC:", 812, 813, "[RSU]SIMLOCK_IPC", "",
       "01-02 03:04:05.678"},
      {"01-02 03:04:05.678   812   813 W Some Tag: a: b", 812, 813, "Some Tag", "a: b",
       "01-02 03:04:05.678"},
      {"I/[RSU]SIMLOCK_IPC(radio:  812): connect...", 812, -1, "[RSU]SIMLOCK_IPC", "connect...",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Record record;
    // A line that does not parse ends the test here, because the comparisons below would read a
    // record that was not filled in.
    ASSERT_TRUE(ParseLine(c.line, &record));
    EXPECT_EQ(c.pid, record.pid);
    EXPECT_EQ(c.tid, record.tid);
    EXPECT_EQ(c.tag, record.tag);
    EXPECT_EQ(c.message, record.message);
    EXPECT_EQ(c.time, record.time);
  }
  // Near misses must be refused, not half read. The month 13 line has the shape of an accepted
  // one, so the date's range has to be checked as well as its digits; the last line has a time and
  // a priority but no ids between them.
  for (const char* line : {"", "hello world", "--------- beginning of main",
                           "13-02 03:04:05.678   812   813 I tag: month 13",
                           "01-02 03:04:05.678 I tag: no ids"}) {
    Record record;
    EXPECT_FALSE(ParseLine(line, &record)) << line;
  }
}

// Each capture is cut from one good api-version exchange of 20 lines, so the cut or the foreign
// line is what changes the verdict. An exchange without its end must come out as incomplete, with
// a reason and without a result.
TEST(RsuLogEdges, CutShortRestartedOrDeadIsIncompleteNeverGuessed) {
  const std::vector<std::string> api = ApiVersion();
  struct Case {
    const char* name;
    std::string capture;
    // Its size is also the number of exchanges expected: the reused pid gives {false, true}, the
    // abandoned call and then the new one.
    std::vector<bool> complete;  // per exchange
    const char* reason;          // in the first exchange's diagnosis
  };
  const std::vector<Case> cases = {
      {"cut off by the end of the capture, waiting for the reply",
       Lines(100, 101, 0, First(api, 11)), {false}, "the capture ends"},
      {"begins after the exchange's first lines", Lines(100, 101, 0, {api.begin() + 12, api.end()}),
       {false}, "the capture begins after"},
      {"pid reused: the restarted process's new call in the same thread",
       Lines(100, 100, 0, First(api, 8)) + Lines(100, 100, 500, api), {false, true},
       "began a new call"},
      {"the process died", Lines(100, 101, 0, First(api, 14)) +
           "01-02 03:04:00.900  1000  1200 I ActivityManager: Process com.example.unlock (pid "
           "100) has died: fore TOP\n",
       {false}, "the process died at line 15"},
      {"another process dying leaves it alone", Lines(100, 101, 0, First(api, 14)) +
           "01-02 03:04:00.900  1000  1200 I ActivityManager: Process x (pid 99) has died\n" +
           Lines(100, 101, 950, {api.begin() + 14, api.end()}),
       {true}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Analysis analysis = AnalyzeText(c.capture);
    // Stops the test on a wrong count, since the loop and the diagnosis check below index both
    // vectors.
    ASSERT_EQ(c.complete.size(), analysis.exchanges.size());
    for (size_t i = 0; i < c.complete.size(); ++i) {
      const Exchange& e = analysis.exchanges[i];
      EXPECT_EQ(c.complete[i], e.complete) << FormatText(e);
      // A result is present exactly when the exchange is complete, so a cut one cannot pass for a
      // call that returned 0 or -1.
      EXPECT_EQ(c.complete[i], e.result.has_value());
      if (!c.complete[i]) {
        // Incomplete counts as failed, but no step is blamed: the lines end before they show which
        // one went wrong.
        EXPECT_TRUE(e.failed());
        EXPECT_EQ("", e.failed_step);
      } else {
        // Compares with the optional itself, so a missing result is a mismatch and is not
        // dereferenced.
        EXPECT_EQ(2, e.result);
        EXPECT_EQ(ReplyKind::kBytes, e.reply_kind);
      }
    }
    // An empty reason is found at position 0 of any text, so the case that completes passes this
    // check whatever its diagnosis says.
    EXPECT_NE(std::string::npos, analysis.exchanges[0].diagnosis.find(c.reason))
        << analysis.exchanges[0].diagnosis;
  }
}

// Lines in no logcat format after an exchange's last line, where its lines stop: the damage is
// what is named as cutting it, not the end of the capture nor the next call, however much of the
// capture follows; damage that its own lines come after, or that comes after the cut, is not.
TEST(RsuLogEdges, AnExchangeCutWhereTheCaptureIsDamagedSaysSo) {
  const std::vector<std::string> api = ApiVersion();
  const std::string junk = "junk junk\n\x01\x02 garbage ###\n";  // lines 9 and 10
  std::string copies_elsewhere;
  std::string copies_here;
  for (int i = 0; i < 19; ++i) {
    copies_elsewhere += Lines(200 + i, 200 + i, 1000 + 100 * i, api);
    copies_here += Lines(100, 101, 1000 + 100 * i, api);
  }
  struct Case {
    const char* name;
    std::string capture;
    size_t exchanges;
    std::string said;          // in the first exchange's line
    Json::Value damaged_line;  // its cause's
  };
  const Case cases[] = {
      {"then 19 copies in other processes", Lines(100, 101, 0, First(api, 8)) + junk +
           copies_elsewhere, 20,
       "incomplete: the capture is damaged after this exchange's last line: line 9 and 1 more in "
       "no logcat format, and its thread writes none of its lines after them; its last line",
       9},
      {"then 19 copies in its thread", Lines(100, 101, 0, First(api, 8)) + junk + copies_here, 20,
       "incomplete: the capture is damaged after this exchange's last line: line 9 and 1 more in "
       "no logcat format, then its thread began a new call at line 11; its last line",
       9},
      {"one line, then the end", Lines(100, 101, 0, First(api, 8)) + "junk\n", 1,
       "the capture is damaged after this exchange's last line: line 9 in no logcat format, and "
       "its thread",
       9},
      {"its own lines go on after the damage", Lines(100, 101, 0, First(api, 8)) + junk +
           Lines(100, 101, 50, {api.begin() + 8, api.end()}), 1, "-> 2 OK", Json::Value()},
      {"damaged before its last line, then the end", Lines(100, 101, 0, First(api, 4)) + junk +
           Lines(100, 101, 50, {api.begin() + 4, api.begin() + 8}), 1,
       "incomplete: the capture ends before this exchange's last line", Json::Value()},
      {"damaged after the new call that cut it", Lines(100, 101, 0, First(api, 8)) +
           Lines(100, 101, 50, First(api, 3)) + junk, 2,
       "incomplete: its thread began a new call at line 9 before", Json::Value()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    std::ostringstream err;
    std::istringstream text_in(c.capture);
    RunLog({}, text_in, out, err);
    const std::string first_line = out.str().substr(0, out.str().find('\n'));
    EXPECT_NE(std::string::npos, first_line.find(c.said)) << first_line;
    size_t exchanges = 0;
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);) exchanges += line.rfind('#', 0) == 0 ? 1 : 0;
    EXPECT_EQ(c.exchanges, exchanges) << out.str();
    std::ostringstream json_out;
    std::istringstream json_in(c.capture);
    RunLog({"--json"}, json_in, json_out, err);
    test::KeepJsonOutput({"--json"}, json_out.str());
    const Json::Value first = test::ParseJson(json_out.str().substr(0, json_out.str().find('\n')));
    EXPECT_EQ(c.damaged_line, first["cause"]["incomplete"]["damaged_line"]) << first;
  }
}

// Ties a failed connect to an SELinux denial found in another section of the same report, then
// repeats the connect with an unrelated denial, which must not be taken.
TEST(RsuLogEdges, BugReportSectionsAndADenialNearAFailedConnect) {
  // Process 300 fails to connect to rild-oem; the denial below names the same pid and the same
  // socket. The lines go on through disconnect and unlock after the error, so the failing step has
  // to be picked from the middle.
  const std::string connect_failed = Lines(
      300, 301, 0,
      {"I [RSU]RIL_C_ADAPTOR: setUp 0 ...", "I [RSU]SIMLOCK_IPC: s_mutex_operation lock Successful",
       "I [RSU]RIL_C_ADAPTOR: connect...",
       "E [RSU]RIL_C_ADAPTOR: Fail to connect to socket rild-oem. return code: -1",
       "E [RSU]SIMLOCK_IPC: connectTarget failed!", "I [RSU]RIL_C_ADAPTOR: disconnect...",
       "E [RSU]RIL_C_ADAPTOR: disconnect: not connected",
       "I [RSU]SIMLOCK_IPC: s_mutex_operation unlock Successful: 0",
       "I [RSU]SIMLOCK_IPC: executeRequest: ret: -1"});
  // Kept without a line end, because the analysis must hand back exactly this text; the report
  // adds the newline itself.
  const std::string denial =
      "[  812.345] type=1400 audit(1704164645.123:77): avc: denied { connectto } for pid=300 "
      "comm=\"unlockd\" path=\"/dev/socket/rild-oem\" scontext=u:r:unlockd:s0 "
      "tcontext=u:r:rild:s0 tclass=unix_stream_socket permissive=0";
  // The denial is the fifth line, after three banner lines and the section's heading, and the
  // diagnosis must cite that number. The line order therefore matters: a line added above it
  // changes the expected text.
  const std::string report =
      "========================================================\n"
      "== dumpstate: 2024-01-02 03:05:00\n"
      "========================================================\n"
      "------ KERNEL LOG (dmesg) ------\n" + denial + "\n"
      // A logcat-looking line outside the logcat sections is not read as one.
      "01-02 03:04:00.000   300   301 E [RSU]SIMLOCK_IPC: setUp failed!\n"
      "------ 0.01s was the duration of 'KERNEL LOG (dmesg)' ------\n"
      "------ SYSTEM LOG (logcat -v threadtime -v printable -v uid -d *:v) ------\n"
      "--------- beginning of main\n" + connect_failed +
      "------ 0.20s was the duration of 'SYSTEM LOG' ------\n"
      "------ EVENT LOG (logcat -b events -v threadtime -v printable -v uid -d *:v) ------\n"
      "01-02 03:04:00.000  1000  1000  1200 I am_proc_start: [0,300,10001,unlockd]\n"
      "------ DUMPSYS (dumpsys) ------\n"
      "some dumpsys output\n";
  const Analysis analysis = AnalyzeText(report);
  EXPECT_TRUE(analysis.bug_report);
  // A second exchange here would mean that the logcat-looking line in the kernel section had been
  // read as a log line.
  ASSERT_EQ(1u, analysis.exchanges.size());
  const Exchange& e = analysis.exchanges[0];
  EXPECT_EQ(-1, e.result);
  EXPECT_EQ("connectTarget", e.failed_step);
  // Must hold before the dereference below.
  ASSERT_TRUE(e.denial);
  EXPECT_EQ(denial, *e.denial);
  EXPECT_NE(std::string::npos, e.diagnosis.find("SELinux denied it (line 5")) << e.diagnosis;
  EXPECT_EQ(1u, analysis.other_tags);  // the event log's line
  // The banners, headings, kernel lines and dumpsys text are recognized as parts of a report and
  // do not count as lines that failed to parse.
  EXPECT_EQ(0u, analysis.unparsed);

  // Without a denial the diagnosis says what the lines cannot tell apart; a denial of another
  // socket is not taken.
  const Analysis plain = AnalyzeText(connect_failed + "01-02 03:04:01.000  500  500 W x: avc: "
                                                      "denied { read } for pid=500 name=\"y\"\n");
  ASSERT_EQ(1u, plain.exchanges.size());
  // This capture does hold a denial, but for pid 500 and a read of y: neither the process nor the
  // socket of the failed connect.
  EXPECT_FALSE(plain.exchanges[0].denial);
  EXPECT_NE(std::string::npos,
            plain.exchanges[0].diagnosis.find("the library's connect line carries no errno, so no "
                                              "socket, no daemon, DAC, SELinux rule and MLS "
                                              "constraint look alike here"))
      << plain.exchanges[0].diagnosis;
  EXPECT_NE(std::string::npos, plain.exchanges[0].diagnosis.find("a missing denial proves nothing"))
      << plain.exchanges[0].diagnosis;
}

// The receive's errno named, whatever came before it; and the library's own line for a call that
// its thread's time limit ended, before its connect or after another step's failure.
TEST(RsuLogEdges, ReceiveErrorsAndTheLibrarysDeadlineLine) {
  struct Case {
    const char* name;
    std::vector<std::string> replaced;  // the lines from "(recv-1)" to "[recv_data] ..." included
    const char* kind;
    std::string diagnosis;
  };
  const std::string deadline =
      "E [RSU]SIMLOCK_IPC: executeRequest: time limit of 500 ms passed at receive";
  const std::vector<Case> cases = {
      {"nothing came, a time limit",
       {"E [RSU]SIMLOCK_IPC: recv_data: recv data length error, ret=-1, error=11",
        "I [RSU]SIMLOCK_IPC: [recv_data] ret=-1, recv_length=0."},
       "nothing_received", "the thread's time limit passed (EAGAIN) before any reply byte"},
      {"nothing came, a reset",
       {"E [RSU]SIMLOCK_IPC: recv_data: recv data length error, ret=-1, error=104",
        "I [RSU]SIMLOCK_IPC: [recv_data] ret=-1, recv_length=0."},
       "nothing_received", "connection reset by the daemon (ECONNRESET) before any reply byte"},
      {"two length bytes, then the limit, which the library's line names",
       {"E [RSU]SIMLOCK_IPC: recv_data: recv data length error, ret=2, error=11",
        "I [RSU]SIMLOCK_IPC: [recv_data] ret=-1, recv_length=4.", deadline},
       "length_broken_off",
       "the daemon's reply broke off in its 4-byte length (2 bytes came, then the thread's time "
       "limit passed (EAGAIN)); the thread's time limit of 500 ms ended the call at receive"},
      {"part of the body, then a reset",
       {"I [RSU]SIMLOCK_IPC: (recv-1). recv data length: 4, buffer length: 64",
        "E [RSU]SIMLOCK_IPC: recv_data: recv data length error, ret=2, error=104",
        "I [RSU]SIMLOCK_IPC: [recv_data] ret=-1, recv_length=4."},
       "reply_broken_off",
       "the daemon announced 4 reply bytes and 2 came, then connection reset by the daemon "
       "(ECONNRESET): an incomplete reply"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines = ApiVersion();
    lines.erase(lines.begin() + 11, lines.begin() + 15);
    lines.insert(lines.begin() + 11, c.replaced.begin(), c.replaced.end());
    lines[lines.size() - 2] = "I [RSU]SIMLOCK_IPC: executeRequest: ret: -1";
    lines.back() = "D [RSU]SIMLOCK_IPC: rsu_get_api_version: ret=-1, [status_buffer]00000000";
    const Analysis analysis = AnalyzeText(Lines(500, 500, 0, lines));
    ASSERT_EQ(1u, analysis.exchanges.size()) << Lines(500, 500, 0, lines);
    const Exchange& e = analysis.exchanges[0];
    EXPECT_EQ("recv_data", e.failed_step);
    EXPECT_STREQ(c.kind, CauseKindName(e.cause.kind));
    EXPECT_EQ(c.diagnosis, e.diagnosis);
    EXPECT_FALSE(e.cause.received && *e.cause.received < 0) << "no negative count of bytes";
  }

  // Stopped before the connect: only the library's line tells why.
  const Analysis stopped = AnalyzeText(Lines(500, 500, 0, {
      "D [RSU]SIMLOCK_IPC: rsu_get_api_version: 0, 100, 64", "I [RSU]RIL_C_ADAPTOR: setUp 0 ...",
      "D [RSU]SIMLOCK_IPC: try lock returns 0",
      "I [RSU]SIMLOCK_IPC: s_mutex_operation lock Successful",
      "E [RSU]SIMLOCK_IPC: executeRequest: time limit of 40 ms passed at connect",
      "I [RSU]RIL_C_ADAPTOR: disconnect...", "E [RSU]RIL_C_ADAPTOR: disconnect: not connected",
      "I [RSU]SIMLOCK_IPC: s_mutex_operation unlock Successful: 0",
      "I [RSU]SIMLOCK_IPC: executeRequest: ret: -1",
      "D [RSU]SIMLOCK_IPC: rsu_get_api_version: ret=-1, [status_buffer]00000000"}));
  ASSERT_EQ(1u, stopped.exchanges.size());
  EXPECT_EQ("executeRequest", stopped.exchanges[0].failed_step);
  EXPECT_EQ("the thread's time limit of 40 ms passed before the connect: nothing was sent",
            stopped.exchanges[0].diagnosis);
}

// Rewrites a good exchange into one whose reply is too long for the caller's buffer, gives it CRLF
// line ends and runs it through the command's JSON output.
TEST(RsuLogEdges, LinesCutByLiblogsLimitAndCrlf) {
  // liblog cuts a message at about 4 KiB: a long received text loses its end, the line still
  // counts, and the tool shows none of the reply.
  std::vector<std::string> api = ApiVersion();
  // The indexes depend on the order of the edits. Entries 11 to 13 are replaced in place; the two
  // inserts that follow push the rest down by two, so the recv_data line moves from 14 to 16 and
  // the last two lines from 18 and 19 to 20 and 21.
  api[11] = "I [RSU]SIMLOCK_IPC: (recv-1). recv data length: 8000, buffer length: 64";
  // Half of the 8000 characters announced on the line before, which stands for the cut.
  api[12] = "I [RSU]SIMLOCK_IPC: (recv-2). received data: " + std::string(4000, 'A');
  api[13] = "I [RSU]SIMLOCK_IPC: hexStringToByteArray: hexString=8000, destLength=64";
  api.insert(api.begin() + 14, "E [RSU]SIMLOCK_IPC: hexStringToByteArray: buffer size is too small");
  // 8000 hex characters make 4000 bytes, and 4000 is 0x0FA0, written lowest byte first as A0 0F 00
  // 00. The JSON must report it as needed_length 4000.
  api.insert(api.begin() + 15,
             "D [RSU]SIMLOCK_IPC: hexStringToByteArray: need data length: A0 0F 00 00");
  api[16] = "I [RSU]SIMLOCK_IPC: [recv_data] ret=-4, recv_length=-1.";
  api[20] = "I [RSU]SIMLOCK_IPC: executeRequest: ret: -4";
  api[21] = "D [RSU]SIMLOCK_IPC: rsu_get_api_version: ret=-4, [status_buffer]A00F0000";
  std::string text = Lines(100, 101, 0, api);
  // Continues two characters on, past the newline just written. In "a\nb\n" the first hit at 1
  // gives "a\r\nb\n" and the search resumes at 3; resuming at 2 would find the same newline again
  // and loop without end.
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) {
    text.replace(at, 1, "\r\n");
  }
  std::istringstream in(text);
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(kExitSomeFailed, RunLog({"--json"}, in, out, err));
  test::KeepJsonOutput({"--json"}, out.str());
  // The output is one JSON document per line, the exchange's first and the summary's after it, so
  // the first line alone is parsed.
  const Json::Value json = test::ParseJson(out.str().substr(0, out.str().find('\n')));
  EXPECT_EQ(-4, json["result"].asInt());
  // The step that first went wrong, although recv_data, executeRequest and the outer function
  // repeat the same -4 after it.
  EXPECT_EQ("hexStringToByteArray", json["failed_step"].asString());
  EXPECT_EQ(4000, json["needed_length"].asInt());
  // The 20 original lines and the two inserted ones: neither the cut text nor the carriage returns
  // lose a line.
  EXPECT_EQ(22u, json["lines"].asUInt());
  // Searches the summary too, not just the exchange's line.
  EXPECT_EQ(std::string::npos, out.str().find("AAAA"));
}

// The same result can be a modem error or a count of characters. The first two rows both return 1
// and differ in the reply: 10 characters starting with R are the error, a single G is a text of
// length 1.
TEST(RsuLogEdges, WhatAResultOfOneIs) {
  // Redacted traffic: the body's length and the first character that is not hex settle it.
  auto text_reply = [](int body, char first, int result) {
    // Holds no entry or exit line of a library function, so the operation has to be derived from
    // reqType = 3. The received text is masked, which leaves its length and the checkByte
    // character as evidence.
    return Lines(100, 101, 0,
                 {"I [RSU]RIL_C_ADAPTOR: setUp 0 ...",
                  "I [RSU]SIMLOCK_IPC: s_mutex_operation lock Successful",
                  "I [RSU]RIL_C_ADAPTOR: connect...",
                  "I [RSU]RIL_C_ADAPTOR: [sendRequest]: slotId: 0, reqType = 3, dataSize = 0",
                  "I [RSU]RIL_C_ADAPTOR: [sendRequest] free command",
                  "I [RSU]SIMLOCK_IPC: (recv-1). recv data length: " + std::to_string(body) +
                      ", buffer length: 64",
                  "I [RSU]SIMLOCK_IPC: (recv-2). received data: ***",
                  std::string("E [RSU]SIMLOCK_IPC: checkByte Error: ") + first,
                  "I [RSU]SIMLOCK_IPC: [parse_response]: " + std::to_string(result),
                  "I [RSU]SIMLOCK_IPC: [recv_data] ret=" + std::to_string(result) +
                      ", recv_length=0.",
                  "I [RSU]SIMLOCK_IPC: executeRequest: ret: " + std::to_string(result)});
  };
  struct Case {
    std::string capture;
    ReplyKind kind;
    const char* name;
    bool failed;
  };
  const std::vector<Case> cases = {
      {text_reply(10, 'R', 1), ReplyKind::kError3001, "MODEM_STATUS_MODEM_ERROR_3001", true},
      {text_reply(1, 'G', 1), ReplyKind::kText, "OK", false},
      {text_reply(2, 'O', 2), ReplyKind::kText, "OK", false},
      {text_reply(6, '(', 0), ReplyKind::kNull, "OK", false},
  };
  for (const Case& c : cases) {
    const Analysis analysis = AnalyzeText(c.capture);
    ASSERT_EQ(1u, analysis.exchanges.size());
    const Exchange& e = analysis.exchanges[0];
    SCOPED_TRACE(FormatText(e));
    EXPECT_EQ("rsu_get_simlock_version", e.operation);  // from the request type
    EXPECT_TRUE(e.redacted);
    EXPECT_EQ(c.kind, e.reply_kind);
    EXPECT_EQ(c.name, e.result_name);
    // These captures stop at the executeRequest line, with no unlock after it. Three rows must
    // still not fail, so that line is enough to complete an exchange.
    EXPECT_EQ(c.failed, e.failed());
  }
}

// The first and third rows have the same reply and the same result, 64, and differ in the
// operation: for the shared key that is a failure although the number is positive, for the version
// read it is a plain count.
TEST(RsuLogEdges, ATextWhereTheKeyWasDueIsAFailure) {
  // The shared key's exchange as the library writes it: redacted traffic, an exit line without
  // the buffer. A text reply is no key (rsu fails it too); to another read it stays a count.
  auto exchange = [](const std::string& function, int type, int body, char first, int result) {
    const std::string ret = std::to_string(result);
    // Request type 1, the shared key, gets an exit line that ends after the result; other types
    // also print the buffer.
    const std::string exit = function + ": ret=" + ret +
                             (type == 1 ? std::string() : ", [key_buffer]00000000");
    return Lines(100, 101, 0,
                 {"D [RSU]SIMLOCK_IPC: " + function + ": 0, 100, 256",
                  "I [RSU]RIL_C_ADAPTOR: setUp 0 ...",
                  "I [RSU]SIMLOCK_IPC: s_mutex_operation lock Successful",
                  "I [RSU]RIL_C_ADAPTOR: connect...",
                  "I [RSU]RIL_C_ADAPTOR: [sendRequest]: slotId: 0, reqType = " +
                      std::to_string(type) + ", dataSize = 0",
                  "I [RSU]RIL_C_ADAPTOR: [sendRequest] free command",
                  "I [RSU]SIMLOCK_IPC: (recv-1). recv data length: " + std::to_string(body) +
                      ", buffer length: 256",
                  "I [RSU]SIMLOCK_IPC: (recv-2). received data: ***",
                  std::string("E [RSU]SIMLOCK_IPC: checkByte Error: ") + first,
                  "I [RSU]SIMLOCK_IPC: [parse_response]: " + ret,
                  "I [RSU]SIMLOCK_IPC: [recv_data] ret=" + ret + ", recv_length=0.",
                  "I [RSU]SIMLOCK_IPC: s_mutex_operation unlock Successful: 0",
                  "I [RSU]SIMLOCK_IPC: executeRequest: ret: " + ret,
                  "D [RSU]SIMLOCK_IPC: " + exit});
  };
  struct Case {
    std::string capture;
    const char* name;
    bool failed;
    const char* step;
    const char* diagnosis;
    const char* meaning;
  };
  const std::vector<Case> cases = {
      {exchange("rsu_get_shared_key", 1, 64, 'Z', 64), "RSU_CAUSE_TEXT_REPLY", true,
       "parse_response", "a text reply of 64 characters, not a key",
       "the reply was a text, not a key"},
      {exchange("rsu_get_shared_key", 1, 1, 'G', 1), "RSU_CAUSE_TEXT_REPLY", true,
       "parse_response", "a text reply of 1 character, not a key",
       "the reply was a text, not a key"},
      {exchange("rsu_get_simlock_version", 3, 64, 'Z', 64), "OK", false, "",
       "a text reply of 64 characters, not hex: the result counts the characters and nothing "
       "was written to the buffer",
       "the exchange completed, a text reply of 64 characters"},
  };
  for (const Case& c : cases) {
    const Analysis analysis = AnalyzeText(c.capture);
    ASSERT_EQ(1u, analysis.exchanges.size());
    const Exchange& e = analysis.exchanges[0];
    SCOPED_TRACE(FormatText(e));
    // The failure comes from what the reply was, not from a capture cut short.
    EXPECT_TRUE(e.complete);
    EXPECT_EQ(ReplyKind::kText, e.reply_kind);
    EXPECT_EQ(c.name, e.result_name);
    EXPECT_EQ(c.failed, e.failed());
    EXPECT_EQ(c.step, e.failed_step);
    EXPECT_EQ(c.diagnosis, e.diagnosis);
    EXPECT_EQ(c.meaning, e.meaning);
    // Reads the capture again through the command, to check that the exit code and the filter
    // agree with failed() above.
    std::istringstream in(c.capture);
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(c.failed ? kExitSomeFailed : kExitAllCompleted,
              RunLog({"--only", "failed", "--json"}, in, out, err));
    // The summary line comes whatever --only keeps: the exchange's own line only when it failed.
    EXPECT_EQ(c.failed, out.str().find("\"type\":\"exchange\"") != std::string::npos)
        << out.str();
  }
}

// Runs the command over a table of arguments and inputs and checks the exit code, the number of
// lines on stdout and whether stderr says anything.
TEST(RsuLogEdges, ExitCodesAndFilters) {
  const std::string good = Lines(100, 101, 0, ApiVersion());
  // Five lines of a call in another process and thread. It is incomplete and so counts as failed,
  // and --pid and --tid can tell it from the good one.
  const std::string cut = Lines(200, 201, 100, First(ApiVersion(), 5));
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int exit_code;
    // Written as exchanges plus summary: the text report's summary takes 4 lines, the JSON one 1.
    size_t lines;  // of stdout, the summary's included
  };
  const std::string missing = "/nonexistent/capture.txt";
  // The exit code judges the exchanges a filter keeps: the same input gives kExitSomeFailed with
  // --only failed and kExitAllCompleted with --only=ok. A filter that keeps nothing still
  // completes and prints the summary. --operation takes a short name or the function's name.
  const std::vector<Case> cases = {
      {{}, good, kExitAllCompleted, 1 + 4},
      {{"-"}, good + cut, kExitSomeFailed, 2 + 4},
      {{"--only", "failed", "--json"}, good + cut, kExitSomeFailed, 1 + 1},
      {{"--only=ok", "--json"}, good + cut, kExitAllCompleted, 1 + 1},
      {{"--pid", "200", "--json"}, good + cut, kExitSomeFailed, 1 + 1},
      {{"--tid", "101", "--json"}, good + cut, kExitAllCompleted, 1 + 1},
      {{"--operation", "api-version", "--json"}, good + cut, kExitSomeFailed, 2 + 1},
      {{"--operation", "rsu_get_sim_slots", "--json"}, good + cut, kExitAllCompleted, 0 + 1},
      {{}, "01-02 03:04:00.000  1  1 I init: hello\nnot a log line\n", kExitNoLibraryLines, 0},
      {{missing}, "", kExitUsage, 0},
      {{"--only", "bad"}, good, kExitUsage, 0},
      {{"--pid", "x"}, good, kExitUsage, 0},
      {{"--operation", "frobnicate"}, good, kExitUsage, 0},
      {{"a", "b"}, good, kExitUsage, 0},
      {{"--trace"}, good, kExitUsage, 0},
      {{"--frob"}, good, kExitUsage, 0},
      // Refused before the capture is read: the trace is written as the exchanges come.
      {{"--trace", "/nonexistent/dir/trace.json"}, good, kExitCannotCreate, 0},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& arg : c.args) joined += arg + " ";
    SCOPED_TRACE("rsu log " + joined);
    std::istringstream in(c.input);
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(c.exit_code, RunLog(c.args, in, out, err)) << err.str();
    test::KeepJsonOutput(c.args, out.str());
    const std::string text = out.str();
    // Counts line ends, so output whose last line is not terminated comes out one short.
    EXPECT_EQ(c.lines, static_cast<size_t>(std::count(text.begin(), text.end(), '\n'))) << text;
    // Stderr is written exactly when the command could not do its work. Failed exchanges are a
    // finding, not an error, and leave it empty.
    EXPECT_EQ(c.exit_code == kExitUsage || c.exit_code == kExitNoLibraryLines ||
                  c.exit_code == kExitCannotCreate,
              !err.str().empty());
  }
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(kExitAllCompleted, RunLog({"--help"}, in, out, err));
  // Position 0, so the usage text must open the output.
  EXPECT_EQ(0u, out.str().find("usage: rsu log"));
}

// The batches interleave two threads at chosen times, one line per millisecond within a batch, so
// that every slice in the trace can be worked out by hand.
TEST(RsuLogEdges, TraceFileFollowsTheFormat) {
  // Two threads of one process: one holds the lock, the other waits three retries for it.
  const std::vector<std::string> api = ApiVersion();
  // Stops before the reply is read. Thread 101 therefore still has the lock when thread 102 starts
  // at 20 ms, and finishes in the batch at 60 ms.
  std::string capture = Lines(100, 101, 0, First(api, 12));
  capture += Lines(100, 102, 20,
                   {"D [RSU]SIMLOCK_IPC: rsu_get_api_version: 0, 100, 64",
                    "I [RSU]RIL_C_ADAPTOR: setUp 0 ...", "D [RSU]SIMLOCK_IPC: try lock returns 16",
                    "D [RSU]SIMLOCK_IPC: s_mutex_operation lock unsuccessful: 0",
                    "D [RSU]SIMLOCK_IPC: try lock returns 16",
                    "D [RSU]SIMLOCK_IPC: s_mutex_operation lock unsuccessful: 1"});
  capture += Lines(100, 101, 60, {api.begin() + 12, api.end()});
  // The third failed try. The numbers in these messages run from 0 to 2, hence the 3 retries in
  // the report.
  capture += Lines(100, 102, 130,
                   {"D [RSU]SIMLOCK_IPC: try lock returns 16",
                    "D [RSU]SIMLOCK_IPC: s_mutex_operation lock unsuccessful: 2"});
  // Leaves out the first two lines, entry and setUp, which thread 102 has already written;
  // repeating the entry line would begin a new call.
  std::vector<std::string> rest = {api.begin() + 2, api.end()};
  rest[0] = "D [RSU]SIMLOCK_IPC: try lock returns 0";
  capture += Lines(100, 102, 180, rest);

  std::istringstream in(capture);
  std::ostringstream out;
  std::ostringstream err;
  // The process id keeps test runs at the same time from sharing a file.
  const std::string path = "/tmp/rsu_log_edge_trace_" + std::to_string(getpid()) + ".json";
  ASSERT_EQ(kExitAllCompleted, RunLog({"--trace", path}, in, out, err)) << err.str();
  std::ifstream file(path);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  unlink(path.c_str());
  const Json::Value trace = test::ParseJson(text);
  ASSERT_TRUE(test::IsValidTrace(trace));
  std::vector<std::string> slices;
  for (const Json::Value& event : trace["traceEvents"]) {
    // Takes the slices with a duration and passes over other kinds of event.
    if (event["ph"] == "X") {
      slices.push_back(event["name"].asString() + " tid " + std::to_string(event["tid"].asInt()) +
                       " ts " + std::to_string(event["ts"].asInt64()) + " dur " +
                       std::to_string(event["dur"].asInt64()));
    }
  }
  // In microseconds. #1 runs from 0 to its last line at 67 ms. #2 runs from 20 to 197 ms, the last
  // of 18 lines that start at 180. The wait runs from the first failed try at 22 ms to 181 ms, the
  // line after the try that returned 0.
  const std::vector<std::string> expected = {
      "#1 rsu_get_api_version tid 101 ts 0 dur 67000",
      "#2 rsu_get_api_version tid 102 ts 20000 dur 177000",
      "lock wait tid 102 ts 22000 dur 159000",
  };
  EXPECT_EQ(expected, slices);
  EXPECT_NE(std::string::npos, out.str().find("longest lock wait: #2 rsu_get_api_version, 3 "
                                               "retries, 159.0 ms"))
      << out.str();

  // The same rules catch a trace that breaks them.
  Json::Value broken = trace;
  broken["traceEvents"][2]["dur"] = -1;
  EXPECT_FALSE(test::IsValidTrace(broken));
  Json::Value overlapping(Json::objectValue);
  // Slices 0 to 10 and 5 to 15 on one thread overlap without one holding the other. Nesting is
  // allowed: the lock wait above lies inside #2 on the same thread, and that trace is valid.
  for (int ts : {0, 5}) {
    Json::Value event(Json::objectValue);
    event["name"] = "x";
    event["ph"] = "X";
    event["pid"] = 1;
    event["tid"] = 1;
    event["ts"] = ts;
    event["dur"] = 10;
    overlapping["traceEvents"].append(event);
  }
  EXPECT_FALSE(test::IsValidTrace(overlapping));
}

}  // namespace
}  // namespace rsu::log
