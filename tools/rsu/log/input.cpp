#include "log/input.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <iostream>
#include <sstream>

#include "log/byte_source.h"
#include "log/text_decoder.h"
#include "log/zip.h"

namespace rsu::log {
namespace {

using std::string_view;

// Big enough that a read costs little per byte, small enough to stay in the caches.
constexpr size_t kBlockSize = size_t{256} << 10;
// Enough of the first bytes to tell every packaging (a tar header's mark is at 257).
constexpr size_t kHeadSize = 512;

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
  ZipCallbacks calls;
  calls.on_entry = [r](const std::string& entry) {
    r->result->source.entry = entry;
    r->sink->OnSource(r->result->source);
  };
  calls.take = [r](string_view bytes) { return r->Feed(bytes); };
  calls.on_note = [r](const std::string& note) { r->sink->OnNote(note); };
  const ZipReading zip = ReadBugReportZip(fd, r->name, calls);
  if (spool >= 0) close(spool);
  if (r->result->status != ReadStatus::kRead) return;  // the text's reader stopped it
  r->result->source.entry = zip.entry;
  switch (zip.outcome) {
    case ZipOutcome::kRead:
      if (!r->text->Finish()) r->NotText();
      break;
    case ZipOutcome::kNoBugReport:
      r->result->status = ReadStatus::kNotCapture;
      r->result->looks_like = "a zip archive without a bug report entry";
      r->result->error = r->name + " is " + r->result->looks_like + ", not a capture";
      break;
    case ZipOutcome::kCannotRead:
      r->CannotRead(zip.error);
      r->result->partial = zip.partial;
      break;
  }
}

}  // namespace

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

Input::Input(const std::string& path, std::istream& standard_input)
    : path_(path), name_(path == "-" ? "standard input" : path), standard_input_(standard_input) {
  if (path == "-") {
    if (&standard_input == &std::cin) fd_ = STDIN_FILENO;
  } else {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) open_error_ = errno;
    owned_ = fd_ >= 0;
  }
  struct stat st = {};
  regular_ = fd_ >= 0 && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
}

Input::~Input() {
  if (owned_) close(fd_);
}

bool Input::WorthADenialPass() const {
  if (!rereadable()) return false;
  std::string head(4096, '\0');
  ssize_t got = 0;
  do {
    got = pread(fd_, head.data(), head.size(), 0);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return false;
  head.resize(static_cast<size_t>(got));
  std::string looks_like;
  const Packaging packaging = DetectPackaging(head, &looks_like);
  // A zip is read for its bug report entry; a text bug report begins with dumpstate's banner.
  return packaging == Packaging::kZip ||
         (packaging == Packaging::kText && head.find("== dumpstate") != std::string::npos);
}

ReadResult Input::Read(CaptureSink* sink, const ReadOptions& options) {
  ReadResult result;
  result.source.name = name_;
  result.status = ReadStatus::kCannotRead;
  if (path_ != "-" && fd_ < 0) {
    result.error = "cannot read " + path_ + ": " + strerror(open_error_);
    return result;
  }
  if (reads_++ > 0 && !rereadable()) {
    result.error = "cannot read " + name_ + " again: it is read as it comes, once";
    return result;
  }
  if (reads_ > 1 && lseek(fd_, 0, SEEK_SET) != 0) {
    result.error = "cannot read " + name_ + " again: " + strerror(errno);
    return result;
  }
  const std::unique_ptr<ByteSource> bytes =
      fd_ >= 0 ? FdBytes(fd_, options.read_ahead) : StreamBytes(standard_input_);
  result = ReadSource(bytes.get(), name_, sink, options);
  result.rereadable = rereadable();
  return result;
}

ReadResult ReadPath(const std::string& path, std::istream& standard_input, CaptureSink* sink,
                    const ReadOptions& options) {
  Input input(path, standard_input);
  return input.Read(sink, options);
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
