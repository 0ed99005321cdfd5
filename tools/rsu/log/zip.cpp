#include "log/zip.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <ziparchive/zip_archive.h>

#include <algorithm>
#include <vector>

namespace rsu::log {
namespace {

using std::string_view;

// An entry's bytes are read and inflated this much at a time.
constexpr size_t kBlockSize = size_t{256} << 10;
// The central directory is read this much at a time (an entry's header, name, extra field and
// comment, at most 46 + 3 * 65535 bytes, may take more than one block).
constexpr size_t kDirectoryBlock = size_t{64} << 10;
// A central directory entry's fixed part (APPNOTE 4.3.12).
constexpr size_t kEntryHeader = 46;
// main_entry.txt names an entry: no more of it is read.
constexpr uint64_t kMainEntryLimit = 4096;

uint32_t Le16(const unsigned char* at) { return at[0] | (at[1] << 8U); }
uint32_t Le32(const unsigned char* at) {
  return at[0] | (at[1] << 8U) | (at[2] << 16U) | (static_cast<uint32_t>(at[3]) << 24U);
}
uint64_t Le64(const unsigned char* at) { return Le32(at) | (uint64_t{Le32(at + 4)} << 32U); }

// A zip compression method by its number (APPNOTE 4.4.5), for a method this reader does not read.
std::string MethodName(uint16_t method) {
  switch (method) {
    case 1: return "shrink";
    case 6: return "implode";
    case 9: return "deflate64";
    case 12: return "bzip2";
    case 14: return "LZMA";
    case 93: return "zstd";
    case 95: return "xz";
    case 98: return "PPMd";
    default: return "number " + std::to_string(method);
  }
}

bool PreadAll(int fd, void* buffer, size_t size, uint64_t at) {
  auto* bytes = static_cast<char*>(buffer);
  while (size > 0) {
    const ssize_t got = pread(fd, bytes, size, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<size_t>(got);
    at += static_cast<uint64_t>(got);
  }
  return true;
}

// An entry of the central directory.
struct Entry {
  std::string name;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t compressed = 0;
  uint64_t size = 0;
  uint64_t offset = 0;  // of its local header
};

// The central directory's bytes, read a block at a time as its entries are taken: never more
// than a block and one entry are held, whatever the directory's size.
class DirectoryBytes {
 public:
  DirectoryBytes(int fd, uint64_t at, uint64_t size) : fd_(fd), next_(at), left_(size) {}
  // The next `size` bytes, valid until the next call; null when the directory ends first or
  // cannot be read.
  const unsigned char* Take(size_t size) {
    if (held_.size() - used_ < size) {
      held_.erase(0, used_);
      used_ = 0;
      const uint64_t want = std::max<uint64_t>(size - held_.size(), kDirectoryBlock);
      const auto n = static_cast<size_t>(std::min<uint64_t>(want, left_));
      if (held_.size() + n < size) return nullptr;
      const size_t old = held_.size();
      held_.resize(old + n);
      if (!PreadAll(fd_, held_.data() + old, n, next_)) return nullptr;
      next_ += n;
      left_ -= n;
    }
    const auto* at = reinterpret_cast<const unsigned char*>(held_.data()) + used_;
    used_ += size;
    return at;
  }

 private:
  int fd_;
  uint64_t next_;  // the file offset of the first byte not yet read
  uint64_t left_;  // of the directory, not yet read
  std::string held_;
  size_t used_ = 0;
};

// What the end records say of the central directory.
struct DirectoryPlace {
  uint64_t count = 0;
  uint64_t size = 0;
  uint64_t at = 0;
  uint64_t end = 0;  // where the record that gave them begins: the directory ends before it
  const char* record = "end record";
};

// The end of central directory record and, after a zip64 locator, the zip64 record (APPNOTE
// 4.3.14 to 4.3.16): "" or what is wrong. *found: the records were found, and what is wrong
// from there on is the archive's for sure (before, libziparchive may still read it: an archive
// of 65535 entries has 0xFFFF for its count without being zip64's).
std::string FindDirectory(int fd, uint64_t file_size, DirectoryPlace* place, bool* zip64,
                          bool* found) {
  if (file_size < 22) return "too short for a zip archive";
  const uint64_t tail = std::min<uint64_t>(file_size, 22 + 65535 + 20);
  std::string bytes(tail, '\0');
  if (!PreadAll(fd, bytes.data(), bytes.size(), file_size - tail)) return "its end cannot be read";
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t end = bytes.size();
  for (size_t at = bytes.size() - 22 + 1; at-- > 0;) {
    if (memcmp(b + at, "PK\x05\x06", 4) == 0 && at + 22 + Le16(b + at + 20) == bytes.size()) {
      end = at;
      break;
    }
  }
  if (end == bytes.size()) return "no end of central directory record";
  place->count = Le16(b + end + 10);
  place->size = Le32(b + end + 12);
  place->at = Le32(b + end + 16);
  place->end = file_size - tail + end;
  if (end >= 20 && memcmp(b + end - 20, "PK\x06\x07", 4) == 0) {
    *zip64 = true;
    unsigned char record[56];
    const uint64_t record_at = Le64(b + end - 20 + 8);
    if (record_at > place->end - 20 || place->end - 20 - record_at < sizeof record) {
      return "its zip64 locator places the zip64 end record at offset " +
             std::to_string(record_at) + ", which the file's " + std::to_string(file_size) +
             " bytes do not hold before the locator";
    }
    if (!PreadAll(fd, record, sizeof record, record_at) || Le32(record) != 0x06064b50) {
      return "no zip64 end of central directory record";
    }
    place->count = Le64(record + 32);
    place->size = Le64(record + 40);
    place->at = Le64(record + 48);
    place->end = record_at;
    place->record = "zip64 end record";
  } else if (place->count == 0xFFFF || place->size == 0xFFFFFFFF || place->at == 0xFFFFFFFF) {
    return "zip64 values without a zip64 end of central directory locator";
  }
  *found = true;
  if (place->size > place->end || place->at > place->end - place->size) {
    return std::string("its ") + place->record + " says the central directory is " +
           std::to_string(place->size) + " bytes at offset " + std::to_string(place->at) +
           ", which the file's " + std::to_string(file_size) + " bytes do not hold";
  }
  if (place->count > place->size / kEntryHeader) {
    return std::string("its ") + place->record + " counts " + std::to_string(place->count) +
           " entries, more than its central directory of " + std::to_string(place->size) +
           " bytes holds";
  }
  return "";
}

// One entry's fields from its header and its zip64 extra field, which holds, in this order, each
// value that is at its 32-bit mark.
void TakeExtra(const unsigned char* extra, size_t length, Entry* entry, bool* zip64) {
  for (size_t x = 0; x + 4 <= length;) {
    const uint32_t id = Le16(extra + x);
    const size_t size = std::min<size_t>(Le16(extra + x + 2), length - x - 4);
    if (id == 1) {
      *zip64 = true;
      size_t v = x + 4;
      for (uint64_t* field : {&entry->size, &entry->compressed, &entry->offset}) {
        if (*field == 0xFFFFFFFF && v + 8 <= x + 4 + size) {
          *field = Le64(extra + v);
          v += 8;
        }
      }
    }
    x += 4 + size;
  }
}

// The central directory (APPNOTE 4.3.12 to 4.3.16, 4.5.3), of a zip64 archive or not: "" or what
// is wrong. *zip64 tells whether anything in it, or in the entries' local headers, is zip64's;
// *found whether its end record was found (past that, what is wrong is this archive's for sure).
std::string ZipDirectory(int fd, std::vector<Entry>* entries, bool* zip64, bool* found) {
  *zip64 = false;
  *found = false;
  struct stat st = {};
  if (fstat(fd, &st) != 0) return strerror(errno);
  DirectoryPlace place;
  std::string wrong = FindDirectory(fd, static_cast<uint64_t>(st.st_size), &place, zip64, found);
  if (!wrong.empty()) return wrong;
  DirectoryBytes directory(fd, place.at, place.size);
  for (uint64_t i = 0; i < place.count; ++i) {
    const unsigned char* d = directory.Take(kEntryHeader);
    if (d == nullptr || Le32(d) != 0x02014b50) {
      return "a broken central directory (entry " + std::to_string(i + 1) + " of " +
             std::to_string(place.count) + ")";
    }
    Entry entry;
    entry.flags = static_cast<uint16_t>(Le16(d + 8));
    entry.method = static_cast<uint16_t>(Le16(d + 10));
    entry.crc = Le32(d + 16);
    entry.compressed = Le32(d + 20);
    entry.size = Le32(d + 24);
    entry.offset = Le32(d + 42);
    const size_t name_length = Le16(d + 28);
    const size_t extra_length = Le16(d + 30);
    const size_t comment_length = Le16(d + 32);
    const unsigned char* rest = directory.Take(name_length + extra_length + comment_length);
    if (rest == nullptr) {
      return "a broken central directory (entry " + std::to_string(i + 1) + " of " +
             std::to_string(place.count) + " runs past its end)";
    }
    entry.name.assign(reinterpret_cast<const char*>(rest), name_length);
    TakeExtra(rest + name_length, extra_length, &entry, zip64);
    // A zip64 writer may put zip64 sizes in the local header only, which libziparchive refuses.
    unsigned char local[30];
    if (PreadAll(fd, local, sizeof local, entry.offset) && Le32(local) == 0x04034b50 &&
        (Le32(local + 18) == 0xFFFFFFFF || Le32(local + 22) == 0xFFFFFFFF)) {
      *zip64 = true;
    }
    entries->push_back(std::move(entry));
  }
  return "";
}

// An entry's bytes, stored or deflated, a block at a time to `take` (false from it stops; then
// *stopped). No more than the directory's size of them is unpacked. "" or what is wrong.
template <typename Take>
std::string EntryContents(int fd, const Entry& entry, const Take& take, bool* stopped) {
  unsigned char local[30];
  if (!PreadAll(fd, local, sizeof local, entry.offset) || Le32(local) != 0x04034b50) {
    return "no local header where the directory says";
  }
  const bool deflated = entry.method == kCompressDeflated;
  uint64_t at = entry.offset + 30 + Le16(local + 26) + Le16(local + 28);
  uint64_t left = entry.compressed;
  std::string input(static_cast<size_t>(std::min<uint64_t>(left, kBlockSize)), '\0');
  std::string output(deflated ? kBlockSize : 0, '\0');
  z_stream z = {};
  if (deflated && inflateInit2(&z, -MAX_WBITS) != Z_OK) return "zlib cannot start";
  uLong crc = crc32(0, nullptr, 0);
  uint64_t produced_total = 0;
  std::string error;
  bool ended = !deflated;
  // Bytes unpacked, checked against the directory's size before they go on.
  auto give = [&](const char* bytes, size_t n) {
    produced_total += n;
    if (produced_total > entry.size) {
      error = "it unpacks to more than the directory's " + std::to_string(entry.size) + " bytes";
      return false;
    }
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes), static_cast<uInt>(n));
    if (n > 0 && !take(string_view(bytes, n))) *stopped = true;
    return !*stopped;
  };
  while (left > 0 && error.empty() && !*stopped && !(deflated && ended)) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, input.size()));
    if (!PreadAll(fd, input.data(), n, at)) {
      error = "it ends before its data";
      break;
    }
    at += n;
    left -= n;
    if (!deflated) {
      give(input.data(), n);
      continue;
    }
    z.next_in = reinterpret_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(n);
    while (z.avail_in > 0 && !ended && error.empty() && !*stopped) {
      z.next_out = reinterpret_cast<Bytef*>(output.data());
      z.avail_out = static_cast<uInt>(output.size());
      const int rc = inflate(&z, Z_NO_FLUSH);
      const size_t produced = output.size() - z.avail_out;
      if (!give(output.data(), produced)) break;
      if (rc == Z_STREAM_END) {
        ended = true;
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        error = std::string("its deflated data is corrupt (") + (z.msg ? z.msg : "zlib") + ")";
      } else if (rc == Z_BUF_ERROR && produced == 0) {
        break;
      }
    }
  }
  if (deflated) inflateEnd(&z);
  if (*stopped) return "";
  if (error.empty() && !ended) error = "its deflated data ends before its end";
  if (error.empty() && (produced_total != entry.size || crc != entry.crc)) {
    error = "its length or CRC is not the directory's";
  }
  return error;
}

