// rsu log on inputs that claim more than they hold or cannot be read twice, each made here, small:
// zip archives whose end records place a central directory of 4 GiB or 1 TiB in a file of a few
// KB (and every mutation of those fields), a main_entry.txt that inflates far past its size, and
// captures through a fifo and through /dev/fd/N, which are read once, as they come.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture_builder.h"
#include "log/denials.h"
#include "log/input.h"
#include "log/log_command.h"
#include "log_run.h"
#include "packaging_fixtures.h"

namespace rsu::log::test {
namespace {




std::string Exchanges(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += Lines(1000 + i, 1000 + i, 30 * i, ApiVersion());
  return text;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

void Put(std::string* bytes, size_t at, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) (*bytes)[at + i] = static_cast<char>(value >> (8 * i));
}

// Where the end of central directory record begins (no archive comment).
size_t EndRecord(const std::string& zip) { return zip.size() - 22; }
// Where the zip64 end record begins, as Zip64 writes it: 56 bytes before the locator.
size_t Zip64EndRecord(const std::string& zip) { return zip.size() - 22 - 20 - 56; }

// Every claim of an end record that the file cannot hold: refused with the record and its numbers,
// at once, without a byte of the claimed directory being held. Before, a zip64 record's 1 TiB made
// std::bad_alloc and a larger one std::length_error abort rsu log; a 4 GiB claim took 4.2 GB.
TEST(RsuLogHostileInput, AnEndRecordThatClaimsMoreThanTheFileIsRefused) {
  const std::string text = Exchanges(3);
  const std::string report = "bugreport-device-2024.txt";
  const std::string zip = Zip({{"version.txt", "2.0"}, {report, text}});
  const std::string zip64 = Zip64({{"version.txt", "2.0", 8, 0}, {report, text, 8, 0}});
  ASSERT_FALSE(zip.empty());
  struct Case {
    const char* name;
    const std::string* archive;
    size_t at;  // of the field
    size_t width;
    uint64_t value;
    const char* err_has;
    bool names_the_size = true;  // of the file, which does not hold what is claimed
  };
  const size_t end = EndRecord(zip);
  const size_t end64 = Zip64EndRecord(zip64);
  const Case cases[] = {
      {"a directory of 4 GiB", &zip, end + 12, 4, 0xFFFFFFF0,
       "its end record says the central directory is 4294967280 bytes at offset "},
      {"a directory past the end", &zip, end + 16, 4, 0x7FFFFFFF,
       "its end record says the central directory is "},
      {"more entries than the directory holds", &zip, end + 10, 2, 0xFFFE,
       "its end record counts 65534 entries, more than its central directory of ", false},
      {"a zip64 directory of 1 TiB", &zip64, end64 + 40, 8, uint64_t{1} << 40,
       "its zip64 end record says the central directory is 1099511627776 bytes at offset "},
      {"a zip64 directory of 2^64 - 1 bytes", &zip64, end64 + 40, 8, ~uint64_t{0},
       "its zip64 end record says the central directory is 18446744073709551615 bytes"},
      {"a zip64 directory at 2^64 - 1", &zip64, end64 + 48, 8, ~uint64_t{0},
       "at offset 18446744073709551615, which the file's "},
      {"2^63 zip64 entries", &zip64, end64 + 32, 8, uint64_t{1} << 63,
       "its zip64 end record counts 9223372036854775808 entries, more than", false},
      {"a zip64 end record past the end", &zip64, zip64.size() - 22 - 20 + 8, 8, uint64_t{1} << 50,
       "its zip64 locator places the zip64 end record at offset 1125899906842624, which the "
       "file's "},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = *c.archive;
    Put(&bytes, c.at, c.value, c.width);
    const std::string path = dir.Write("report.zip", bytes);
    const Ran ran = RunCommand({path});
    EXPECT_EQ(kExitUsage, ran.exit_code) << ran.err;
    EXPECT_NE(std::string::npos, ran.err.find("cannot read " + path + ": the zip archive is damaged ("))
        << ran.err;
    EXPECT_NE(std::string::npos, ran.err.find(c.err_has)) << ran.err;
    if (c.names_the_size) {
      EXPECT_NE(std::string::npos, ran.err.find(", which the file's " +
                                                std::to_string(bytes.size()) + " bytes do not hold"))
          << ran.err;
    }
  }
}

// Each byte of the zip64 end record and its locator set to each of a few values: whatever they
// claim, rsu log ends with an exit code of its own, never an abort, and reads what it can.
TEST(RsuLogHostileInput, NoMutationOfTheZip64EndRecordsAbortsTheReading) {
  const std::string text = Exchanges(2);
  const std::string zip64 = Zip64({{"bugreport-x.txt", text, 8, 0}});
  const size_t from = Zip64EndRecord(zip64);
  TempDir dir;
  size_t refused = 0;
  for (size_t at = from; at < zip64.size(); ++at) {
    for (unsigned value : {0x00U, 0x01U, 0x7FU, 0x80U, 0xFFU}) {
      std::string bytes = zip64;
      bytes[at] = static_cast<char>(value);
      const std::string path = dir.Write("m.zip", bytes);
      const Ran ran = RunCommand({path, "--json"});
      SCOPED_TRACE("byte " + std::to_string(at) + " = " + std::to_string(value));
      EXPECT_TRUE(ran.exit_code == kExitAllCompleted || ran.exit_code == kExitUsage ||
                  ran.exit_code == kExitNoLibraryLines)
          << ran.exit_code << " " << ran.err;
      if (ran.exit_code == kExitUsage) {
        ++refused;
        EXPECT_NE(std::string::npos, ran.err.find("cannot read " + path + ": ")) << ran.err;
      }
    }
  }
  EXPECT_GT(refused, 50u);  // most of the record's fields matter
}

// main_entry.txt whose directory says 16 bytes while its data inflates to 1 MiB: no more than the
// 16 are unpacked, the note says why it is not used, and the bug report is read all the same.
// Before, a zip64 archive's reader kept all of it (1.09 GB for 1 GiB) and said nothing.
TEST(RsuLogHostileInput, AMainEntryThatInflatesPastItsSizeIsRefusedAtItsSize) {
  const std::string text = Exchanges(3);
  const std::string report = "bugreport-device-2024.txt";
  const std::string bomb(size_t{1} << 20, 'a');
  // Both readers: the zip64 one of its own and libziparchive's.
  std::string zip64 = Zip64({{"main_entry.txt", bomb, 8, 0}, {report, text, 8, 0}});
  std::string zip = Zip({{"main_entry.txt", bomb}, {report, text}});
  ASSERT_FALSE(zip.empty());
  // main_entry.txt is the first entry of each: its size is in its zip64 extra fields (after the
  // 30-byte local header and its name, after the 46-byte central one and its name), or in its
  // central directory entry.
  const size_t name = strlen("main_entry.txt");
  Put(&zip64, 30 + name + 4, 16, 8);
  const size_t directory64 = zip64.size() - 22 - 20 - 56;
  const size_t directory_at64 = static_cast<size_t>(
      static_cast<unsigned char>(zip64[directory64 + 48]) |
      (static_cast<unsigned char>(zip64[directory64 + 49]) << 8) |
      (static_cast<unsigned char>(zip64[directory64 + 50]) << 16));
  Put(&zip64, directory_at64 + 46 + name + 4, 16, 8);
  const size_t directory_at = static_cast<unsigned char>(zip[EndRecord(zip) + 16]) |
                              (static_cast<unsigned char>(zip[EndRecord(zip) + 17]) << 8) |
                              (static_cast<unsigned char>(zip[EndRecord(zip) + 18]) << 16);
  Put(&zip, 22, 16, 4);
  Put(&zip, directory_at + 24, 16, 4);
  struct Case {
    const char* name;
    const std::string* archive;
    const char* why;
  };
  const Case cases[] = {
      {"zip64", &zip64, "main_entry.txt cannot be read (it unpacks to more than the directory's "
                        "16 bytes)"},
      {"through libziparchive", &zip, "main_entry.txt cannot be read ("},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write("bomb.zip", *c.archive);
    const Ran ran = RunCommand({path});
    EXPECT_EQ(kExitAllCompleted, ran.exit_code) << ran.err;
    EXPECT_EQ(3u, Count(ran.out, "rsu_get_api_version (type")) << ran.out;
    EXPECT_NE(std::string::npos, ran.err.find(c.why)) << ran.err;
    EXPECT_NE(std::string::npos,
              ran.err.find("; reading the largest bugreport-*.txt, " + report + ", instead"))
        << ran.err;
  }
}

// Writes `bytes` to the file `path` opens for writing (a fifo's other end, a pipe's), then closes
// it. Should the reader close its end early, the rest is dropped (EPIPE), and the other end opened
// once more and closed, so that a reader that opens it again sees its end rather than waiting.
void WriteAll(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  bool dropped = false;
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t put = write(fd, bytes.data() + at, bytes.size() - at);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      dropped = true;
      break;
    }
    at += static_cast<size_t>(put);
  }
  close(fd);
  if (dropped && (fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK)) >= 0) close(fd);
}

