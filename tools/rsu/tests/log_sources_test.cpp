// rsu log over many sources and awkward inputs: each exchange named with its source in text, JSON
// and trace; the counts of a source read in part; capture order and its bound; a folder read on
// several cores giving the serial output; the trace never over an input; and the inputs that are
// refused for what they are (zip64, encrypted or bzip2 entries, a corrupt gzip, logcat -B), or
// read though odd (stray NULs, a zip on standard input).
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "capture_builder.h"
#include "json_output_keeper.h"
#include "log/input.h"
#include "log/log_command.h"
#include "log_run.h"
#include "log/report.h"
#include "packaging_fixtures.h"
#include "trace_check.h"

namespace rsu::log::test {
namespace {



// Takes one JSON value per line, so the index of an element is its line in the output. A final
// newline adds no element, and empty text gives an empty vector: check the size before indexing or
// calling back().
std::vector<Json::Value> JsonLines(const std::string& text) {
  std::vector<Json::Value> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(ParseJson(line));
  return lines;
}

// Binary mode keeps the bytes as they are on disk, NULs included. A file that cannot be opened
// gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}


// `count` exchanges of rsu_get_api_version, one process each from `pid` on.
std::string Exchanges(int count, int pid = 1000, int ms = 0) {
  std::string text;
  // Each exchange has its own pid and lies 30 ms after the one before. Exchanges(2, 100) gives pid
  // 100 at 0 ms and pid 101 at 30 ms.
  for (int i = 0; i < count; ++i) text += Lines(pid + i, pid + i, ms + 30 * i, ApiVersion());
  return text;
}

// Lines of other tags, each different, so that gzip cannot shrink them to nothing.
std::string Noise(int count) {
  std::string text;
  // The seed is fixed, so every call gives the same lines and a cut at a fraction of the
  // compressed size falls at the same place on every run. The unsigned arithmetic wraps modulo
  // 2^32, which is well defined.
  uint32_t x = 12345;
  for (int i = 0; i < count; ++i) {
    x = x * 1103515245 + 12345;
    text += "01-02 03:05:00.000  1500  1530 I Noise: line " + std::to_string(i) + " value " +
            std::to_string(x) + "\n";
  }
  return text;
}

TEST(RsuLogSources, EveryExchangeNamesItsSource) {
  TempDir dir;
  // Two captures with the same pids: told apart by their source everywhere.
  const std::string a = dir.Write("a.txt", Exchanges(2, 100));
  // Pid 100 is now in both captures. The failed connect at 500 ms is the second exchange of this
  // source, and the only failed one of the four.
  const std::string b = dir.Write("b.txt", Exchanges(1, 100) + Lines(300, 301, 500, ConnectFailed()));

  // Filtering does not renumber: the one exchange left is still #2 of its source, as it is in a
  // full listing.
  const Ran text = RunCommand({dir.path(), "--only", "failed"});
  EXPECT_EQ(kExitSomeFailed, text.exit_code) << text.err;
  EXPECT_NE(std::string::npos, text.out.find(b + ": #2 01-02 03:04:00.500")) << text.out;
  const Ran all = RunCommand({dir.path()});
  EXPECT_NE(std::string::npos, all.out.find(a + ": #1 ")) << all.out;
  EXPECT_NE(std::string::npos, all.out.find(b + ": #1 ")) << all.out;
  // The summary's notable exchanges are named with theirs.
  EXPECT_NE(std::string::npos, all.out.find("slowest: " + a + " #1 ")) << all.out;
  // One source: the text as ever, without a name.
  const Ran one = RunCommand({a});
  // Position 0 means that the output begins with the number itself, so no source name stands
  // before it.
  EXPECT_EQ(0u, one.out.find("#1 01-02")) << one.out;

  const std::vector<Json::Value> json = JsonLines(RunCommand({dir.path(), "--json"}).out);
  // Two exchanges of each source and then the summary: indexes 0 and 1 belong to the first
  // capture, 2 and 3 to the second, 4 is the summary. The assertion stops the test before any of
  // them is indexed out of range.
  ASSERT_EQ(5u, json.size());
  EXPECT_EQ(a, json[0]["source"].asString());
  EXPECT_EQ(b, json[3]["source"].asString());
  EXPECT_EQ(2u, json[3]["number"].asUInt());
  EXPECT_EQ("summary", json[4]["type"].asString());
  ASSERT_EQ(2u, json[4]["sources"].size());
  EXPECT_EQ(b, json[4]["sources"][1]["name"].asString());

  // The trace: a process per pid and source; the same pid of two sources on two tracks.
  const std::string trace_path = dir.path() + "/trace.json";
  ASSERT_EQ(kExitSomeFailed, RunCommand({a, b, "--trace", trace_path}).exit_code);
  const Json::Value trace = ParseJson(ReadFile(trace_path));
  ASSERT_TRUE(IsValidTrace(trace));
  std::vector<std::string> process_names;
  std::vector<int64_t> pids_of_100;
  for (const Json::Value& event : trace["traceEvents"]) {
    if (event["name"] == "process_name") process_names.push_back(event["args"]["name"].asString());
    // A trace pid carries the capture's pid in its low 22 bits, and what lies above tells sources
    // apart: both 100 and 4194304 + 100 = 4194404 leave 100 here. The prefix test on the category
    // lets through only exchange events. Pids 101 and 300 drop out, so one event per source
    // remains.
    if (event["ph"] == "X" && event["cat"].asString().rfind("exchange", 0) == 0 &&
        event["pid"].asInt64() % (int64_t{1} << 22) == 100) {
      pids_of_100.push_back(event["pid"].asInt64());
      EXPECT_TRUE(event["args"]["source"] == a || event["args"]["source"] == b);
    }
  }
  EXPECT_NE(process_names.end(),
            std::find(process_names.begin(), process_names.end(), "pid 100 (" + a + ")"));
  EXPECT_NE(process_names.end(),
            std::find(process_names.begin(), process_names.end(), "pid 100 (" + b + ")"));
  ASSERT_EQ(2u, pids_of_100.size());
  EXPECT_NE(pids_of_100[0], pids_of_100[1]);
}

TEST(RsuLogSources, ASourceReadInPartIsCountedAndMarked) {
  TempDir dir;
  // Nineteen here and seven in the cut source make the 26 expected below; the two counts differ so
  // that a mix-up of the sources would show.
  const std::string whole = dir.Write("a.txt", Exchanges(19, 2000));
  // Seven exchanges, then enough noise that the cut falls well after them.
  const std::string gz = Gzip(Exchanges(7) + Noise(20000));
  // Keeping 60% of the compressed bytes loses the stream's end, but deflate data can be inflated
  // up to the cut. The seven exchanges therefore come out whole, and what is lost is noise.
  const std::string cut = dir.Write("b.gz", gz.substr(0, gz.size() * 6 / 10));

  const Ran text = RunCommand({whole, cut});
  // All 26 exchanges completed, yet the exit code reports the source that was not read to its end.
  // The output is still written in full.
  EXPECT_EQ(kExitUsage, text.exit_code);
  EXPECT_NE(std::string::npos, text.err.find("the gzip stream ends before its end")) << text.err;
  EXPECT_NE(std::string::npos, text.out.find("26 exchanges: 26 completed")) << text.out;
  EXPECT_NE(std::string::npos, text.out.find("  " + whole + ": 19 exchanges, 0 failed"))
      << text.out;
  EXPECT_NE(std::string::npos,
            text.out.find("  " + cut + ": 7 exchanges, 0 failed, 0 incomplete (read in part: "
                          "cannot read " + cut + ": the gzip stream ends before its end"))
      << text.out;

  const std::vector<Json::Value> json = JsonLines(RunCommand({whole, cut, "--json"}).out);
  ASSERT_FALSE(json.empty());
  const Json::Value& summary = json.back();
  ASSERT_EQ("summary", summary["type"].asString());
  EXPECT_EQ(26u, summary["exchanges"].asUInt());
  ASSERT_EQ(2u, summary["sources"].size());
  EXPECT_EQ("partly", summary["sources"][1]["read"].asString());
  EXPECT_EQ(7u, summary["sources"][1]["exchanges"].asUInt());
  // The total has to be the sum over the sources, so a source read in part is neither left out nor
  // counted twice.
  EXPECT_EQ(summary["exchanges"].asUInt(), summary["sources"][0]["exchanges"].asUInt() +
                                                summary["sources"][1]["exchanges"].asUInt());
  // The error for the cut source is a line of its own, with its source.
  const auto error = std::find_if(json.begin(), json.end(),
                                  [](const Json::Value& line) { return line["type"] == "error"; });
  // The error line is searched for rather than indexed, as its place among the exchanges is not
  // what this test fixes. The iterator must be checked before it is dereferenced.
  ASSERT_NE(json.end(), error);
  EXPECT_EQ(cut, (*error)["source"].asString());
}

// Reads the exchange numbers in the order they were printed. stoul stops at the first character
// that is not a digit, so "#12 01-02" gives 12. Lines that begin with a source name are passed
// over, which limits this to runs over one source.
std::vector<size_t> Numbers(const std::string& text) {
  std::vector<size_t> numbers;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind('#', 0) == 0) numbers.push_back(std::stoul(line.substr(1)));
  }
  return numbers;
}

