#include "log/input.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <ziparchive/zip_archive.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <iostream>
#include <sstream>

#include "log/text_decoder.h"

namespace rsu::log {
namespace {

using std::string_view;

// Big enough that a read costs little per byte, small enough to stay in the caches.
constexpr size_t kBlockSize = size_t{256} << 10;
// Enough of the first bytes to tell every packaging (a tar header's mark is at 257).
constexpr size_t kHeadSize = 512;

// Blocks of a regular file read by a thread of their own, a few ahead of the reader, so that the
// kernel's copy into them goes on while the reader looks at the last: the blocks are handed over,
// never copied. Only for a regular file, whose read(2) never waits for a writer.
class ReadAhead {
 public:
  ReadAhead(int fd, size_t block_size) : fd_(fd) {
    for (size_t i = 0; i < kDepth; ++i) free_.emplace_back(block_size, '\0');
    thread_ = std::thread([this] { Run(); });
  }
  ~ReadAhead() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next block, swapped into *block (of the size given at the start): its length, 0 at the
  // end, -1 with errno on an error.
  ssize_t Next(std::string* block, BlockIndex* index) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !filled_.empty() || ended_; });
    if (filled_.empty()) return 0;
    Filled next = std::move(filled_.front());
    filled_.pop_front();
    // The buffers move, their bytes stay where they are: the index still points into them.
    block->swap(next.bytes);
    std::swap(*index, next.index);
    free_.push_back(std::move(next.bytes));
    lock.unlock();
    changed_.notify_all();
    if (next.got < 0) errno = next.error;
    return next.got;
  }

 private:
  static constexpr size_t kDepth = 4;
  struct Filled {
    std::string bytes;
    ssize_t got;
    int error;
    BlockIndex index;  // of the bytes: made here, beside the reader's work on the block before
  };
  void Run() {
    for (;;) {
      std::string bytes;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return stop_ || !free_.empty(); });
        if (stop_) break;
        bytes = std::move(free_.back());
        free_.pop_back();
      }
      ssize_t got = 0;
      do {
        got = read(fd_, bytes.data(), bytes.size());
      } while (got < 0 && errno == EINTR);
      const int error = errno;
      BlockIndex index;
      if (got > 0) IndexBlock(bytes.data(), bytes.data() + got, &index);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        filled_.push_back(Filled{std::move(bytes), got, error, std::move(index)});
      }
      changed_.notify_all();
      if (got <= 0) break;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

  int fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> free_;
  std::deque<Filled> filled_;
  bool stop_ = false;
  bool ended_ = false;
  std::thread thread_;
};

class FdSource : public ByteSource {
 public:
  FdSource(int fd, bool read_ahead) : fd_(fd), read_ahead_(read_ahead) {
    // A pipe's default 64 KiB makes the writer and the reader take turns every 64 KiB; a
    // larger one (where the system allows it) lets a block come in one read.
    struct stat st = {};
    if (fstat(fd_, &st) == 0 && S_ISFIFO(st.st_mode)) (void)fcntl(fd_, F_SETPIPE_SZ, 1 << 20);
    regular_ = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  }
  ssize_t ReadBlock(std::string* block, BlockIndex* index) override {
    if (!regular_ || !read_ahead_) return ByteSource::ReadBlock(block, index);
    if (!ahead_) ahead_ = std::make_unique<ReadAhead>(fd_, block->size());
    return ahead_->Next(block, index);
  }
  ssize_t Read(char* buffer, size_t size) override {
    ssize_t got = 0;
    do {
      got = read(fd_, buffer, size);
    } while (got < 0 && errno == EINTR);
    return got;
  }
  int SeekableFd() const override { return regular_ ? fd_ : -1; }

 private:
  int fd_;
  bool read_ahead_;
  bool regular_ = false;
  std::unique_ptr<ReadAhead> ahead_;  // once the first block after the head is wanted
};

class StreamSource : public ByteSource {
 public:
  explicit StreamSource(std::istream& in) : in_(in) {}
  ssize_t Read(char* buffer, size_t size) override {
    if (!in_) return 0;
    in_.read(buffer, static_cast<std::streamsize>(size));
    if (in_.bad()) {
      errno = EIO;
      return -1;
    }
    return static_cast<ssize_t>(in_.gcount());
  }

