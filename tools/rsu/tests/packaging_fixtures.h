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

// `text` deflated in one go: `window_bits` as zlib takes them (16 + MAX_WBITS: a gzip member;
// -MAX_WBITS: raw deflate, as a zip entry holds it). "" on a zlib error.
inline std::string Deflate(const std::string& text, int window_bits) {
  z_stream z = {};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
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

inline std::string Gzip(const std::string& text) { return Deflate(text, 16 + MAX_WBITS); }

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

// A zip64 archive, as a zip64 writer makes it whatever the sizes: each entry's sizes and offset in
// its zip64 extra fields, a zip64 end record and its locator. Deflated (raw deflate) or stored;
// `method` and `flags` are written as given.
struct Zip64Entry {
  std::string name;
  std::string content;
  uint16_t method = 8;
  uint16_t flags = 0;
};

inline std::string RawDeflate(const std::string& text) { return Deflate(text, -MAX_WBITS); }

// `local_only`: zip64 in the local headers only, as Python's zipfile writes with force_zip64, the
// central directory and its end as in any zip archive.
inline std::string Zip64(const std::vector<Zip64Entry>& entries, bool local_only = false) {
  std::string out;
  auto u16 = [&out](uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
  };
  auto u32 = [&u16](uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  auto u64 = [&u32](uint64_t v) {
    u32(static_cast<uint32_t>(v));
    u32(static_cast<uint32_t>(v >> 32));
  };
  struct Written {
    uint32_t crc;
    uint64_t compressed;
    uint64_t offset;
  };
  std::vector<Written> written;
  for (const Zip64Entry& e : entries) {
    const std::string data = e.method == 8 ? RawDeflate(e.content) : e.content;
    const uint32_t crc = static_cast<uint32_t>(crc32(
        0, reinterpret_cast<const Bytef*>(e.content.data()), static_cast<uInt>(e.content.size())));
    written.push_back({crc, data.size(), out.size()});
    u32(0x04034b50);
    u16(45), u16(e.flags), u16(e.method), u16(0), u16(0x21);
    u32(crc), u32(0xFFFFFFFF), u32(0xFFFFFFFF);
    u16(static_cast<uint32_t>(e.name.size())), u16(20);
    out += e.name;
    u16(1), u16(16), u64(e.content.size()), u64(data.size());
    out += data;
  }
  const uint64_t directory = out.size();
  for (size_t i = 0; i < entries.size(); ++i) {
    const Zip64Entry& e = entries[i];
    u32(0x02014b50);
    u16(45), u16(45), u16(e.flags), u16(e.method), u16(0), u16(0x21);
    if (local_only) {
      u32(written[i].crc), u32(static_cast<uint32_t>(written[i].compressed));
      u32(static_cast<uint32_t>(e.content.size()));
      u16(static_cast<uint32_t>(e.name.size())), u16(0), u16(0), u16(0), u16(0);
      u32(0), u32(static_cast<uint32_t>(written[i].offset));
      out += e.name;
      continue;
    }
    u32(written[i].crc), u32(0xFFFFFFFF), u32(0xFFFFFFFF);
    u16(static_cast<uint32_t>(e.name.size())), u16(28), u16(0), u16(0), u16(0);
    u32(0), u32(0xFFFFFFFF);
    out += e.name;
    u16(1), u16(24), u64(e.content.size()), u64(written[i].compressed), u64(written[i].offset);
  }
  const uint64_t directory_size = out.size() - directory;
  if (local_only) {
    u32(0x06054b50), u16(0), u16(0), u16(static_cast<uint32_t>(entries.size()));
    u16(static_cast<uint32_t>(entries.size())), u32(static_cast<uint32_t>(directory_size));
    u32(static_cast<uint32_t>(directory)), u16(0);
    return out;
  }
  const uint64_t end64 = out.size();
  u32(0x06064b50), u64(44), u16(45), u16(45), u32(0), u32(0), u64(entries.size());
  u64(entries.size()), u64(directory_size), u64(directory);
  u32(0x07064b50), u32(0), u64(end64), u32(1);
  u32(0x06054b50), u16(0), u16(0), u16(0xFFFF), u16(0xFFFF), u32(0xFFFFFFFF), u32(0xFFFFFFFF);
  u16(0);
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
