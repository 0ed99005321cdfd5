// rsu log's judgement of SELinux denials near a failed connect, on lines cut from real captures:
// denials of other sockets and processes (logdr, cryptd, jdwp-control), permissive and enforcing,
// before and after the connect, the same denial in logcat and the kernel log, a pid used again,
// and a bug report whose kernel log section comes after its logcat sections.
#include <gtest/gtest.h>
#include <json/json.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "log/assemble.h"
#include "log/denials.h"
#include "log/exchanges.h"
#include "log/input.h"
#include "log/log_command.h"
#include "protocol/connect_failures.h"
#include "capture_builder.h"
#include "log_batch.h"

namespace rsu::log {
namespace {

using test::Lines;

// pid 300's connect that failed, its lines from 03:04:10.000 on.
std::string ConnectFailed(int pid = 300) {
  return Lines(pid, pid + 1, 10000,
               {"I [RSU]RIL_C_ADAPTOR: setUp 0 ...",
                "I [RSU]SIMLOCK_IPC: s_mutex_operation lock Successful",
                "I [RSU]RIL_C_ADAPTOR: connect...",
                "E [RSU]RIL_C_ADAPTOR: Fail to connect to socket rild-oem. return code: -1",
                "E [RSU]SIMLOCK_IPC: connectTarget failed!", "I [RSU]RIL_C_ADAPTOR: disconnect...",
                "E [RSU]RIL_C_ADAPTOR: disconnect: not connected",
                "I [RSU]SIMLOCK_IPC: s_mutex_operation unlock Successful: 0",
                "I [RSU]SIMLOCK_IPC: executeRequest: ret: -1"});
}

// Denials as logcat shows them (auditd's copy under the denied process's pid and name).
std::string Logcat(const std::string& time, int pid, const std::string& name,
                   const std::string& denial) {
  // snprintf cuts the prefix at 95 characters. With a 12-character time and pids of up to five
  // digits, the fixed part takes 35, which leaves 60 for the name. The denial is longer than the
  // buffer, so it is joined on afterwards as a string.
  char prefix[96];
  (void)snprintf(prefix, sizeof(prefix), "01-02 %s %5d %5d W %s: ", time.c_str(), pid, pid,
                 name.c_str());
  return prefix + denial + "\n";
}

// The nearest miss of the set: the pid, the comm, { write } and sock_file all match the failed
// connect, and just the socket's name and context differ. A rule that looked at the process alone
// would take it.
const std::string kLogdr =
    "type=1400 audit(0.0:41): avc: denied { write } for pid=300 comm=\"unlockd\" name=\"logdr\" "
    "dev=\"tmpfs\" ino=1301 scontext=u:r:unlockd:s0 tcontext=u:object_r:logdr_socket:s0 "
    "tclass=sock_file permissive=0";
// Differs from the connect in both process and target. The first case expects "other_target" for
// it, so the target is judged before the process.
const std::string kCryptd =
    "type=1400 audit(0.0:42): avc: denied { connectto } for pid=812 comm=\"vold\" "
    "path=\"/dev/socket/cryptd\" scontext=u:r:vold:s0 tcontext=u:r:cryptd:s0 "
    "tclass=unix_stream_socket permissive=0";
// Permissive as well as being another process's denial for another socket, yet the verdict
// expected is "other_target": the target outranks the permissive flag too.
const std::string kJdwp =
    "type=1400 audit(0.0:43): avc: denied { connectto } for pid=4410 comm=\"com.example.app\" "
    "path=\"/dev/socket/jdwp-control\" scontext=u:r:untrusted_app:s0:c512,c768 "
    "tcontext=u:r:adbd:s0 tclass=unix_stream_socket permissive=1";
// rild-oem's sock_file, for another process.
const std::string kOtherPid =
    "type=1400 audit(0.0:44): avc: denied { write } for pid=500 comm=\"otherapp\" "
    "name=\"rild-oem\" dev=\"tmpfs\" ino=2211 scontext=u:r:untrusted_app:s0:c512,c768 "
    "tcontext=u:object_r:rild_oem_socket:s0 tclass=sock_file permissive=0";
// The two forms of this connect's denial.
std::string SockFile(int pid, int serial, int permissive) {
  // The serial is the number after the colon in the audit stamp, so SockFile(300, 60, 0) gives
  // "audit(0.0:60)". Cases use different serials unless they mean the same denial twice.
  return "type=1400 audit(0.0:" + std::to_string(serial) + "): avc: denied { write } for pid=" +
         std::to_string(pid) +
         " comm=\"unlockd\" name=\"rild-oem\" dev=\"tmpfs\" ino=2211 scontext=u:r:unlockd:s0 "
         "tcontext=u:object_r:rild_oem_socket:s0 tclass=sock_file permissive=" +
         std::to_string(permissive);
}
// audit_time is "0.0" in the logcat copies and real epoch seconds in the kernel copies. The
// duplicate case passes serial 77 with both stamps, so copies have to be matched without relying
// on equal times.
std::string ConnectTo(int pid, int serial, int permissive, const char* audit_time = "0.0") {
  return std::string("type=1400 audit(") + audit_time + ":" + std::to_string(serial) +
         "): avc: denied { connectto } for pid=" + std::to_string(pid) +
         " comm=\"unlockd\" path=\"/dev/socket/rild-oem\" scontext=u:r:unlockd:s0 "
         "tcontext=u:r:rild:s0 tclass=unix_stream_socket permissive=" +
         std::to_string(permissive);
}

// Pushes what follows it further from the connect in lines. All the lines carry one time, ten
// seconds after the connect begins, and a pid that no denial here uses.
std::string Filler(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    text += "01-02 03:04:20.000  1500  1530 I ActivityManager: nothing of note " +
            std::to_string(i) + "\n";
  }
  return text;
}

// One pass without an index, so a denial counts only if it lies within the window of lines kept
// around the connect.
Analysis AnalyzeText(const std::string& text) {
  std::istringstream in(text);
  return Analyze(ReadCapture(in));
}

// The whole text read twice: first into a DenialIndex, then into the assembler with it.
std::vector<Exchange> TwoPasses(const std::string& text) {
  // The assembler is given this index's address, so the index is declared first and outlives it.
  // It has to be filled by the first pass before the second one starts, or late denials would be
  // missing when an exchange is judged.
  DenialIndex index;
  std::istringstream first(text);
  ReadCapture(first, &index);
  std::vector<Exchange> exchanges;
  // Exchanges come out through this callback, not as a return value. The lambda holds a reference
  // to the vector, which is therefore declared before the assembler.
  Assembler assembler([&exchanges](Exchange&& e) { exchanges.push_back(std::move(e)); }, &index);
  // A new stream over the same text: the first one has been read to its end and would give no
  // lines.
  std::istringstream second(text);
  ReadCapture(second, &assembler);
  // Tells the assembler that the input has ended. It belongs before the return, since an exchange
  // handed over later would not be in the vector.
  assembler.Finish();
  return exchanges;
}

// The reasons of an exchange's verdicts, in input order: "taken", "other_target", ...
std::vector<std::string> Reasons(const Exchange& e) {
  // Rejected denials are listed beside the taken one, so comparing the whole list also catches a
  // denial that was dropped, counted twice or judged out of order.
  std::vector<std::string> reasons;
  for (const DenialVerdict& v : e.cause.denials) reasons.push_back(DenialReasonName(v.reason));
  return reasons;
}

TEST(RsuLogDenials, EachRuleOnRealisticLines) {
  struct Case {
    const char* name;
    std::string capture;
    bool taken;
    std::vector<std::string> reasons;  // in input order
    std::string in_diagnosis;
  };
  const std::string connect = ConnectFailed();
  const std::vector<Case> cases = {
      {"other sockets and processes, just before and after: none is the cause",
       Logcat("03:04:09.990", 300, "unlockd", kLogdr) +
           Logcat("03:04:09.995", 812, "vold", kCryptd) + connect +
           Logcat("03:04:10.020", 4410, "com.example.app", kJdwp) +
           Logcat("03:04:10.030", 500, "otherapp", kOtherPid),
       false,
       {"other_target", "other_target", "other_target", "other_process"},
       "no denial of this process for rild-oem is at hand, and a missing denial proves nothing"},
      {"the sock_file's { write }, enforcing, after the connect",
       connect + Logcat("03:04:10.009", 300, "unlockd", SockFile(300, 60, 0)), true, {"taken"},
       "SELinux denied it (line 10: "},
      {"the daemon socket's { connectto }, enforcing, before the connect",
       Logcat("03:04:09.999", 300, "unlockd", ConnectTo(300, 61, 0)) + connect, true, {"taken"},
       "SELinux rule and MLS constraint, which a denial does not tell apart"},
      {"permissive: denied nothing, a warning only",
       connect + Logcat("03:04:10.009", 300, "unlockd", ConnectTo(300, 62, 1)), false,
       {"permissive"},
       "a permissive denial (line 10: \"type=1400 audit(0.0:62): avc: denied { connectto } for "
       "pid=300"},
      {"permissive beside an enforcing one: the enforcing one is the cause",
       connect + Logcat("03:04:10.009", 300, "unlockd", SockFile(300, 63, 1)) +
           Logcat("03:04:10.010", 300, "unlockd", ConnectTo(300, 64, 0)),
       true,
       {"permissive", "taken"},
       "enforcing mode would deny it"},
      {"the same denial in logcat and in the kernel log: counted once",
       connect + Logcat("03:04:10.009", 300, "unlockd", ConnectTo(300, 77, 0)) +
           Logcat("03:04:10.010", 0, "kernel", ConnectTo(300, 77, 0, "1704164645.123")),
       true,
       {"taken", "duplicate"},
       "SELinux denied it (line 10: "},
      {"the pid started anew between the denial and the connect",
       Logcat("03:04:09.000", 300, "unlockd", ConnectTo(300, 65, 0)) +
           "01-02 03:04:09.500  1500  1531 I ActivityManager: Start proc 300:com.example.other/"
           "u0a99 for service {com.example.other/.S}\n" +
           connect,
       false,
       {"pid_reused"},
       "a missing denial proves nothing"},
      {"the same pid's denial minutes before: another moment",
       Logcat("03:00:00.000", 300, "unlockd", ConnectTo(300, 66, 0)) + connect, false,
       {"far_in_time"}, "a missing denial proves nothing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Analysis analysis = AnalyzeText(c.capture);
    ASSERT_EQ(1u, analysis.exchanges.size());
    const Exchange& e = analysis.exchanges[0];
    EXPECT_EQ("connectTarget", e.failed_step);
    EXPECT_EQ(c.taken, e.denial.has_value()) << e.diagnosis;
    EXPECT_EQ(c.reasons, Reasons(e));
    EXPECT_NE(std::string::npos, e.diagnosis.find(c.in_diagnosis)) << e.diagnosis;
    // Without a denial taken every kind is possible; with one, SELinux's two.
    EXPECT_EQ(c.taken ? 2u : 5u, e.cause.possible_failures.size());
    // And they are the table's verdict on a connect line, which carries no errno.
    protocol::ConnectSeen seen;
    seen.errno_known = false;
    seen.denial = c.taken;
    const protocol::ConnectVerdict verdict = protocol::JudgeConnect(seen);
    EXPECT_EQ(std::vector<protocol::ConnectFailure>(verdict.gates, verdict.gates + verdict.count),
              e.cause.possible_failures);
  }
}

TEST(RsuLogDenials, ParsesBothFormsAndTheAuditStamp) {
  Record record;
  record.line = 7;
  // The kernel's uptime prefix and the "type=1400 audit(...)" part both stand before "avc:", so
  // the parser cannot expect the denial at the start of the message.
  record.message = "[  812.345] " + ConnectTo(300, 77, 0, "1704164645.123");
  DenialFacts d;
  ASSERT_TRUE(ParseDenial(record, &d));
  EXPECT_EQ(300, d.Pid());
  EXPECT_EQ("connectto", d.permissions);
  EXPECT_EQ("unix_stream_socket", d.tclass);
  EXPECT_EQ("/dev/socket/rild-oem", d.path);
  EXPECT_EQ("unlockd", d.comm);
  EXPECT_EQ("u:r:rild:s0", d.tcontext);
  EXPECT_FALSE(d.permissive);
  EXPECT_EQ(77, d.serial);
  // Seconds and fraction joined into milliseconds: 1704164645.123 becomes 1704164645123, which
  // needs a 64-bit field.
  EXPECT_EQ(1704164645123, d.audit_ms);
  // The record was given no log time, and the audit stamp does not stand in for one. The ambiguous
  // pid case further down rests on this difference.
  EXPECT_FALSE(d.timed);
  EXPECT_EQ(DenialTarget::kDaemonSocket, TargetOf(d));

  // The same record and facts are used again on purpose: a field absent from the new message must
  // not keep its value from the one before.
  record.message = SockFile(300, 8, 1);
  ASSERT_TRUE(ParseDenial(record, &d));
  EXPECT_TRUE(d.permissive);
  EXPECT_EQ(DenialTarget::kSockFile, TargetOf(d));
  // "ppid=" is not "pid=", and a read of rild-oem's sock_file is not a connect.
  record.message = "avc: denied { read } for ppid=1 name=\"rild-oem\" tclass=sock_file";
  ASSERT_TRUE(ParseDenial(record, &d));
  // The previous message left pid 300 in these facts, so -1 proves both that "ppid=1" was not
  // matched and that the old pid was cleared.
  EXPECT_EQ(-1, d.pid);
  EXPECT_EQ(DenialTarget::kOther, TargetOf(d));
  // Only the daemon's domain or rild-oem's path make a connectto this connect's.
  record.message = "avc: denied { connectto } for pid=3 path=\"/dev/socket/cryptd\" "
                   "tcontext=u:r:cryptd:s0 tclass=unix_stream_socket";
  ASSERT_TRUE(ParseDenial(record, &d));
  // Permission and class are those of a real connect to a daemon, so path and domain alone decide
  // this one.
  EXPECT_EQ(DenialTarget::kOther, TargetOf(d));
  record.message = "avc: granted { connectto } for pid=3";
  // A granted line has the same shape and even the right permission, but it blocked nothing. The
  // facts are not read after a false return.
  EXPECT_FALSE(ParseDenial(record, &d));
}

// A bug report: the logcat sections, then the kernel log with the denial of the same pid, more
// lines after the connect than a stream waits.
std::string BugReport(const std::string& logcat_tail, const std::string& kernel) {
  // The tail lands at the end of the logcat section and the kernel text in the section after it,
  // both beyond the filler and so past the stream's window. Each argument may be empty; otherwise
  // it must end with a newline, or the section's closing line would run on from it.
  return "========================================================\n"
         "== dumpstate: 2024-01-02 03:05:00\n"
         "========================================================\n"
         "------ SYSTEM LOG (logcat -v threadtime -v printable -v uid -d *:v) ------\n"
         "--------- beginning of main\n" +
         ConnectFailed() + Filler(kDenialAfterLines + 50) + logcat_tail +
         "------ 0.20s was the duration of 'SYSTEM LOG' ------\n"
         "------ KERNEL LOG (dmesg) ------\n" +
         kernel + "------ 0.01s was the duration of 'KERNEL LOG (dmesg)' ------\n";
}

TEST(RsuLogDenials, ABugReportsKernelLogAfterItsLogcat) {
  // Both denials are for rild-oem's daemon, so only the pid separates them. The wrong one comes
  // first, which would catch a search that takes the first match on target.
  const std::string kernel = "[  812.100] " + ConnectTo(812, 90, 0, "1704164645.100") + "\n" +
                             "[  812.345] " + ConnectTo(300, 91, 0, "1704164645.123") + "\n";
  const std::string report = BugReport("", kernel);
  // A stream keeps its window only: the denial comes too late for it.
  const Analysis stream = AnalyzeText(report);
  ASSERT_EQ(1u, stream.exchanges.size());
  EXPECT_FALSE(stream.exchanges[0].denial);
  // Read twice, it is found; the other pid's is passed over.
  const std::vector<Exchange> twice = TwoPasses(report);
  ASSERT_EQ(1u, twice.size());
  // Has to hold before the next line dereferences the optional.
  ASSERT_TRUE(twice[0].denial);
  EXPECT_NE(std::string::npos, twice[0].denial->find("pid=300")) << *twice[0].denial;
  // A single verdict: the denial of pid 812 is left out of the list altogether, unlike a close one
  // of another process in a single pass, which is listed as "other_process".
  EXPECT_EQ(std::vector<std::string>({"taken"}), Reasons(twice[0]));

  // logcat's own copy, past the stream's window but moments after the connect: found too.
  const std::string late =
      BugReport(Logcat("03:04:10.500", 300, "unlockd", SockFile(300, 95, 0)), "");
  // The denial's time is half a second after the connect begins, but more than kDenialAfterLines
  // lines separate them. The stream's wait is counted in lines, so closeness in time does not help
  // it. at(0) throws on an empty result instead of reading past it.
  EXPECT_FALSE(AnalyzeText(late).exchanges.at(0).denial);
  const std::vector<Exchange> late_twice = TwoPasses(late);
  ASSERT_EQ(1u, late_twice.size());
  EXPECT_EQ(std::vector<std::string>({"taken"}), Reasons(late_twice[0]));

  // The pid started anew later in logcat: the kernel's line, without a time beside logcat's,
  // may be the later process's.
  const std::string restarted = BugReport(
      "01-02 03:04:30.000  1500  1531 I ActivityManager: Start proc 300:com.example.other/u0a99 "
      "for service {com.example.other/.S}\n",
      kernel);
  const std::vector<Exchange> ambiguous = TwoPasses(restarted);
  ASSERT_EQ(1u, ambiguous.size());
  // The restart at 03:04:30 is after the connect, so a timed denial could be placed on one side of
  // it. The kernel's line cannot, and no cause is named rather than a guessed one.
  EXPECT_FALSE(ambiguous[0].denial);
  EXPECT_EQ(std::vector<std::string>({"ambiguous_pid"}), Reasons(ambiguous[0]));
}

TEST(RsuLogDenials, TheCommandReadsABugReportFileTwiceAndSaysWhyInJson) {
  const std::string path = "/tmp/rsu_log_denial_" + std::to_string(getpid()) + ".txt";
  {
    std::ofstream file(path);
    file << BugReport(Logcat("03:04:30.000", 4410, "com.example.app", kJdwp),
                      "[  812.345] " + ConnectTo(300, 91, 0, "1704164645.123") + "\n");
  }
  std::istringstream in;
  EXPECT_TRUE(Input(path, in).WorthADenialPass());
  EXPECT_FALSE(Input("-", in).WorthADenialPass());
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(kExitSomeFailed, RunLog({path, "--json"}, in, out, err)) << err.str();
  unlink(path.c_str());
  std::istringstream lines(out.str());
  std::string first;
  ASSERT_TRUE(std::getline(lines, first));
  Json::Value json;
  std::istringstream parse(first);
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), parse, &json, nullptr)) << first;
  ASSERT_TRUE(json["denial"].isString()) << first;
  ASSERT_EQ(1u, json["denials"].size()) << first;  // the jdwp line is past the window
  EXPECT_EQ("taken", json["denials"][0]["verdict"].asString());
  EXPECT_EQ("daemon_socket", json["denials"][0]["target"].asString());
  EXPECT_NE(std::string::npos, json["denials"][0]["why"].asString().find("of this process"));
  ASSERT_EQ(2u, json["possible_failures"].size()) << first;
  EXPECT_EQ("selinux_rule", json["possible_failures"][0].asString());
  EXPECT_EQ("mls_constraint", json["possible_failures"][1].asString());
  // A plain capture is read once: it is in time order.
  const std::string plain = "/tmp/rsu_log_denial_plain_" + std::to_string(getpid()) + ".txt";
  { std::ofstream(plain) << ConnectFailed(); }
  EXPECT_FALSE(Input(plain, in).WorthADenialPass());
  unlink(plain.c_str());
}