 private:
  std::istream& in_;
};

// One reading: the source, the decoder the text goes through, and the result being made.
struct Reading {
  ByteSource* bytes;
  const std::string& name;
  TextDecoder* text;
  ReadResult* result;
  CaptureSink* sink;
  const ReadOptions& options;
  std::string block = std::string(kBlockSize, '\0');
  BlockIndex index;         // of `block`, when the source made one
  uint64_t read_bytes = 0;  // of the source, so far

  // The next block into `block`: -1 with the result set on an error.
  ssize_t Read() {
    const ssize_t got = bytes->ReadBlock(&block, &index);
    if (got < 0) CannotRead(strerror(errno));
    if (got > 0) read_bytes += static_cast<uint64_t>(got);
    return got;
  }
  // The same for the first bytes, which may be all a zip archive's reading takes of the stream.
  ssize_t ReadHead() {
    const ssize_t got = bytes->Read(block.data(), block.size());
    if (got < 0) CannotRead(strerror(errno));
    if (got > 0) read_bytes += static_cast<uint64_t>(got);
    return got;
  }
  void CannotRead(const std::string& why) const {
    result->status = ReadStatus::kCannotRead;
    result->error = "cannot read " + name + ": " + why;
  }
  // The decoder found no text: false, with the result saying what the data looks like.
  bool NotText() const {
    result->status = ReadStatus::kNotCapture;
    result->looks_like = text->looks_like();
    result->error = NotCaptureError(name, result->looks_like);
    return false;
  }
  bool Feed(string_view bytes) const { return text->Feed(bytes) || NotText(); }
  // A block as Read gave it, with its index where the source made one.
  bool FeedBlock(size_t size) const {
    return text->FeedIndexed(string_view(block.data(), size), index) || NotText();
  }
};

void ReadText(Reading* r, string_view head) {
  if (!r->Feed(head)) return;
  for (;;) {
    const ssize_t got = r->Read();
    if (got <= 0) break;
    if (!r->FeedBlock(static_cast<size_t>(got))) return;
  }
  if (r->result->status == ReadStatus::kRead && !r->text->Finish()) r->NotText();
}

// gzip, streamed; one member after another as gzip(1) writes them with -c >>. Bytes after the
// last member (a tape's padding of zeros) are left alone, as gzip leaves them.
void ReadGzip(Reading* r, string_view head) {
  z_stream z = {};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
    r->CannotRead("zlib cannot start");
    return;
  }
  std::string input(head);
  std::string output(kBlockSize, '\0');
  z.next_in = reinterpret_cast<Bytef*>(input.data());
  z.avail_in = static_cast<uInt>(input.size());
  bool member_ended = false;  // the last member read ended, and no byte of a next one came
  bool at_end = false;
  bool text = true;
  // The source's bytes handed to zlib so far: the head, then whole blocks.
  uint64_t given = head.size();
  while (text) {
    if (z.avail_in == 0) {
      const ssize_t got = r->Read();
      if (got < 0) break;
      if (got == 0) {
        at_end = true;
        break;
      }
      z.next_in = reinterpret_cast<Bytef*>(r->block.data());
      z.avail_in = static_cast<uInt>(got);
      given += static_cast<uint64_t>(got);
    }
    z.next_out = reinterpret_cast<Bytef*>(output.data());
    z.avail_out = static_cast<uInt>(output.size());
    const int rc = inflate(&z, Z_NO_FLUSH);
    const size_t produced = output.size() - z.avail_out;
    if (produced > 0) text = r->Feed(string_view(output.data(), produced));
    if (rc == Z_STREAM_END) {
      member_ended = true;
      inflateReset(&z);
    } else if (rc == Z_OK || rc == Z_BUF_ERROR) {
      if (produced > 0) member_ended = false;
    } else if (member_ended) {
      at_end = true;  // what follows the last member is no gzip member
      break;
    } else {
      // zlib stops just after the byte it cannot take: counted from 1, that byte is `given -
      // avail_in` (a damaged byte 11, offset 10, gives 11).
      r->CannotRead("the gzip data is corrupt at byte " + std::to_string(given - z.avail_in) +
                    " (" + (z.msg ? z.msg : "zlib") + ")");
      r->result->partial = true;
      break;
    }
  }
  inflateEnd(&z);
  if (!text || r->result->status != ReadStatus::kRead) return;
  if (at_end && !member_ended) {
    r->CannotRead("the gzip stream ends before its end: the file was cut short");
    r->result->partial = true;
  }
  if (!r->text->Finish()) r->NotText();
}