TEST(RsuLogSources, TextInCaptureOrderWithinItsBound) {
  // A failed connect waits for a denial that may follow: the exchanges after it wait with it.
  const std::string waiting = Lines(300, 301, 0, ConnectFailed()) + Exchanges(10, 1000, 100);
  // One failed connect and ten exchanges, numbered 1 to 11. Had the later ones been printed while
  // the first waited, 1 would not stand at the front.
  std::vector<size_t> expected(11);
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = i + 1;
  EXPECT_EQ(expected, Numbers(RunCommand({}, waiting).out));

  // An exchange that never ends (its daemon silent to the capture's end) would hold back the
  // rest: past the bound, those held go out, and it comes when it settles, at the end.
  const size_t after = kMostHeldBack + 200;
  const std::string open =
      Lines(100, 101, 0, First(ApiVersion(), 11)) + Exchanges(static_cast<int>(after), 2000, 50);
  // The open exchange starts at 0 ms and the others from 50 ms, so it has number 1. The others are
  // 2 to after + 1 and come first, in order: index 0 holds 2, index 1 holds 3, and 1 is last.
  const std::vector<size_t> numbers = Numbers(RunCommand({}, open).out);
  ASSERT_EQ(after + 1, numbers.size());
  // An assertion rather than an expectation, so one shift in the order stops the loop at once
  // instead of reporting every number after it.
  for (size_t i = 0; i < after; ++i) ASSERT_EQ(i + 2, numbers[i]) << i;
  EXPECT_EQ(1u, numbers.back());
}

