// rsu log's input on hand-made bytes: Android Studio's export, what is no capture and what it
// looks like, the sources a directory stands for, the lines a reader hands on.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "log/capture.h"
#include "log/input.h"
#include "log/log_command.h"
#include "log_batch.h"
#include "packaging_fixtures.h"

namespace rsu::log::test {
namespace {

// A row with pid -1 stands for a line ParseLine must refuse. The loop stops at that point for such
// a row, so its '?' and empty strings are fillers that nothing compares.
struct StudioCase {
  const char* name;
  const char* line;
  int pid;  // -1: not a Studio line
  int tid;
  char priority;
  const char* tag;
  const char* message;
};

// The rows vary what stands between the thread id and the message: a package, a blank package
// column, or none at all. In "W  a V  b" the first lone capital after the tag is the priority and
// the later V stays in the message, so W and "a V  b" are wanted.
TEST(StudioExport, ParsesEveryColumnLayout) {
  const StudioCase cases[] = {
      {"with the package",
       "2024-12-23 09:00:00.123  1234-5678  [RSU]SIMLOCK_IPC        com.example.unlock       "
       "            D  rsu_get_api_version: 0, 100, 64",
       1234, 5678, 'D', "[RSU]SIMLOCK_IPC", "rsu_get_api_version: 0, 100, 64"},
      {"a process Studio has no name for",
       "2024-12-23 09:00:00.123  1234-1234  [RSU]RIL_C_ADAPTOR                               "
       "            E  [disconnect] 7",
       1234, 1234, 'E', "[RSU]RIL_C_ADAPTOR", "[disconnect] 7"},
      {"the package column hidden",
       "2024-12-23 09:00:00.123 77-78 ActivityManager I  Process x (pid 90) has died: fg",
       77, 78, 'I', "ActivityManager", "Process x (pid 90) has died: fg"},
      {"a message with a lone capital in it",
       "2024-12-23 09:00:00.123  10-11  Tag  com.x  W  a V  b",
       10, 11, 'W', "Tag", "a V  b"},
      {"an empty message", "2024-12-23 09:00:00.123  10-11  Tag  com.x  I  ", 10, 11, 'I', "Tag",
       ""},
      {"no tid", "2024-12-23 09:00:00.123  10-  Tag  com.x  I  m", -1, -1, '?', "", ""},
      {"no priority column", "2024-12-23 09:00:00.123  10-11  Tag  com.x  m", -1, -1, '?', "", ""},
  };
  for (const StudioCase& c : cases) {
    SCOPED_TRACE(c.name);
    Record record;
    // The Record is new for each row, so a field that ParseLine leaves unset cannot pass on the
    // value of the row before.
    const bool parsed = ParseLine(c.line, &record);
    // This is an assertion because the field checks mean nothing once the verdict is wrong. It
    // leaves the whole test, so the rows after the failing one are not tried.
    ASSERT_EQ(c.pid >= 0, parsed);
    if (!parsed) continue;
    EXPECT_EQ(c.pid, record.pid);
    EXPECT_EQ(c.tid, record.tid);
    EXPECT_EQ(c.priority, record.priority);
    EXPECT_TRUE(record.has_tag);
    EXPECT_EQ(c.tag, record.tag);
    EXPECT_EQ(c.message, record.message);
    EXPECT_EQ(2024, record.year);
    EXPECT_EQ(Clock::kWall, record.clock);
    EXPECT_EQ("2024-12-23 09:00:00.123", record.time);
    // Three decimals in the time give steps of a millisecond, which is 1000 microseconds.
    EXPECT_EQ(1000, record.resolution_us);
  }
}

struct NotCaptureCase {
  const char* name;
  // A std::string rather than a char pointer, since some rows hold NUL bytes. Those rows pass
  // their length too, or the literal would end at its first NUL.
  std::string bytes;
  ReadStatus status;
  const char* looks_like;  // for kNotCapture; for kCannotRead, a part of the error
};

std::string Tar() {
  std::string header(512, '\0');
  header.replace(0, 8, "log.txt");
  // The ustar magic belongs at offset 257 and its sixth byte is a NUL, which the explicit length
  // keeps.
  header.replace(257, 6, std::string("ustar\0", 6));
  // What follows the header is a good log line, so the archive has to be known by its header and
  // not by a lack of readable text.
  return header + "12-23 09:00:00.000  1  1 I init: x\n";
}

TEST(NotACapture, SaysWhatItLooksLike) {
  const std::string text = "12-23 09:00:00.000  100  100 I [RSU]SIMLOCK_IPC: connect...\n";
  const std::string gz = Gzip(text + text + text);
  std::string damaged_gz = gz;
  // A gzip header without optional fields takes ten bytes, so index 10 is the first byte of
  // deflate data. 0x07 is binary 111: the low bit marks the last block and the next two give type
  // 3. Index 10 is the eleventh byte, the one the expected error names.
  damaged_gz[10] = '\x07';  // the first block's type: 3, which deflate reserves
  // The cut rows end where data is still due. A gzip trailer has 8 bytes, so dropping 9 also takes
  // one byte of the compressed data. A zip entry's local header has 30 bytes and "bugreport-x.txt"
  // 15 more, so 40 bytes end inside the name, before any content or central directory.
  const NotCaptureCase cases[] = {
      {"random bytes", std::string("\x01\x02\x00\xff\x10 binary", 12), ReadStatus::kNotCapture,
       "binary data"},
      {"a zip archive of other files", Zip({{"version.txt", "2.0"}, {"logs/main.txt", text}}),
       ReadStatus::kNotCapture, "a zip archive without a bug report entry"},
      {"xz", std::string("\xFD" "7zXZ\0\0\x04", 8), ReadStatus::kNotCapture, "an xz archive"},
      {"bzip2", "BZh91AY&SY", ReadStatus::kNotCapture, "a bzip2 archive"},
      {"zstd", "\x28\xB5\x2F\xFD\x04\x58", ReadStatus::kNotCapture, "a zstd archive"},
      {"an ELF file", "\x7F" "ELF\x02\x01\x01", ReadStatus::kNotCapture, "an ELF executable"},
      {"a tar archive of a capture", Tar(), ReadStatus::kNotCapture, "a tar archive"},
      {"control characters all over", std::string(300, '\x07') + "text\n",
       ReadStatus::kNotCapture, "binary data"},
      {"a gzip stream cut short", gz.substr(0, gz.size() - 9), ReadStatus::kCannotRead,
       "the gzip stream ends before its end"},
      {"damaged gzip data", damaged_gz, ReadStatus::kCannotRead,
       "the gzip data is corrupt at byte 11 (invalid block type)"},
      {"a zip archive cut short", Zip({{"bugreport-x.txt", text}}).substr(0, 40),
       ReadStatus::kCannotRead, "the zip archive is damaged"},
  };
  for (const NotCaptureCase& c : cases) {
    SCOPED_TRACE(c.name);
    ReadResult result;
    Read(c.bytes, &result);
    EXPECT_EQ(c.status, result.status);
    // The two statuses word their errors differently: kNotCapture has one fixed sentence, compared
    // whole, while kCannotRead has a fixed start and a detail of which the row gives a part.
    if (c.status == ReadStatus::kNotCapture) {
      EXPECT_EQ(c.looks_like, result.looks_like);
      EXPECT_EQ(std::string("capture is ") + c.looks_like + ", not a capture", result.error);
    } else {
      EXPECT_NE(std::string::npos, result.error.find(c.looks_like)) << result.error;
      EXPECT_EQ(0u, result.error.find("cannot read capture: ")) << result.error;
    }
  }
}

// The counterpart of the row with 300 control characters: a single bell in a line must neither
// turn the input into binary data nor be dropped from the message.
TEST(NotACapture, TextWithTheOddControlCharacterIsText) {
  ReadResult result;
  const Capture capture =
      Read("12-23 09:00:00.000  100  100 I [RSU]SIMLOCK_IPC: a bell \x07 in it\n", &result);
  EXPECT_EQ(ReadStatus::kRead, result.status) << result.error;
  ASSERT_EQ(1u, capture.records.size());
  EXPECT_EQ("a bell \x07 in it", capture.records[0].message);
}

// rsu log itself: the error, its exit code, and a capture inside a gzip on standard input.
TEST(NotACapture, RsuLogExitsWithTheError) {
  const std::string path = "/tmp/rsu_log_input_" + std::to_string(getpid()) + ".bin";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before RunLog opens it.
  std::ofstream(path, std::ios::binary) << std::string("\x00\x01\x02\x03", 4);
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(kExitNoLibraryLines, RunLog({path}, in, out, err));
  EXPECT_EQ("rsu: " + path + " is binary data, not a capture\n", err.str());
  unlink(path.c_str());

  const std::string text =
      "12-23 09:00:00.000  100  100 D [RSU]SIMLOCK_IPC: rsu_get_api_version: 0, 100, 64\n"
      "12-23 09:00:00.001  100  100 I [RSU]RIL_C_ADAPTOR: connect...\n";
  std::istringstream plain(text);
  std::ostringstream want;
  // The run on plain text sets the standard: the gzip run below must give the same exit code and
  // the same output, whatever they are. The search for rsu_get_api_version makes sure that two
  // empty reports cannot pass as equal.
  const int code = RunLog({"-"}, plain, want, err);
  EXPECT_NE(std::string::npos, want.str().find("rsu_get_api_version")) << want.str();
  std::istringstream gz(Gzip(text));
  std::ostringstream got;
  EXPECT_EQ(code, RunLog({"-"}, gz, got, err));
  EXPECT_EQ(want.str(), got.str());
}

TEST(Sources, ADirectoryStandsForItsFilesInNameOrder) {
  // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char dir_template[] = "/tmp/rsu_log_sources_XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  // The files are made out of name order, so the sorted result below is not just the order of
  // creation. The hidden one must be left out, as must the subdirectory.
  for (const char* name : {"b.txt", "a.gz", ".hidden", "c.zip"}) {
    std::ofstream(dir + "/" + name) << "x";
  }
  ASSERT_EQ(0, mkdir((dir + "/sub").c_str(), 0700));
  std::vector<std::string> sources;
  std::string error;
  // Arguments keep their order, and only the directory is expanded. Naming it twice lists its
  // files twice, and the trailing slash must not lead to a double one in the paths.
  ASSERT_TRUE(ListSources({"first.txt", dir, "-", dir + "/"}, &sources, &error)) << error;
  EXPECT_EQ((std::vector<std::string>{"first.txt", dir + "/a.gz", dir + "/b.txt", dir + "/c.zip",
                                      "-", dir + "/a.gz", dir + "/b.txt", dir + "/c.zip"}),
            sources);
  for (const char* name : {"b.txt", "a.gz", ".hidden", "c.zip"}) {
    unlink((dir + "/" + name).c_str());
  }
  rmdir((dir + "/sub").c_str());
  // rmdir takes only an empty directory, so the files and the subdirectory go first. The ReadPath
  // check below then looks for a file in a directory that is gone.
  rmdir(dir.c_str());

  std::istringstream unused;
  CaptureSink sink;
  const ReadResult missing = ReadPath(dir + "/none.txt", unused, &sink);
  EXPECT_EQ(ReadStatus::kCannotRead, missing.status);
  EXPECT_EQ("cannot read " + dir + "/none.txt: No such file or directory", missing.error);
}

// Whatever the line looks like elsewhere, every process event that ProcessEventPid knows of gets
// past the reader's first look at the bytes.
TEST(Reader, HandsOnEveryKindOfLineItKeeps) {
  class Count : public CaptureSink {
   public:
    void OnLibrary(const Record& /*record*/) override { ++library; }
    void OnDenial(const Record& /*record*/) override { ++denials; }
    void OnProcessEvent(const Record& /*record*/, int pid, bool died) override {
      // The sign carries the kind of event, so one vector checks pids, kinds and order together:
      // the death of 11 is stored as 11, the start of 12 as -12.
      pids.push_back(died ? pid : -pid);
    }
    int library = 0;
    int denials = 0;
    std::vector<int> pids;
  };
  // Thirteen lines. The thread line and the two SIMLOCK_IPC ones, one of them wrapped in colour
  // codes, go to the library. The last is unparsed. The other nine count as other tags, including
  // the six process events and the denial that are handed on as well, so 3 + 1 + 9 = 13.
  const std::string text =
      "12-23 09:00:00.000  1500  1530 I ActivityManager: Process com.x (pid 11) has died: fg\n"
      "12-23 09:00:00.000  1500  1530 I ActivityManager: Start proc 12:com.x/u0a1 for service\n"
      "12-23 09:00:00.000  1500  1530 I ActivityManager: Killing 13:com.x/u0a1 (adj 900): empty\n"
      "12-23 09:00:00.000   612   612 I lowmemorykiller: Kill 'com.x' (14), uid 10001, adj 900\n"
      "12-23 09:00:00.000     1     1 I init: Service 'x' (pid 15) exited with status 1\n"
      "12-23 09:00:00.000    16    16 F libc: Fatal signal 11 (SIGSEGV), code 1 in tid 16 (x), "
      "pid 16 (x)\n"
      "12-23 09:00:00.000     1     1 W init: Service 'y' is being restarted\n"
      "12-23 09:00:00.000    20    20 W x: type=1400 audit(0.0:1): avc: denied { read }\n"
      "I(   30:   31) a thread line: no tag, so maybe the library's\n"
      "\x1b[38;5;40m12-23 09:00:00.000    40    40 I [RSU]SIMLOCK_IPC: connect...\x1b[0m\n"
      "12-23 09:00:00.000    50    50 I [RSU]SIMLOCK_IPC: connect...\n"
      "12-23 09:00:00.000    60    60 I Other: nothing here\n"
      "not a log line\n";
  for (const bool trickle : {false, true}) {
    SCOPED_TRACE(trickle ? "a few bytes at a time" : "whole");
    Count count;
    CaptureReader reader(&count);
    if (trickle) {
      // Pieces of three bytes split times, tags, pids and colour codes, so the reader has to join
      // a line across calls to Feed. substr shortens the last piece by itself.
      for (size_t at = 0; at < text.size(); at += 3) reader.Feed(text.substr(at, 3));
    } else {
      reader.Feed(text);
    }
    reader.Finish();
    EXPECT_EQ((std::vector<int>{11, -12, 13, 14, 15, 16}), count.pids);
    EXPECT_EQ(1, count.denials);
    EXPECT_EQ(3, count.library);
    EXPECT_EQ(13u, reader.counts().lines);
    EXPECT_EQ(9u, reader.counts().other_tags);
    EXPECT_EQ(1u, reader.counts().unparsed);
    EXPECT_EQ(LineEnd::kLf, reader.line_end());
  }
}

// A line with no end in sight is kept only up to its first MiB: the reader's memory does not
// follow it, and the lines after it are read as ever.
TEST(Reader, KeepsTheFirstMebibyteOfAnEndlessLine) {
  Capture capture;
  CaptureKeeper keeper(&capture);
  CaptureReader reader(&keeper);
  reader.Feed("12-23 09:00:00.000  100  100 I [RSU]SIMLOCK_IPC: ");
  const std::string block(size_t{64} << 10, 'x');
  for (int i = 0; i < 48; ++i) reader.Feed(block);  // 3 MiB
  // The leading newline ends the long line. What was dropped from it must not show up as a line of
  // its own, so the count stays at two.
  reader.Feed("\n12-23 09:00:00.001  100  100 I [RSU]RIL_C_ADAPTOR: connect...\n");
  reader.Finish();
  EXPECT_EQ(2u, reader.counts().lines);
  ASSERT_EQ(2u, capture.records.size());
  const size_t prefix = strlen("12-23 09:00:00.000  100  100 I [RSU]SIMLOCK_IPC: ");
  // The limit covers the whole line, not just its message: the 49 bytes before the message count
  // too, which leaves 1048576 - 49 = 1048527 of the x's.
  EXPECT_EQ((size_t{1} << 20) - prefix, capture.records[0].message.size());
  EXPECT_EQ("connect...", capture.records[1].message);
}

}  // namespace
}  // namespace rsu::log::test