// A bug report's main entry: the one main_entry.txt names, else the largest bugreport*.txt at the
// top of the archive (dumpstate writes one). "" when there is none. A main_entry.txt that names
// an entry the archive does not hold is said, before the fallback is read.
std::string MainEntry(ZipArchiveHandle archive, ZipEntry* entry, CaptureSink* sink) {
  std::string named;
  if (FindEntry(archive, "main_entry.txt", entry) == 0 && entry->uncompressed_length < 4096) {
    std::string name(entry->uncompressed_length, '\0');
    if (ExtractToMemory(archive, entry, reinterpret_cast<uint8_t*>(name.data()),
                        static_cast<uint32_t>(name.size())) == 0) {
      while (!name.empty() && (name.back() == '\n' || name.back() == '\r' || name.back() == ' ')) {
        name.pop_back();
      }
      if (!name.empty() && FindEntry(archive, name, entry) == 0) return name;
      named = name;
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
  if (!named.empty()) {
    sink->OnNote("main_entry.txt names " + named + ", which the archive does not hold; " +
                 (best.empty() ? std::string("no bugreport-*.txt either")
                               : "reading the largest bugreport-*.txt, " + best + ", instead"));
  }
  return best;
}

bool FeedEntry(const uint8_t* buffer, size_t size, void* cookie) {
  auto* r = static_cast<Reading*>(cookie);
  return r->Feed(string_view(reinterpret_cast<const char*>(buffer), size));
}

uint32_t Le32(const unsigned char* at) {
  return at[0] | (at[1] << 8U) | (at[2] << 16U) | (static_cast<uint32_t>(at[3]) << 24U);
}
uint32_t Le16(const unsigned char* at) { return at[0] | (at[1] << 8U); }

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

uint64_t Le64(const unsigned char* at) { return Le32(at) | (uint64_t{Le32(at + 4)} << 32U); }

// An entry of a zip64 archive's central directory.
struct Zip64Entry {
  std::string name;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t compressed = 0;
  uint64_t size = 0;
  uint64_t offset = 0;  // of its local header
};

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

// The central directory (APPNOTE 4.3.12 to 4.3.16, 4.5.3), of a zip64 archive or not: "" or what
// is wrong. *zip64 tells whether anything in it, or in the entries' local headers, is zip64's.
std::string ZipDirectory(int fd, std::vector<Zip64Entry>* entries, bool* zip64) {
  *zip64 = false;
  struct stat st = {};
  if (fstat(fd, &st) != 0) return strerror(errno);
  const uint64_t file_size = static_cast<uint64_t>(st.st_size);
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
  uint64_t count = Le16(b + end + 10);
  uint64_t directory_size = Le32(b + end + 12);
  uint64_t directory_at = Le32(b + end + 16);
  if (end >= 20 && memcmp(b + end - 20, "PK\x06\x07", 4) == 0) {
    *zip64 = true;
    unsigned char record[56];
    const uint64_t record_at = Le64(b + end - 20 + 8);
    if (!PreadAll(fd, record, sizeof record, record_at) || Le32(record) != 0x06064b50) {
      return "no zip64 end of central directory record";
    }
    count = Le64(record + 32);
    directory_size = Le64(record + 40);
    directory_at = Le64(record + 48);
  } else if (count == 0xFFFF || directory_size == 0xFFFFFFFF || directory_at == 0xFFFFFFFF) {
    return "zip64 values without a zip64 end of central directory locator";
  }
  std::string directory(directory_size, '\0');
  if (!PreadAll(fd, directory.data(), directory.size(), directory_at)) {
    return "its central directory cannot be read";
  }
  const auto* d = reinterpret_cast<const unsigned char*>(directory.data());
  size_t at = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (at + 46 > directory.size() || Le32(d + at) != 0x02014b50) return "a broken central directory";
    Zip64Entry entry;
    entry.flags = static_cast<uint16_t>(Le16(d + at + 8));
    entry.method = static_cast<uint16_t>(Le16(d + at + 10));
    entry.crc = Le32(d + at + 16);
    entry.compressed = Le32(d + at + 20);
    entry.size = Le32(d + at + 24);
    entry.offset = Le32(d + at + 42);
    const size_t name_length = Le16(d + at + 28);
    const size_t extra_length = Le16(d + at + 30);
    const size_t comment_length = Le16(d + at + 32);
    if (at + 46 + name_length + extra_length + comment_length > directory.size()) {
      return "a broken central directory";
    }
    entry.name.assign(directory, at + 46, name_length);
    // The zip64 extra field holds, in this order, each value that is at its 32-bit mark.
    for (size_t x = at + 46 + name_length; x + 4 <= at + 46 + name_length + extra_length;) {
      const uint32_t id = Le16(d + x);
      const size_t size = Le16(d + x + 2);
      if (id == 1) {
        *zip64 = true;
        size_t v = x + 4;
        for (uint64_t* field : {&entry.size, &entry.compressed, &entry.offset}) {
          if (*field == 0xFFFFFFFF && v + 8 <= x + 4 + size) {
            *field = Le64(d + v);
            v += 8;
          }
        }
      }
      x += 4 + size;
    }
    // A zip64 writer may put zip64 sizes in the local header only, which libziparchive refuses.
    unsigned char local[30];
    if (PreadAll(fd, local, sizeof local, entry.offset) && Le32(local) == 0x04034b50 &&
        (Le32(local + 18) == 0xFFFFFFFF || Le32(local + 22) == 0xFFFFFFFF)) {
      *zip64 = true;
    }
    entries->push_back(std::move(entry));
    at += 46 + name_length + extra_length + comment_length;
  }
  return "";
}

// An entry's bytes, stored or deflated, a block at a time to `take` (false from it stops).
// "" or what is wrong.
template <typename Take>
std::string Zip64Contents(int fd, const Zip64Entry& entry, const Take& take) {
  unsigned char local[30];
  if (!PreadAll(fd, local, sizeof local, entry.offset) || Le32(local) != 0x04034b50) {
    return "no local header where the directory says";
  }
  uint64_t at = entry.offset + 30 + Le16(local + 26) + Le16(local + 28);
  uint64_t left = entry.compressed;
  std::string input(kBlockSize, '\0');
  std::string output(entry.method == kCompressDeflated ? kBlockSize : 0, '\0');
  z_stream z = {};
  if (entry.method == kCompressDeflated && inflateInit2(&z, -MAX_WBITS) != Z_OK) {
    return "zlib cannot start";
  }
  uLong crc = crc32(0, nullptr, 0);
  uint64_t produced_total = 0;
  std::string error;
  bool ended = entry.method != kCompressDeflated;
  while (left > 0 && error.empty()) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, input.size()));
    if (!PreadAll(fd, input.data(), n, at)) {
      error = "it ends before its data";
      break;
    }
    at += n;
    left -= n;
    if (entry.method != kCompressDeflated) {
      crc = crc32(crc, reinterpret_cast<const Bytef*>(input.data()), static_cast<uInt>(n));
      produced_total += n;
      if (!take(string_view(input.data(), n))) break;
      continue;
    }
    z.next_in = reinterpret_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(n);
    while (z.avail_in > 0 && !ended) {
      z.next_out = reinterpret_cast<Bytef*>(output.data());
      z.avail_out = static_cast<uInt>(output.size());
      const int rc = inflate(&z, Z_NO_FLUSH);
      const size_t produced = output.size() - z.avail_out;
      crc = crc32(crc, reinterpret_cast<const Bytef*>(output.data()), static_cast<uInt>(produced));
      produced_total += produced;
      if (produced > 0 && !take(string_view(output.data(), produced))) {
        left = 0;
        ended = true;
        error = "-";  // stopped by the reader: no error of the archive's
        break;
      }
      if (rc == Z_STREAM_END) {
        ended = true;
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        error = std::string("its deflated data is corrupt (") + (z.msg ? z.msg : "zlib") + ")";
      } else if (rc == Z_BUF_ERROR && produced == 0) {
        break;
      }
      if (!error.empty()) break;
    }
  }
  if (entry.method == kCompressDeflated) inflateEnd(&z);
  if (error == "-") return "";
  if (error.empty() && !ended) error = "its deflated data ends before its end";
  if (error.empty() && (produced_total != entry.size || crc != entry.crc)) {
    error = "its length or CRC is not the directory's";
  }
  return error;
}