TEST(RsuLogSources, ManySourcesOnManyCoresWriteTheSerialOutput) {
  TempDir dir;
  for (int i = 0; i < 9; ++i) {
    // The nine captures hold 3 to 11 exchanges, so they differ in the work they give and can
    // finish out of order on several cores. Captures 0, 3 and 6 also get a failed connect, and
    // capture 4 is compressed.
    std::string text = Exchanges(3 + i, 100 + i, 0);
    if (i % 3 == 0) text += Lines(500, 501, 900, ConnectFailed());
    dir.Write("c" + std::to_string(i) + ".txt", i == 4 ? Gzip(text) : text);
  }
  // The awkward inputs join the same run: bytes that are not text, a capture without the library's
  // lines, and a gzip cut in half. Their messages have to come out in the serial order too.
  dir.Write("d-binary.bin", std::string(5000, '\x01'));
  dir.Write("e-nothing.txt", Noise(10));
  const std::string gz = Gzip(Exchanges(7) + Noise(20000));
  dir.Write("f-cut.gz", gz.substr(0, gz.size() / 2));
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{}, std::vector<std::string>{"--json"},
        std::vector<std::string>{"--only", "failed"}}) {
    // The trace goes beside the folder, not into it. Inside, the first run's trace would be one
    // more input of the second run and the outputs could not be equal. The two argument lists also
    // cover both spellings, -j and --jobs.
    std::vector<std::string> serial_args = {dir.path(), "-j", "1", "--trace",
                                            dir.path() + ".serial.json"};
    std::vector<std::string> parallel_args = {dir.path(), "--jobs", "4", "--trace",
                                              dir.path() + ".parallel.json"};
    serial_args.insert(serial_args.end(), extra.begin(), extra.end());
    parallel_args.insert(parallel_args.end(), extra.begin(), extra.end());
    const Ran serial = RunCommand(serial_args);
    const Ran parallel = RunCommand(parallel_args);
    SCOPED_TRACE(extra.empty() ? "text" : extra[0]);
    // The gzip that ends early sets the exit code in every variant, ahead of the failed connects.
    // Checking the serial run by itself keeps the comparison from passing on two runs that are
    // wrong in the same way.
    EXPECT_EQ(kExitUsage, serial.exit_code);
    EXPECT_EQ(serial.exit_code, parallel.exit_code);
    EXPECT_EQ(serial.out, parallel.out);
    EXPECT_EQ(serial.err, parallel.err);
    const std::string serial_trace = ReadFile(dir.path() + ".serial.json");
    EXPECT_EQ(serial_trace, ReadFile(dir.path() + ".parallel.json"));
    EXPECT_TRUE(IsValidTrace(ParseJson(serial_trace)));
    // These two lie outside the folder, so TempDir does not remove them.
    unlink((dir.path() + ".serial.json").c_str());
    unlink((dir.path() + ".parallel.json").c_str());
  }
}