TEST(RsuLogDenials, ABareErrorReplyIsErrorWithoutACode) {
  // The body is left as "%s" and filled in for each case. The -5 results around it stay the same,
  // so the wording expected below can come only from the body and its length.
  const std::string reply = Lines(
      300, 301, 0,
      {"I [RSU]RIL_C_ADAPTOR: setUp 0 ...", "I [RSU]SIMLOCK_IPC: s_mutex_operation lock Successful",
       "I [RSU]RIL_C_ADAPTOR: connect...", "I [RSU]RIL_C_ADAPTOR: connect return: 1, fd=7",
       "I [RSU]RIL_C_ADAPTOR: [sendRequest]: slotId: 0, reqType = 5, dataSize = 0",
       "I [RSU]RIL_C_ADAPTOR: [sendRequest] free command",
       "I [RSU]SIMLOCK_IPC: (recv-1). recv data length: 5, buffer length: 64",
       "I [RSU]SIMLOCK_IPC: (recv-2). received data: %s", "E [RSU]SIMLOCK_IPC: checkByte Error: E",
       "I [RSU]SIMLOCK_IPC: [parse_response]: -5",
       "I [RSU]SIMLOCK_IPC: [recv_data] ret=0, recv_length=-5.",
       "I [RSU]RIL_C_ADAPTOR: disconnect...", "E [RSU]RIL_C_ADAPTOR: [disconnect] 7",
       "I [RSU]SIMLOCK_IPC: s_mutex_operation unlock Successful: 0",
       "I [RSU]SIMLOCK_IPC: executeRequest: ret: -5"});
  struct Case {
    const char* body;
    const char* words;
  };
  // What follows the colon must be a number to count as a code: "x" and a second colon are treated
  // like a bare ERROR. The diagnosis quotes a coded reply as it was received, with the space in
  // "ERROR: 7" kept.
  for (const Case& c : {Case{"ERROR", "the modem replied ERROR without a code"},
                        Case{"***", "the modem replied ERROR without a code"},
                        Case{"ERROR:x", "the modem replied ERROR without a code"},
                        Case{"ERROR::", "the modem replied ERROR without a code"},
                        Case{"ERROR: 7", "the modem replied \"ERROR: 7\", an error code the "
                                         "library has no name for"},
                        Case{"ERROR:42", "the modem replied \"ERROR:42\", an error code the "
                                         "library has no name for"}}) {
    SCOPED_TRACE(c.body);
    std::string capture = reply;
    capture.replace(capture.find("%s"), 2, c.body);
    // "***" is three characters, but its line keeps the length 5, that of "ERROR". The hidden text
    // is thus still judged to be a bare error, which setting the length to 3 would no longer test.
    if (std::string(c.body) != "***") {
      // 19 is the length of the text searched for, its digit included. For "ERROR: 7" the line
      // becomes "recv data length: 8", so length and body agree as they would in a capture.
      capture.replace(capture.find("recv data length: 5"), 19,
                      "recv data length: " + std::to_string(strlen(c.body)));
    }
    const Analysis analysis = AnalyzeText(capture);
    ASSERT_EQ(1u, analysis.exchanges.size());
    EXPECT_EQ("parse_response", analysis.exchanges[0].failed_step);
    // Compared whole, not as a substring, so a code mentioned by mistake after the expected words
    // would fail.
    EXPECT_EQ(c.words, analysis.exchanges[0].diagnosis);
  }
}

}  // namespace
}  // namespace rsu::log