// A zip64 archive, read here: this release's libziparchive refuses zip64 sizes. The entry is
// chosen as MainEntry chooses it.
void ReadZip64(Reading* r, int fd, std::vector<Zip64Entry> entries) {
  auto find = [&entries](const std::string& name) -> const Zip64Entry* {
    for (const Zip64Entry& e : entries) {
      if (e.name == name) return &e;
    }
    return nullptr;
  };
  const Zip64Entry* chosen = nullptr;
  std::string named;
  if (const Zip64Entry* main = find("main_entry.txt"); main != nullptr && main->size < 4096) {
    std::string text;
    if (Zip64Contents(fd, *main, [&text](string_view bytes) {
          text.append(bytes);
          return true;
        }).empty()) {
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
      }
      chosen = find(text);
      if (chosen == nullptr) named = text;
    }
  }
  if (chosen == nullptr) {
    for (const Zip64Entry& e : entries) {
      const bool candidate = e.name.rfind("bugreport", 0) == 0 && e.name.size() >= 4 &&
                             e.name.compare(e.name.size() - 4, 4, ".txt") == 0 &&
                             e.name.find('/') == std::string::npos;
      if (candidate && (chosen == nullptr || e.size > chosen->size ||
                        (e.size == chosen->size && e.name < chosen->name))) {
        chosen = &e;
      }
    }
    if (!named.empty()) {
      r->sink->OnNote("main_entry.txt names " + named + ", which the archive does not hold; " +
                      (chosen == nullptr ? std::string("no bugreport-*.txt either")
                                         : "reading the largest bugreport-*.txt, " +
                                               chosen->name + ", instead"));
    }
  }
  if (chosen == nullptr) {
    r->result->status = ReadStatus::kNotCapture;
    r->result->looks_like = "a zip archive without a bug report entry";
    r->result->error = r->name + " is " + r->result->looks_like + ", not a capture";
    return;
  }
  const std::string& name = chosen->name;
  r->result->source.entry = name;
  if ((chosen->flags & 1U) != 0) {
    r->CannotRead("its entry " + name + " is encrypted");
    return;
  }
  if (chosen->method != kCompressStored && chosen->method != kCompressDeflated) {
    r->CannotRead("its entry " + name + " is compressed with a method (" +
                  MethodName(chosen->method) + ") this reader does not read");
    return;
  }
  r->sink->OnSource(r->result->source);
  const std::string error = Zip64Contents(fd, *chosen, [r](string_view bytes) { return r->Feed(bytes); });
  if (r->result->status != ReadStatus::kRead) return;
  if (!error.empty()) {
    r->CannotRead("its entry " + name + " is damaged (" + error + ")");
    r->result->partial = true;
  } else if (!r->text->Finish()) {
    r->NotText();
  }
}