TEST(RsuLogSources, TheTraceNeverReplacesAnInput) {
  TempDir dir;
  const std::string capture = Exchanges(2);
  const std::string c = dir.Write("c.txt", capture);
  // The same file under further names. Comparing path strings would catch only the identical
  // spelling, and resolving paths would also catch "/./" and the symbolic link. A hard link is a
  // full name of its own, so it can be recognised only by the identity of the file.
  ASSERT_EQ(0, symlink(c.c_str(), (dir.path() + "/link.txt").c_str()));
  ASSERT_EQ(0, link(c.c_str(), (dir.path() + "/hard.txt").c_str()));
  for (const std::string& trace :
       {c, dir.path() + "/./c.txt", dir.path() + "/link.txt", dir.path() + "/hard.txt"}) {
    SCOPED_TRACE(trace);
    const Ran ran = RunCommand({c, "--trace", trace});
    EXPECT_EQ(kExitUsage, ran.exit_code);
    EXPECT_NE(std::string::npos, ran.err.find("the trace would replace the capture")) << ran.err;
    // The refusal comes before anything is printed, and the capture has to be unchanged byte for
    // byte.
    EXPECT_EQ("", ran.out);
    EXPECT_EQ(capture, ReadFile(c));
  }
  // A folder's files are inputs too.
  EXPECT_EQ(kExitUsage, RunCommand({dir.path(), "--trace", c}).exit_code);
  EXPECT_EQ(capture, ReadFile(c));
}

TEST(RsuLogSources, OperationErrorListsTheNames) {
  const Ran ran = RunCommand({"--operation", "nosuch"}, Exchanges(1));
  EXPECT_EQ(kExitUsage, ran.exit_code);
  // A sample of the message, not the whole list, so an added operation does not break the test. It
  // covers the rejected word, short names with their function beside them, and a name in another
  // style.
  for (const char* name : {"unknown operation 'nosuch' for --operation; it takes ",
                           "api-version (rsu_get_api_version)", "sim-slots (rsu_get_sim_slots)",
                           "ModemAPI_Send_request"}) {
    EXPECT_NE(std::string::npos, ran.err.find(name)) << name << " in " << ran.err;
  }
}