// The note for a main_entry.txt that names nothing to read: what is wrong with it, and the entry
// read instead ("" for none).
std::string FallbackNote(const std::string& unused, const std::string& instead) {
  return unused + "; " +
         (instead.empty() ? std::string("no bugreport-*.txt either")
                          : "reading the largest bugreport-*.txt, " + instead + ", instead");
}

// The main entry among a directory's entries, as MainEntry chooses it; null when none.
const Entry* ChooseEntry(int fd, const std::vector<Entry>& entries, const ZipCallbacks& calls) {
  auto find = [&entries](const std::string& name) -> const Entry* {
    for (const Entry& e : entries) {
      if (e.name == name) return &e;
    }
    return nullptr;
  };
  const Entry* chosen = nullptr;
  std::string unused;  // what is wrong with main_entry.txt, when it names nothing to read
  if (const Entry* main = find("main_entry.txt"); main != nullptr && main->size < kMainEntryLimit) {
    std::string text;
    bool stopped = false;
    const std::string wrong = EntryContents(
        fd, *main,
        [&text](string_view bytes) {
          text.append(bytes);
          return true;
        },
        &stopped);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
      text.pop_back();
    }
    if (!wrong.empty()) {
      unused = "main_entry.txt cannot be read (" + wrong + ")";
    } else if (chosen = find(text); chosen == nullptr && !text.empty()) {
      unused = "main_entry.txt names " + text + ", which the archive does not hold";
    }
  }
  if (chosen != nullptr) return chosen;
  for (const Entry& e : entries) {
    const bool candidate = e.name.rfind("bugreport", 0) == 0 && e.name.size() >= 4 &&
                           e.name.compare(e.name.size() - 4, 4, ".txt") == 0 &&
                           e.name.find('/') == std::string::npos;
    if (candidate && (chosen == nullptr || e.size > chosen->size ||
                      (e.size == chosen->size && e.name < chosen->name))) {
      chosen = &e;
    }
  }
  if (!unused.empty()) calls.on_note(FallbackNote(unused, chosen == nullptr ? "" : chosen->name));
  return chosen;
}