// A copy of a stream's zip archive, for its random access: a file in $TMPDIR (else /tmp), removed
// at once so that it goes with the descriptor, of at most the options' limit. -1 with the result
// set on an error.
int SpoolZip(Reading* r, string_view head) {
  const char* tmpdir = getenv("TMPDIR");
  const std::string dir = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  std::string path = dir + "/rsu-log-zip-XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) {
    r->CannotRead("a zip archive on standard input is copied to a temporary file first, and " +
                  dir + " (TMPDIR) refused one: " + strerror(errno));
    return -1;
  }
  (void)unlink(path.c_str());
  auto write_all = [fd](const char* data, size_t size) {
    while (size > 0) {
      const ssize_t put = write(fd, data, size);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      data += put;
      size -= static_cast<size_t>(put);
    }
    return true;
  };
  const uint64_t limit = r->options.zip_copy_limit;
  bool written = head.size() <= limit && write_all(head.data(), head.size());
  for (ssize_t got = 0; written && r->read_bytes <= limit && (got = r->Read()) > 0;) {
    written = write_all(r->block.data(), static_cast<size_t>(got));
  }
  if (r->result->status != ReadStatus::kRead) {
    close(fd);
    return -1;
  }
  if (r->read_bytes > limit || head.size() > limit) {
    r->CannotRead("a zip archive on standard input is copied to " + dir +
                  " (TMPDIR) first, and this one is larger than the limit of " +
                  std::to_string(limit) + " bytes (--zip-limit sets it; or give the file by "
                  "name, which is read without a copy)");
    close(fd);
    return -1;
  }
  if (!written) {
    r->CannotRead("cannot copy the zip archive to " + dir + " (TMPDIR): " + strerror(errno));
    close(fd);
    return -1;
  }
  return fd;
}