TEST(RsuLogSources, AZip64ArchiveIsRead) {
  const std::string text = Exchanges(4);
  const std::string report = "bugreport-device-2024.txt";
  struct Case {
    const char* name;
    std::string bytes;
    int exit_code;
    const char* err_has;  // "" for nothing on stderr
  };
  std::string corrupt = Zip64({{report, text, 8, 0}});
  // The local header takes 30 bytes, the name 25 and the extra field 20, so the data starts at 75
  // and the byte changed is at 115. XOR with a value other than 0 is sure to change it.
  corrupt[30 + report.size() + 20 + 40] ^= 0x55;  // inside the deflated data
  // In the case where main_entry.txt names the report, the other entry holds the text twice. A
  // reader that simply took the largest would find eight exchanges, not the four checked below.
  const Case cases[] = {
      {"deflated", Zip64({{"version.txt", "2.0", 8, 0}, {report, text, 8, 0}}), kExitAllCompleted,
       ""},
      {"stored", Zip64({{report, text, 0, 0}}), kExitAllCompleted, ""},
      {"zip64 in the local headers only", Zip64({{report, text, 8, 0}}, true), kExitAllCompleted,
       ""},
      {"main_entry.txt naming it",
       Zip64({{"main_entry.txt", report, 8, 0}, {"bugreport-other.txt", text + text, 0, 0},
              {report, text, 8, 0}}),
       kExitAllCompleted, ""},
      {"main_entry.txt naming one that is not there",
       Zip64({{"main_entry.txt", "bugreport-gone.txt", 0, 0}, {report, text, 8, 0}}),
       kExitAllCompleted, "main_entry.txt names bugreport-gone.txt, which the archive does not hold"},
      {"encrypted", Zip64({{report, text, 8, 1}}), kExitUsage, "is encrypted"},
      {"bzip2", Zip64({{report, text, 12, 0}}), kExitUsage,
       "compressed with a method (bzip2) this reader does not read"},
      {"corrupt", corrupt, kExitUsage, "is damaged ("},
      {"without a bug report", Zip64({{"version.txt", "2.0", 8, 0}}), kExitNoLibraryLines,
       "a zip archive without a bug report entry"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write("report.zip", c.bytes);
    const Ran ran = RunCommand({path, "--json"});
    EXPECT_EQ(c.exit_code, ran.exit_code) << ran.err;
    if (*c.err_has == '\0') {
      EXPECT_EQ("", ran.err);
    } else {
      EXPECT_NE(std::string::npos, ran.err.find(c.err_has)) << ran.err;
    }
    if (c.exit_code == kExitAllCompleted) {
      const std::vector<Json::Value> json = JsonLines(ran.out);
      // Four exchanges and the summary. The warning about a missing main entry goes to standard
      // error and adds no line here.
      ASSERT_EQ(5u, json.size()) << ran.out;
      EXPECT_EQ(path + "!" + report, json[0]["source"].asString());
      EXPECT_EQ(4u, json.back()["exchanges"].asUInt());
    }
    // On standard input too, through the copy in TMPDIR.
    EXPECT_EQ(c.exit_code, RunCommand({"-"}, c.bytes).exit_code);
  }
}

// The zip archive with the flags or method of its one entry changed, in both its headers.
std::string Patched(std::string zip, size_t local_at, size_t central_at, uint16_t value) {
  // The local header is at the start of the archive, so local_at counts from 0, while the central
  // one is found by its signature. The same field lies two bytes further on there: flags at 6 and
  // 8, method at 8 and 10.
  const size_t central = zip.find("PK\x01\x02");
  zip[local_at] = static_cast<char>(value & 0xFF);
  zip[local_at + 1] = static_cast<char>(value >> 8);
  zip[central + central_at] = static_cast<char>(value & 0xFF);
  zip[central + central_at + 1] = static_cast<char>(value >> 8);
  return zip;
}

// logcat -B: logger_entry records of a priority, a tag and a message. `version` 1 writes a 20-byte
// header whose second field is padding (0); 2 and 3 a 24-byte one, 4 a 28-byte one, with the
// header's size in that field.
std::string LogcatBinary(int count, int version = 4) {
  const size_t header_size = version == 1 ? 20 : version == 4 ? 28 : 24;
  std::string out;
  for (int i = 0; i < count; ++i) {
    // The explicit lengths put the NULs in; a plain literal would end at the first. For i below 10
    // the payload is 1 + 15 + 1 + 12 + 1 = 30 bytes, so a version 4 record takes 58.
    const std::string payload = std::string("\x04", 1) + "ActivityManager" + std::string(1, '\0') +
                                "Start proc " + std::to_string(i) + std::string(1, '\0');
    std::string header(header_size, '\0');
    header[0] = static_cast<char>(payload.size() & 0xFF);
    header[1] = static_cast<char>(payload.size() >> 8);
    header[2] = static_cast<char>(version == 1 ? 0 : header_size);
    header[4] = static_cast<char>(100 + i);
    out += header + payload;
  }
  return out;
}

TEST(RsuLogSources, InputsRefusedForWhatTheyAre) {
  const std::string text = Exchanges(1);
  const std::string zip = Zip({{"bugreport-x.txt", text}});
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;  // a part of the error
  };
  // The NULs in the last case go over the limit whatever follows: 300 in the first 4096 bytes,
  // where one in 20 allows 204. The single logcat -B record checks that the format is recognised
  // without a second one to confirm it.
  const Case cases[] = {
      {"an encrypted entry", Patched(zip, 6, 8, 1), "its entry bugreport-x.txt is encrypted"},
      {"a bzip2 entry", Patched(zip, 8, 10, 12),
       "its entry bugreport-x.txt is compressed with a method (bzip2) this reader does not read"},
      {"an LZMA entry", Patched(zip, 8, 10, 14),
       "its entry bugreport-x.txt is compressed with a method (LZMA) this reader does not read"},
      {"logcat -B", LogcatBinary(40),
       "is in logcat's binary format (logcat -B), which rsu log does not read: take the capture "
       "with logcat -v threadtime, or logcat -d without -B"},
      {"a few records of logcat -B", LogcatBinary(1), "logcat's binary format"},
      {"logcat -B, logger_entry v1", LogcatBinary(40, 1), "logcat's binary format"},
      {"logcat -B, logger_entry v2", LogcatBinary(40, 2), "logcat's binary format"},
      {"logcat -B, logger_entry v3", LogcatBinary(40, 3), "logcat's binary format"},
      {"data with many NULs", std::string(300, '\0') + text, "is binary data, not a capture"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write("input", c.bytes);
    const Ran ran = RunCommand({path});
    EXPECT_NE(std::string::npos, ran.err.find(c.error)) << ran.err;
    // Both codes occur: an entry that cannot be read gives kExitUsage, while binary data gives
    // kExitNoLibraryLines.
    EXPECT_TRUE(ran.exit_code == kExitUsage || ran.exit_code == kExitNoLibraryLines);
    // Never the false "without a bug report entry" nor "damaged".
    EXPECT_EQ(std::string::npos, ran.err.find("without a bug report entry")) << ran.err;
    EXPECT_EQ(std::string::npos, ran.err.find("damaged")) << ran.err;
  }
}

TEST(RsuLogSources, AMainEntryThatIsNotThereIsSaid) {
  TempDir dir;
  const std::string zip = dir.Write(
      "report.zip", Zip({{"main_entry.txt", "bugreport-gone.txt\n"},
                         {"bugreport-small.txt", "x\n"},
                         {"bugreport-device-2024.txt", Exchanges(2)}}));
  const Ran ran = RunCommand({zip, "--json"});
  EXPECT_EQ(kExitAllCompleted, ran.exit_code) << ran.err;
  // The whole of standard error is compared, so there is exactly one warning. The newline after
  // the name in main_entry.txt is not part of the name reported.
  EXPECT_EQ("rsu: warning: " + zip +
                ": main_entry.txt names bugreport-gone.txt, which the archive does not hold; "
                "reading the largest bugreport-*.txt, bugreport-device-2024.txt, instead\n",
            ran.err);
  const std::vector<Json::Value> json = JsonLines(ran.out);
  ASSERT_EQ(3u, json.size());
  EXPECT_EQ(zip + "!bugreport-device-2024.txt", json[0]["source"].asString());
  // A main entry that is there: not a word.
  const std::string fine = dir.Write(
      "fine.zip", Zip({{"main_entry.txt", "bugreport-a.txt"}, {"bugreport-a.txt", Exchanges(1)}}));
  EXPECT_EQ("", RunCommand({fine}).err);
}

TEST(RsuLogSources, AZipOnStandardInputIsCopiedIntoTmpdirWithinItsLimit) {
  const std::string zip = Zip({{"bugreport-x.txt", Exchanges(3)}});
  const char* saved = getenv("TMPDIR");
  const std::string saved_value = saved != nullptr ? saved : "";
  TempDir dir;
  struct Case {
    std::string tmpdir;
    std::vector<std::string> args;
    int exit_code;
    std::string err_has;
  };
  const Case cases[] = {
      {dir.path(), {"-"}, kExitAllCompleted, ""},
      {dir.path() + "/none", {"-"}, kExitUsage, dir.path() + "/none (TMPDIR) refused one"},
      {dir.path(), {"-", "--zip-limit", "100"}, kExitUsage,
       "larger than the limit of 100 bytes (--zip-limit sets it"},
      {dir.path(), {"-", "--zip-limit", "0K"}, kExitUsage, "the limit of 0 bytes"},
      {dir.path(), {"-", "--zip-limit", "1M"}, kExitAllCompleted, ""},
      {dir.path(), {"-", "--zip-limit", "1m"}, kExitAllCompleted, ""},
      {dir.path(), {"-", "--zip-limit", "4g"}, kExitAllCompleted, ""},
      {dir.path(), {"-", "--zip-limit", "1t"}, kExitUsage, "or with k, m or g (KiB, MiB, GiB)"},
      {dir.path(), {"-", "--zip-limit", "lots"}, kExitUsage, "--zip-limit takes a size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpdir + " " + c.args.back());
    setenv("TMPDIR", c.tmpdir.c_str(), 1);
    const Ran ran = RunCommand(c.args, zip);
    EXPECT_EQ(c.exit_code, ran.exit_code) << ran.err;
    if (!c.err_has.empty()) {
      EXPECT_NE(std::string::npos, ran.err.find(c.err_has)) << ran.err;
    }
    if (c.exit_code == kExitAllCompleted) {
      EXPECT_NE(std::string::npos, ran.out.find("3 exchanges")) << ran.out;
    }
  }
  if (saved != nullptr) {
    setenv("TMPDIR", saved_value.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  // Nothing left behind in TMPDIR: the copy goes with its descriptor.
  EXPECT_EQ(0, system(("test -z \"$(ls -A '" + dir.path() + "')\"").c_str()));
}

TEST(RsuLogSources, StrayNulsAreReadAndCounted) {
  // The rule: data when more than one byte in 20 of the first 4 KiB is a NUL or a control
  // character text does not use. A few NULs there, and any number later, leave it a capture.
  std::string capture = Exchanges(3);
  // Being longer than 4 KiB, the capture keeps all that is appended to it out of the part the rule
  // looks at. Of the NULs, only the three inserted at 40 fall there, far below the 204 allowed.
  ASSERT_GT(capture.size(), size_t{4096});
  capture.insert(40, std::string(3, '\0'));
  // 3 + 2 + 100000 NULs make the 100005 expected below, and the exchange after the long run shows
  // that reading goes on past it.
  capture += std::string(2, '\0') + "\n" + std::string(100000, '\0') + "\n" + Exchanges(1, 5000, 900);
  const Ran ran = RunCommand({}, capture);
  EXPECT_EQ(kExitAllCompleted, ran.exit_code) << ran.err;
  EXPECT_NE(std::string::npos, ran.out.find("4 exchanges: 4 completed")) << ran.out;
  EXPECT_NE(std::string::npos, ran.out.find("read as text: 100005 NUL bytes")) << ran.out;
  const std::vector<Json::Value> json = JsonLines(RunCommand({"--json"}, capture).out);
  EXPECT_EQ(100005u, json.back()["nul_bytes"].asUInt());

  // On the other side of the rule: one byte in 16 a NUL.
  std::string data;
  // 256 blocks of 16 bytes fill the 4096 bytes exactly with 256 NULs, above the 204 allowed. The
  // exchange that follows is therefore not looked for.
  for (int i = 0; i < 256; ++i) data += std::string(15, 'x') + std::string(1, '\0');
  const Ran binary = RunCommand({}, data + Exchanges(1));
  EXPECT_EQ(kExitNoLibraryLines, binary.exit_code);
  EXPECT_EQ("rsu: standard input is binary data, not a capture\n", binary.err);
}

// A file is read ahead by a thread that also indexes its blocks; a stream is indexed by the reader
// itself. Both read the same: every record, every count, across block boundaries that cut lines,
// markers and runs of NULs.
TEST(RsuLogSources, AFileReadAheadReadsAsAStream) {
  std::string text;
  for (int i = 0; text.size() < (size_t{3} << 20); ++i) {
    // Each round takes three new pids, so no process comes back, and the death line names the
    // first of them.
    text += Exchanges(3, 100 + i * 3, i * 100) + Noise(40) +
            "01-02 03:05:00.000  1500  1530 I ActivityManager: Process x (pid " +
            std::to_string(100 + i * 3) + ") has died: fg\n";
    // The runs of NULs go from 0 to 49 and the lines of y pass 70000 bytes. With periods of 7 and
    // 11 they fall at ever different distances from a block boundary.
    if (i % 7 == 0) text += std::string(static_cast<size_t>(i % 50), '\0') + "\n";
    if (i % 11 == 0) text += std::string(70000 + i, 'y') + "\n";
  }
  TempDir dir;
  const std::string path = dir.Write("big.txt", text);
  Capture from_file;
  CaptureKeeper file_keeper(&from_file);
  std::istringstream unused;
  const ReadResult file = ReadPath(path, unused, &file_keeper);
  ReadResult stream;
  const Capture from_stream = Read(text, &stream);
  ASSERT_EQ(ReadStatus::kRead, file.status) << file.error;
  EXPECT_EQ(Dump(from_stream.records), Dump(from_file.records));
  EXPECT_EQ(Dump(from_stream.process_events), Dump(from_file.process_events));
  EXPECT_EQ(stream.counts.lines, file.counts.lines);
  EXPECT_EQ(stream.counts.other_tags, file.counts.other_tags);
  EXPECT_EQ(stream.counts.unparsed, file.counts.unparsed);
  EXPECT_EQ(stream.counts.nul_bytes, file.counts.nul_bytes);
  // Counted from the text itself, since two readers that agree could still be wrong together.
  EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\0')),
            file.counts.nul_bytes);
  // Keeps the comparisons above from passing on two empty results.
  EXPECT_GT(from_file.records.size(), 1000u);
  EXPECT_TRUE(file.rereadable);
  // And once more, for a second pass.
  Capture again;
  CaptureKeeper again_keeper(&again);
  EXPECT_EQ(ReadStatus::kRead, ReadAgain(path, &again_keeper).status);
  EXPECT_EQ(Dump(from_file.records), Dump(again.records));
}

TEST(RsuLogSources, TheJsonWriterWritesWhatJsoncppWrites) {
  Json::Value value(Json::objectValue);
  // A case for each kind of escape: quote, backslash, the short forms, a control character without
  // one, and DEL. The next value has UTF-8 sequences of two, three and four bytes.
  value["text"] = "plain, \"quoted\", back\\slash, tab\t, newline\n, bell\x07, del\x7f";
  value["utf8"] = "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80";
  value["numbers"].append(0);
  value["numbers"].append(-7);
  // The largest unsigned and the smallest signed 64-bit value, which a writer going through double
  // would round or overflow.
  value["numbers"].append(static_cast<Json::UInt64>(18446744073709551615ULL));
  value["numbers"].append(static_cast<Json::Int64>(INT64_MIN));
  // Fractions without an exact binary form, whole numbers that have to stay doubles, and
  // magnitudes that call for an exponent.
  for (const double d : {0.1, 2.0, 1e-7, 123456.789, 5026.0, -0.5, 1e21, 3.0e-300}) {
    value["doubles"].append(d);
  }
  value["nested"]["empty_object"] = Json::Value(Json::objectValue);
  value["nested"]["empty_array"] = Json::Value(Json::arrayValue);
  value["nested"]["null"] = Json::Value();
  value["nested"]["yes"] = true;
  value["nested"]["no"] = false;
  Json::StreamWriterBuilder builder;
  // An empty indentation makes jsoncpp write everything on one line, the form WriteJson is
  // compared with.
  builder["indentation"] = "";
  EXPECT_EQ(Json::writeString(builder, value), WriteJson(value));

  // And every exchange of a capture, as rsu log writes them.
  std::istringstream in(Exchanges(3) + Lines(300, 301, 500, ConnectFailed()));
  std::ostringstream out;
  std::ostringstream err;
  RunLog({"--json"}, in, out, err);
  for (const Json::Value& line : JsonLines(out.str())) {
    // The line is parsed and then written by both, so this compares the two writers on real
    // values, not the command's own bytes.
    EXPECT_EQ(Json::writeString(builder, line), WriteJson(line));
  }
}

// A bug report archive past 4 GiB, as a long-running device's grows: its central directory and end
// records lie beyond a hole of 5 GiB (a sparse file, which costs the disk nothing), the entry
// before it. It is found and read only where every file offset has 64 bits: on a 32-bit target
// the file cannot even be stat'ed without them (EOVERFLOW).
TEST(RsuLogSources, AnArchivePast4GiBIsRead) {
  const std::string report = "bugreport-device-2024.txt";
  std::string zip = Zip64({{report, Exchanges(4), 8, 0}});
  // The zip64 end record (56 bytes), its locator (20) and the end record (22) close the archive;
  // the record gives the central directory's offset, the locator the record's.
  const size_t record = zip.size() - 22 - 20 - 56;
  const size_t locator = zip.size() - 22 - 20;
  auto le64 = [&zip](size_t at) {
    uint64_t v = 0;
    for (size_t i = 8; i-- > 0;) v = (v << 8U) | static_cast<unsigned char>(zip[at + i]);
    return v;
  };
  auto set_le64 = [&zip](size_t at, uint64_t v) {
    for (size_t i = 0; i < 8; ++i) zip[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  const uint64_t directory = le64(record + 48);
  ASSERT_LT(directory, zip.size());
  constexpr uint64_t kHole = uint64_t{5} << 30;
  set_le64(record + 48, directory + kHole);
  set_le64(locator + 8, le64(locator + 8) + kHole);

  TempDir dir;
  const std::string path = dir.path() + "/far.zip";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << strerror(errno);
  const size_t head = static_cast<size_t>(directory);
  const bool written =
      pwrite(fd, zip.data(), head, 0) == static_cast<ssize_t>(head) &&
      pwrite(fd, zip.data() + head, zip.size() - head, static_cast<off_t>(directory + kHole)) ==
          static_cast<ssize_t>(zip.size() - head);
  const int error = errno;
  close(fd);
  ASSERT_TRUE(written) << strerror(error);
  static_assert(sizeof(off_t) == 8, "the tools build with 64-bit file offsets");

  const Ran ran = RunCommand({path, "--json"});
  EXPECT_EQ(kExitAllCompleted, ran.exit_code) << ran.err;
  EXPECT_EQ("", ran.err);
  const std::vector<Json::Value> json = JsonLines(ran.out);
  ASSERT_EQ(5u, json.size()) << ran.out;
  EXPECT_EQ(path + "!" + report, json[0]["source"].asString());
  EXPECT_EQ(4u, json.back()["exchanges"].asUInt());
}

}  // namespace
}  // namespace rsu::log::test
