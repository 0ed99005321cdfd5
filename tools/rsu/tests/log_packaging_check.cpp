#include "log_packaging_check.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "log/capture.h"
#include "log/exchanges.h"
#include "log/input.h"
#include "log/report.h"
#include "log_batch.h"
#include "packaging_fixtures.h"

namespace rsu::log::test {
namespace {

// Lines of other programs that the reader hands on too, in threadtime, spliced into the capture
// so that every packaging carries them: a denial with a name beyond ASCII, process deaths and a
// start whose names need UTF-16's surrogate pairs.
constexpr char kOthers[] =
    "12-23 17:00:00.100  2101  2101 W simlock_client: type=1400 audit(0.0:7): avc: denied "
    "{ connectto } for path=\"/dev/socket/rild-oem\" comm=\"d\xC3\xA9verrouillage\" "
    "tclass=unix_stream_socket permissive=0\n"
    "12-23 17:00:00.200  1500  1531 I ActivityManager: Process com.example.\xF0\x9F\x94\x93 "
    "(pid 2101) has died: fg SVC\n"
    "12-23 17:00:00.300  1500  1530 I ActivityManager: Start proc 2102:com.example.\xE2\x9C\x93/"
    "u0a12 for service {com.example/.S}\n"
    "12-23 17:00:00.400   612   612 I lowmemorykiller: Kill 'com.example' (2102), uid 10012, "
    "oom_score_adj 905 to free 1024kB\n";

std::string WithOthers(const std::string& plain) {
  // After the first few lines, so that they fall among the library's.
  size_t at = 0;
  for (int i = 0; i < 5 && at != std::string::npos; ++i) at = plain.find('\n', at + 1);
  return at == std::string::npos ? plain + kOthers : plain.substr(0, at + 1) + kOthers +
                                                         plain.substr(at + 1);
}

std::string Bom8(const std::string& text) { return "\xEF\xBB\xBF" + text; }

std::string Utf16Le(const std::string& text) { return "\xFF\xFE" + Utf16(text, true); }

std::string Utf16Be(const std::string& text) { return "\xFE\xFF" + Utf16(text, false); }

// Two gzip members one after the other, the cut inside a line.
std::string GzipTwice(const std::string& text) {
  const size_t half = text.size() / 2 + 3;
  return Gzip(text.substr(0, half)) + Gzip(text.substr(half));
}

// `adb bugreport`'s zip: the main entry among dumpstate's others, one of them a bugreport*.txt
// in a folder, which is not the report.
std::string BugReportZip(const std::string& text) {
  return Zip({{"version.txt", "2.0"},
              {"FS/data/misc/bugreport-old.txt", std::string(text.size() * 2, 'x')},
              {"bugreport-phone-UP1A.231005.007-2024-12-23-09-00-00.txt", text},
              {"dumpstate_log.txt", "done"}});
}

// main_entry.txt names the report, even beside a larger bugreport*.txt.
std::string MainEntryZip(const std::string& text) {
  return Zip({{"main_entry.txt", "bugreport-b.txt\n"},
              {"bugreport-a.txt", text + text},
              {"bugreport-b.txt", text}});
}

struct Packing {
  const char* name;
  std::function<std::string(const std::string&)> pack;
  Packaging packaging;
  Encoding encoding;
  LineEnd line_end;
  const char* entry;
};

std::string Lf(const std::string& text) { return text; }
std::string CrLf(const std::string& text) { return ReplaceLineEnds(text, "\r\n"); }
std::string CrCrLf(const std::string& text) { return ReplaceLineEnds(text, "\r\r\n"); }

const Packing kPackings[] = {
    {"LF", Lf, Packaging::kText, Encoding::kUtf8, LineEnd::kLf, ""},
    {"CRLF", CrLf, Packaging::kText, Encoding::kUtf8, LineEnd::kCrLf, ""},
    {"CR CR LF", CrCrLf, Packaging::kText, Encoding::kUtf8, LineEnd::kCrCrLf, ""},
    {"UTF-8 with a BOM", Bom8, Packaging::kText, Encoding::kUtf8Bom, LineEnd::kLf, ""},
    {"UTF-16LE, CRLF (a Windows redirect)", [](const std::string& t) { return Utf16Le(CrLf(t)); },
     Packaging::kText, Encoding::kUtf16Le, LineEnd::kCrLf, ""},
    {"UTF-16BE", Utf16Be, Packaging::kText, Encoding::kUtf16Be, LineEnd::kLf, ""},
    {"UTF-16LE without a BOM", [](const std::string& t) { return Utf16(t, true); },
     Packaging::kText, Encoding::kUtf16Le, LineEnd::kLf, ""},
    {"gzip", Gzip, Packaging::kGzip, Encoding::kUtf8, LineEnd::kLf, ""},
    {"gzip, two members", GzipTwice, Packaging::kGzip, Encoding::kUtf8, LineEnd::kLf, ""},
    {"gzip of UTF-16LE CR CR LF", [](const std::string& t) { return Gzip(Utf16Le(CrCrLf(t))); },
     Packaging::kGzip, Encoding::kUtf16Le, LineEnd::kCrCrLf, ""},
    {"bug report zip", BugReportZip, Packaging::kZip, Encoding::kUtf8, LineEnd::kLf,
     "bugreport-phone-UP1A.231005.007-2024-12-23-09-00-00.txt"},
    {"bug report zip, main_entry.txt, CRLF", [](const std::string& t) { return MainEntryZip(CrLf(t)); },
     Packaging::kZip, Encoding::kUtf8, LineEnd::kCrLf, "bugreport-b.txt"},
};

std::vector<std::string> Texts(const Analysis& analysis) {
  std::vector<std::string> out;
  for (const Exchange& e : analysis.exchanges) out.push_back(FormatText(e));
  return out;
}

// What the plain text gives, written out once.
struct Wanted {
  explicit Wanted(const Capture& capture)
      : records(Dump(capture.records)),
        denials(Dump(capture.denials)),
        process_events(Dump(capture.process_events)),
        lines(capture.lines),
        other_tags(capture.other_tags),
        unparsed(capture.unparsed),
        exchanges(Texts(Analyze(capture))) {}
  std::vector<std::string> records;
  std::vector<std::string> denials;
  std::vector<std::string> process_events;
  size_t lines;
  size_t other_tags;
  size_t unparsed;
  std::vector<std::string> exchanges;
};

void ExpectSameRecords(const Wanted& want, const Capture& got) {
  EXPECT_EQ(want.records, Dump(got.records));
  EXPECT_EQ(want.denials, Dump(got.denials));
  EXPECT_EQ(want.process_events, Dump(got.process_events));
}

void ExpectSame(const Wanted& want, const Capture& got) {
  ExpectSameRecords(want, got);
  EXPECT_EQ(want.lines, got.lines);
  EXPECT_EQ(want.other_tags, got.other_tags);
  EXPECT_EQ(want.unparsed, got.unparsed);
  EXPECT_EQ(want.exchanges, Texts(Analyze(got)));
}

void ExpectSource(const Packing& packing, const ReadResult& result) {
  EXPECT_EQ(ReadStatus::kRead, result.status) << result.error;
  EXPECT_EQ(packing.packaging, result.source.packaging);
  EXPECT_EQ(packing.encoding, result.source.encoding);
  EXPECT_EQ(packing.line_end, result.source.line_end);
  EXPECT_EQ(packing.entry, result.source.entry);
}

}  // namespace

void CheckEveryPackaging(const std::string& plain) {
  const std::string text = WithOthers(plain);
  std::istringstream in(text);
  const Capture plain_capture = ReadCapture(in);
  // The table means nothing unless the capture holds all that the reader hands on.
  ASSERT_GT(plain_capture.records.size(), 100u);
  ASSERT_EQ(1u, plain_capture.denials.size());
  ASSERT_EQ(3u, plain_capture.process_events.size());
  const Wanted want(plain_capture);
  const std::string path = "/tmp/rsu_log_packaging_" + std::to_string(getpid());
  for (const Packing& packing : kPackings) {
    SCOPED_TRACE(packing.name);
    const std::string bytes = packing.pack(text);
    ASSERT_FALSE(bytes.empty());
    ReadResult result;
    {
      SCOPED_TRACE("from a stream");
      const Capture got = Read(bytes, &result);
      ExpectSource(packing, result);
      ExpectSame(want, got);
    }
    {
      SCOPED_TRACE("a few bytes at a time");
      TrickleBytes trickle(bytes);
      const Capture got = Read(&trickle, &result);
      ExpectSource(packing, result);
      ExpectSameRecords(want, got);
    }
    // By name, a file is read through its descriptor, and a zip archive from it directly
    // rather than through a temporary copy; the decoding is the same as a stream's.
    if (packing.packaging == Packaging::kZip || &packing == &kPackings[0]) {
      SCOPED_TRACE("from a file, by name");
      std::ofstream(path, std::ios::binary) << bytes;
      Capture got;
      CaptureKeeper keeper(&got);
      std::istringstream unused;
      result = ReadPath(path, unused, &keeper);
      keeper.SetCounts(result.counts);
      ExpectSource(packing, result);
      EXPECT_EQ(path, result.source.name);
      ExpectSameRecords(want, got);
    }
  }
  unlink(path.c_str());
}

}  // namespace rsu::log::test