void ReadZip(Reading* r, string_view head) {
  int fd = r->bytes->SeekableFd();
  int spool = -1;
  if (fd < 0) {
    spool = SpoolZip(r, head);
    if (spool < 0) return;
    fd = spool;
  }
  // zip64 archives (and a zip64 mark anywhere in one) are read here: libziparchive refuses them.
  std::vector<Zip64Entry> entries;
  bool zip64 = false;
  if (ZipDirectory(fd, &entries, &zip64).empty() && zip64) {
    ReadZip64(r, fd, std::move(entries));
    if (spool >= 0) close(spool);
    return;
  }
  ZipArchiveHandle archive = nullptr;
  const int32_t opened = OpenArchiveFd(fd, r->name.c_str(), &archive, false);
  ZipEntry entry = {};
  if (opened != 0) {
    r->CannotRead(std::string("the zip archive is damaged (") + ErrorCodeString(opened) + ")");
  } else if (const std::string name = MainEntry(archive, &entry, r->sink); name.empty()) {
    r->result->status = ReadStatus::kNotCapture;
    r->result->looks_like = "a zip archive without a bug report entry";
    r->result->error = r->name + " is " + r->result->looks_like + ", not a capture";
  } else if ((entry.gpbf & 1U) != 0) {
    r->result->source.entry = name;
    r->CannotRead("its entry " + name + " is encrypted");
  } else if (entry.method != kCompressStored && entry.method != kCompressDeflated) {
    r->result->source.entry = name;
    r->CannotRead("its entry " + name + " is compressed with a method (" +
                  MethodName(entry.method) + ") this reader does not read");
  } else if (entry.compressed_length == 0xFFFFFFFF || entry.uncompressed_length == 0xFFFFFFFF) {
    r->result->source.entry = name;
    r->CannotRead("its entry " + name + " has zip64 sizes, which this reader cannot read");
  } else {
    r->result->source.entry = name;
    r->sink->OnSource(r->result->source);
    const int32_t rc = ProcessZipEntryContents(archive, &entry, FeedEntry, r);
    if (r->result->status == ReadStatus::kRead && rc != 0) {
      r->CannotRead("its entry " + name + " is damaged (" + ErrorCodeString(rc) + ")");
      r->result->partial = true;
    } else if (r->result->status == ReadStatus::kRead && !r->text->Finish()) {
      r->NotText();
    }
  }
  CloseArchive(archive);
  if (spool >= 0) close(spool);
}

}  // namespace

std::unique_ptr<ByteSource> FdBytes(int fd, bool read_ahead) {
  return std::make_unique<FdSource>(fd, read_ahead);
}

std::unique_ptr<ByteSource> StreamBytes(std::istream& in) {
  return std::make_unique<StreamSource>(in);
}