// An archive with zip64 values, read here: this release's libziparchive refuses zip64 sizes.
ZipReading ReadOwn(int fd, const std::vector<Entry>& entries, const ZipCallbacks& calls) {
  ZipReading reading;
  const Entry* chosen = ChooseEntry(fd, entries, calls);
  if (chosen == nullptr) {
    reading.outcome = ZipOutcome::kNoBugReport;
    return reading;
  }
  reading.entry = chosen->name;
  reading.outcome = ZipOutcome::kCannotRead;
  if ((chosen->flags & 1U) != 0) {
    reading.error = "its entry " + chosen->name + " is encrypted";
    return reading;
  }
  if (chosen->method != kCompressStored && chosen->method != kCompressDeflated) {
    reading.error = "its entry " + chosen->name + " is compressed with a method (" +
                    MethodName(chosen->method) + ") this reader does not read";
    return reading;
  }
  calls.on_entry(chosen->name);
  bool stopped = false;
  const std::string wrong = EntryContents(fd, *chosen, calls.take, &stopped);
  if (!wrong.empty()) {
    reading.error = "its entry " + chosen->name + " is damaged (" + wrong + ")";
    reading.partial = true;
    return reading;
  }
  reading.outcome = ZipOutcome::kRead;
  return reading;
}

// A bug report's main entry through libziparchive: the one main_entry.txt names, else the largest
// bugreport*.txt at the top of the archive (dumpstate writes one). "" when there is none.
std::string MainEntry(ZipArchiveHandle archive, ZipEntry* entry, const ZipCallbacks& calls) {
  std::string unused;  // what is wrong with main_entry.txt, when it names nothing to read
  if (FindEntry(archive, "main_entry.txt", entry) == 0 &&
      entry->uncompressed_length < kMainEntryLimit) {
    std::string name(entry->uncompressed_length, '\0');
    const int32_t rc = ExtractToMemory(archive, entry, reinterpret_cast<uint8_t*>(name.data()),
                                       static_cast<uint32_t>(name.size()));
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r' || name.back() == ' ')) {
      name.pop_back();
    }
    if (rc != 0) {
      unused = std::string("main_entry.txt cannot be read (") + ErrorCodeString(rc) + ")";
    } else if (!name.empty() && FindEntry(archive, name, entry) == 0) {
      return name;
    } else if (!name.empty()) {
      unused = "main_entry.txt names " + name + ", which the archive does not hold";
    }
  }
  void* cookie = nullptr;
  std::string best;
  if (StartIteration(archive, &cookie, "bugreport", ".txt") == 0) {
    uint32_t best_length = 0;
    std::string name;
    ZipEntry candidate = {};
    while (Next(cookie, &candidate, &name) == 0) {
      if (name.find('/') != std::string::npos) continue;
      if (best.empty() || candidate.uncompressed_length > best_length ||
          (candidate.uncompressed_length == best_length && name < best)) {
        best = name;
        best_length = candidate.uncompressed_length;
      }
    }
    EndIteration(cookie);
  }
  if (!best.empty() && FindEntry(archive, best, entry) != 0) best.clear();
  if (!unused.empty()) calls.on_note(FallbackNote(unused, best));
  return best;
}

