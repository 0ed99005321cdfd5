// Packing a capture's text the ways the field packs it, for the tests of rsu log's input: gzip,
// a bug report's zip (through the platform's own ZipWriter), UTF-16, other line ends. Plus
// reading it back through input.h into a Capture, and a record written out whole to compare.
#pragma once

#include <stdio.h>
#include <zlib.h>
#include <ziparchive/zip_writer.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "log/capture.h"
#include "log/input.h"
#include "log_batch.h"

namespace rsu::log::test {

inline std::string Gzip(const std::string& text) {
  z_stream z = {};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return "";
  }
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return rc == Z_STREAM_END ? out : "";
}

// A zip archive of (path, content) entries, deflated, in this order.
inline std::string Zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  FILE* file = tmpfile();
  if (file == nullptr) return "";
  {
    ZipWriter writer(file);
    for (const auto& [path, content] : entries) {
      if (writer.StartEntry(path, ZipWriter::kCompress) != 0 ||
          writer.WriteBytes(content.data(), content.size()) != 0 || writer.FinishEntry() != 0) {
        (void)fclose(file);
        return "";
      }
    }
    if (writer.Finish() != 0) {
      (void)fclose(file);
      return "";
    }
  }
  std::string out;
  rewind(file);
  char block[4096];
  for (size_t got = 0; (got = fread(block, 1, sizeof block, file)) > 0;) out.append(block, got);
  (void)fclose(file);
  return out;
}

// UTF-8 to UTF-16 (surrogate pairs for what is beyond the first plane), no byte order mark.
inline std::string Utf16(const std::string& text, bool little_endian) {
  std::string out;
  auto unit = [&out, little_endian](unsigned u) {
    const char high = static_cast<char>(u >> 8);
    const char low = static_cast<char>(u & 0xFF);
    out.push_back(little_endian ? low : high);
    out.push_back(little_endian ? high : low);
  };
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    unsigned cp = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (text[i + k] & 0x3F);
    i += length;
    if (cp >= 0x10000) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

inline std::string ReplaceLineEnds(const std::string& text, const std::string& end) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += end;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Hands out its first 16 KiB a few bytes at a time (1 to 7), so that block boundaries fall
// everywhere there: inside a line, a UTF-16 unit, a surrogate pair, a gzip header, the bytes that
// decide the encoding. Then odd blocks of about 4 KiB, which keep the test quick under valgrind.
class TrickleBytes : public ByteSource {
 public:
  explicit TrickleBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  ssize_t Read(char* buffer, size_t size) override {
    const size_t step = at_ < (size_t{16} << 10) ? 1 + calls_ % 7 : 4093 + calls_ % 7;
    ++calls_;
    const size_t n = std::min({size, bytes_.size() - at_, step});
    std::copy_n(bytes_.data() + at_, n, buffer);
    at_ += n;
    return static_cast<ssize_t>(n);
  }

 private:
  std::string bytes_;
  size_t at_ = 0;
  size_t calls_ = 0;
};

inline std::string Dump(const Record& r) {
  std::ostringstream out;
  out << r.line << '|' << r.time << '|' << static_cast<int>(r.clock) << '|' << r.time_us << '|'
      << r.resolution_us << '|' << r.year << '|' << r.pid << '|' << r.tid << '|' << r.priority
      << '|' << r.has_tag << '|' << r.tag << '|' << r.message;
  return out.str();
}

inline std::vector<std::string> Dump(const std::vector<Record>& records) {
  std::vector<std::string> out;
  for (const Record& r : records) out.push_back(Dump(r));
  return out;
}

// Reads `bytes` through input.h into a Capture.
inline Capture Read(ByteSource* bytes, ReadResult* result) {
  Capture capture;
  CaptureKeeper keeper(&capture);
  *result = ReadSource(bytes, "capture", &keeper);
  keeper.SetCounts(result->counts);
  return capture;
}

inline Capture Read(const std::string& bytes, ReadResult* result) {
  std::istringstream in(bytes);
  const std::unique_ptr<ByteSource> source = StreamBytes(in);
  return Read(source.get(), result);
}

}  // namespace rsu::log::test