Packaging DetectPackaging(string_view head, std::string* looks_like) {
  looks_like->clear();
  auto starts = [head](string_view magic) { return head.substr(0, magic.size()) == magic; };
  if (starts("PK\x03\x04") || starts("PK\x05\x06")) return Packaging::kZip;
  if (starts("\x1f\x8b")) return Packaging::kGzip;
  static constexpr struct {
    string_view magic;
    const char* looks_like;
  } kOthers[] = {
      {string_view("\xFD" "7zXZ\0", 6), "an xz archive"},
      {"BZh", "a bzip2 archive"},
      {"\x28\xB5\x2F\xFD", "a zstd archive"},
      {"7z\xBC\xAF\x27\x1C", "a 7-Zip archive"},
      {"Rar!\x1A\x07", "a RAR archive"},
      {"\x7F" "ELF", "an ELF executable"},
  };
  for (const auto& other : kOthers) {
    if (starts(other.magic)) *looks_like = other.looks_like;
  }
  return Packaging::kText;
}

std::string NotCaptureError(const std::string& name, const std::string& looks_like) {
  if (looks_like == kLogcatBinary) {
    return name + " is in " + looks_like + ", which rsu log does not read: take the capture with "
                  "logcat -v threadtime, or logcat -d without -B";
  }
  return name + " is " + looks_like + ", not a capture";
}

ReadResult ReadSource(ByteSource* bytes, const std::string& name, CaptureSink* sink,
                      const ReadOptions& options) {
  ReadResult result;
  result.source.name = name;
  CaptureReader reader(sink);
  TextDecoder text(&reader, &result.source);
  Reading r{bytes, name, &text, &result, sink, options, std::string(kBlockSize, '\0'), {}, 0};
  std::string head;
  while (head.size() < kHeadSize) {
    const ssize_t got = r.ReadHead();
    if (got < 0) return result;
    if (got == 0) break;
    head.append(r.block.data(), static_cast<size_t>(got));
  }
  result.source.packaging = DetectPackaging(head, &result.looks_like);
  if (!result.looks_like.empty()) {
    result.status = ReadStatus::kNotCapture;
    result.error = NotCaptureError(name, result.looks_like);
    return result;
  }
  switch (result.source.packaging) {
    case Packaging::kText:
      sink->OnSource(result.source);
      ReadText(&r, head);
      break;
    case Packaging::kGzip:
      sink->OnSource(result.source);
      ReadGzip(&r, head);
      break;
    case Packaging::kZip: ReadZip(&r, head); break;
  }
  reader.Finish();
  result.counts = reader.counts();
  result.source.line_end = reader.line_end();
  return result;
}

ReadResult ReadPath(const std::string& path, std::istream& standard_input, CaptureSink* sink,
                    const ReadOptions& options) {
  if (path == "-") {
    const std::unique_ptr<ByteSource> bytes =
        &standard_input == &std::cin ? FdBytes(STDIN_FILENO, options.read_ahead)
                                     : StreamBytes(standard_input);
    return ReadSource(bytes.get(), "standard input", sink, options);
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ReadResult result;
    result.source.name = path;
    result.status = ReadStatus::kCannotRead;
    result.error = "cannot read " + path + ": " + strerror(errno);
    return result;
  }
  const std::unique_ptr<ByteSource> bytes = FdBytes(fd, options.read_ahead);
  ReadResult result = ReadSource(bytes.get(), path, sink, options);
  struct stat st = {};
  result.rereadable = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  return result;
}

ReadResult ReadAgain(const std::string& path, CaptureSink* sink) {
  std::istringstream none;
  return ReadPath(path, none, sink);
}

bool ListSources(const std::vector<std::string>& inputs, std::vector<std::string>* sources,
                 std::string* error) {
  for (const std::string& input : inputs) {
    struct stat st = {};
    if (input == "-" || stat(input.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      sources->push_back(input);
      continue;
    }
    DIR* dir = opendir(input.c_str());
    if (dir == nullptr) {
      *error = "cannot read " + input + ": " + strerror(errno);
      return false;
    }
    std::vector<std::string> names;
    const std::string prefix = input.back() == '/' ? input : input + "/";
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      struct stat file = {};
      const std::string path = prefix + entry->d_name;
      if (stat(path.c_str(), &file) == 0 && S_ISREG(file.st_mode)) names.push_back(path);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    sources->insert(sources->end(), names.begin(), names.end());
  }
  return true;
}

}  // namespace rsu::log