struct Feeding {
  const ZipCallbacks* calls;
  bool stopped = false;
};

bool FeedEntry(const uint8_t* buffer, size_t size, void* cookie) {
  auto* feeding = static_cast<Feeding*>(cookie);
  feeding->stopped =
      !feeding->calls->take(string_view(reinterpret_cast<const char*>(buffer), size));
  return !feeding->stopped;
}

ZipReading ReadThroughLibrary(int fd, const std::string& name, const ZipCallbacks& calls) {
  ZipReading reading;
  reading.outcome = ZipOutcome::kCannotRead;
  ZipArchiveHandle archive = nullptr;
  const int32_t opened = OpenArchiveFd(fd, name.c_str(), &archive, false);
  ZipEntry entry = {};
  if (opened != 0) {
    reading.error = std::string("the zip archive is damaged (") + ErrorCodeString(opened) + ")";
  } else if (reading.entry = MainEntry(archive, &entry, calls); reading.entry.empty()) {
    reading.outcome = ZipOutcome::kNoBugReport;
  } else if ((entry.gpbf & 1U) != 0) {
    reading.error = "its entry " + reading.entry + " is encrypted";
  } else if (entry.method != kCompressStored && entry.method != kCompressDeflated) {
    reading.error = "its entry " + reading.entry + " is compressed with a method (" +
                    MethodName(entry.method) + ") this reader does not read";
  } else if (entry.compressed_length == 0xFFFFFFFF || entry.uncompressed_length == 0xFFFFFFFF) {
    reading.error = "its entry " + reading.entry + " has zip64 sizes, which this reader cannot read";
  } else {
    calls.on_entry(reading.entry);
    Feeding feeding{&calls};
    const int32_t rc = ProcessZipEntryContents(archive, &entry, FeedEntry, &feeding);
    if (rc != 0 && !feeding.stopped) {
      reading.error = "its entry " + reading.entry + " is damaged (" + ErrorCodeString(rc) + ")";
      reading.partial = true;
    } else {
      reading.outcome = ZipOutcome::kRead;
    }
  }
  CloseArchive(archive);
  return reading;
}

}  // namespace

ZipReading ReadBugReportZip(int fd, const std::string& name, const ZipCallbacks& callbacks) {
  std::vector<Entry> entries;
  bool zip64 = false;
  bool found = false;
  const std::string wrong = ZipDirectory(fd, &entries, &zip64, &found);
  if (wrong.empty() && zip64) return ReadOwn(fd, entries, callbacks);
  if (!wrong.empty() && (found || zip64)) {
    // Past its end record, what is wrong is the archive's: said as this reader found it.
    ZipReading reading;
    reading.outcome = ZipOutcome::kCannotRead;
    reading.error = "the zip archive is damaged (" + wrong + ")";
    return reading;
  }
  return ReadThroughLibrary(fd, name, callbacks);
}

}  // namespace rsu::log