// A fifo and a process substitution's /dev/fd/N are opened once and read as they come: every
// exchange of a bug report (which a file would get a first pass for) is there, its first 4 KiB
// among them. Before, the first pass's look at its first bytes took them away, or left the
// reading waiting for a second writer.
TEST(RsuLogHostileInput, AFifoOrAPipeIsReadOnceAsItComes) {
  signal(SIGPIPE, SIG_IGN);
  const std::string text = "========================================================\n"
                           "== dumpstate: 2024-01-02 03:04:05\n"
                           "========================================================\n" +
                           Exchanges(21);
  ASSERT_GT(text.size(), 4096u);
  const std::string zip = Zip({{"bugreport-x.txt", text}});
  TempDir dir;
  struct Case {
    const char* name;
    const std::string* bytes;
    bool fifo;  // else a pipe, named /dev/fd/N
  };
  const Case cases[] = {
      {"a bug report's text through a fifo", &text, true},
      {"a bug report's zip through a fifo", &zip, true},
      {"a bug report's text through /dev/fd/N", &text, false},
      {"a bug report's zip through /dev/fd/N", &zip, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path;
    std::thread writer;
    int ends[2] = {-1, -1};
    if (c.fifo) {
      path = dir.path() + "/capture.fifo";
      (void)unlink(path.c_str());
      ASSERT_EQ(0, mkfifo(path.c_str(), 0600)) << strerror(errno);
      writer = std::thread([&path, &c] { WriteAll(path, *c.bytes); });
    } else {
      ASSERT_EQ(0, pipe2(ends, O_CLOEXEC));
      path = "/dev/fd/" + std::to_string(ends[0]);
      const std::string to = "/dev/fd/" + std::to_string(ends[1]);
      writer = std::thread([to, &c, &ends] {
        WriteAll(to, *c.bytes);
        close(ends[1]);
      });
    }
    const Ran ran = RunCommand({path});
    writer.join();
    if (ends[0] >= 0) close(ends[0]);
    EXPECT_EQ(kExitAllCompleted, ran.exit_code) << ran.err;
    EXPECT_EQ(21u, Count(ran.out, "rsu_get_api_version (type")) << ran.out;
    EXPECT_EQ("", ran.err);
  }
}

// A regular file is the one input read twice (a bug report's first pass); anything else is read
// by its first reading only, and a second is refused rather than reading what is left.
TEST(RsuLogHostileInput, OnlyARegularFileIsReadAgain) {
  TempDir dir;
  const std::string file = dir.Write("bugreport.txt", "== dumpstate: 2024\n" + Exchanges(2));
  std::istringstream none;
  Input regular(file, none);
  EXPECT_TRUE(regular.rereadable());
  EXPECT_TRUE(regular.WorthADenialPass());
  DenialIndex first;
  const ReadResult once_more = regular.Read(&first);
  EXPECT_EQ(ReadStatus::kRead, once_more.status);
  DenialIndex second;
  const ReadResult again = regular.Read(&second);
  EXPECT_EQ(ReadStatus::kRead, again.status);
  EXPECT_EQ(1 + 2 * ApiVersion().size(), again.counts.lines);
  EXPECT_EQ(once_more.counts.lines, again.counts.lines);

  std::istringstream stream("== dumpstate: 2024\n" + Exchanges(1));
  Input standard_input("-", stream);
  EXPECT_FALSE(standard_input.rereadable());
  EXPECT_FALSE(standard_input.WorthADenialPass());
  DenialIndex once;
  EXPECT_EQ(ReadStatus::kRead, standard_input.Read(&once).status);
  const ReadResult twice = standard_input.Read(&once);
  EXPECT_EQ(ReadStatus::kCannotRead, twice.status);
  EXPECT_EQ("cannot read standard input again: it is read as it comes, once", twice.error);
}

}  // namespace
}  // namespace rsu::log::test
