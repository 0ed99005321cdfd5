// rsu log's zip reader: the input is a whole file, read as a bug report's zip archive from a
// memfd, as `rsu log` reads a zip given by name. Whatever the input's end records, directory and
// entries claim, the reading ends with one of its outcomes, never an abort; what it holds and does
// follows the input's own bytes (CI runs this target with -malloc_limit_mb well under what any
// field of a zip can claim). Checked on every input:
//   - the outcome and its fields agree: an error exactly when it cannot be read, an entry named
//     whenever one was chosen and readable, no entry for an archive without a bug report;
//   - on_entry comes once, before any of the entry's bytes, and names the entry the result names;
//   - no more bytes come out than deflate can make of the input (1032 to 1), and a stop from
//     `take` ends the reading at once.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "log/zip.h"

namespace {

// Enough for a bug report's text; more is stopped, as a reader that is done would stop it.
constexpr uint64_t kStopAfter = uint64_t{4} << 20;
// deflate's largest ratio of output to input.
constexpr uint64_t kDeflateRatio = 1032;

void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "zip_fuzzer: %s\n", what);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("zip_fuzzer", MFD_CLOEXEC);
  if (fd < 0) return 0;
  for (size_t at = 0; at < size;) {
    const ssize_t put = write(fd, data + at, size - at);
    if (put <= 0) {
      close(fd);
      return 0;
    }
    at += static_cast<size_t>(put);
  }
  std::string entry;
  int entries = 0;
  uint64_t taken = 0;
  bool stopped = false;
  rsu::log::ZipCallbacks calls;
  calls.on_entry = [&](const std::string& name) {
    Check(entries == 0 && taken == 0, "on_entry twice, or after the entry's bytes");
    ++entries;
    entry = name;
  };
  calls.take = [&](std::string_view bytes) {
    Check(entries == 1, "bytes before on_entry");
    Check(!stopped, "bytes after a stop");
    Check(!bytes.empty(), "an empty block");
    taken += bytes.size();
    stopped = taken > kStopAfter;
    return !stopped;
  };
  calls.on_note = [](const std::string& note) { Check(!note.empty(), "an empty note"); };
  const rsu::log::ZipReading reading = rsu::log::ReadBugReportZip(fd, "fuzz.zip", calls);
  close(fd);

  using rsu::log::ZipOutcome;
  Check(taken <= kDeflateRatio * size + 1, "more bytes than the input can make");
  switch (reading.outcome) {
    case ZipOutcome::kRead:
      Check(reading.error.empty() && !reading.partial, "read, with an error");
      Check(entries == 1 && reading.entry == entry, "read, without its entry");
      break;
    case ZipOutcome::kNoBugReport:
      Check(reading.entry.empty() && entries == 0 && reading.error.empty(),
            "no bug report, with an entry or an error");
      break;
    case ZipOutcome::kCannotRead:
      Check(!reading.error.empty(), "cannot be read, without saying why");
      Check(!reading.partial || entries == 1, "partly read, without its entry");
      Check(entries == 0 || reading.entry == entry, "an error about another entry");
      Check(!stopped, "an error after a stop");
      break;
  }
  return 0;
}
