// A bug report's zip archive, read for its main entry: the one main_entry.txt names, else the
// largest bugreport*.txt at the top of the archive. Its central directory is read as it comes, a
// block at a time, and only where the file holds it: what an end record claims (a directory of
// 4 GiB in a file of 132 KB, a count of entries, an entry's size) bounds nothing that is
// allocated, and a claim past the file's end is said, not followed. An archive with zip64 values
// is read here; any other through libziparchive.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace rsu::log {

enum class ZipOutcome {
  kRead,         // the main entry was read to its end, or `take` stopped the reading
  kNoBugReport,  // the archive holds no bug report entry
  kCannotRead,   // the archive or its entry is damaged, encrypted or packed another way
};

struct ZipReading {
  ZipOutcome outcome = ZipOutcome::kRead;
  std::string entry;  // the main entry, once one was chosen (also when it cannot be read)
  // kCannotRead: what is wrong, as "the zip archive is damaged (WHY)" or "its entry NAME is
  // encrypted".
  std::string error;
  bool partial = false;  // kCannotRead after some of the entry's bytes went to `take`
};

struct ZipCallbacks {
  // The main entry, chosen and readable, just before its first bytes.
  std::function<void(const std::string& entry)> on_entry;
  // The entry's bytes as they are unpacked; false stops the reading, which is then no error of
  // the archive's.
  std::function<bool(std::string_view bytes)> take;
  // A note for the reader, as when main_entry.txt names an entry the archive does not hold.
  std::function<void(const std::string& note)> on_note;
};

// Reads the main entry of the zip archive in `fd`, a regular file (read with pread, from any
// offset); `name` is the archive's as messages give it.
ZipReading ReadBugReportZip(int fd, const std::string& name, const ZipCallbacks& callbacks);

}  // namespace rsu::log
