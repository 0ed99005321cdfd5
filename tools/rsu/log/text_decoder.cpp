#include "log/text_decoder.h"

#include <string.h>

#include <algorithm>

namespace rsu::log {
namespace {

using std::string_view;

bool IsTextControl(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == 0x1b;
}

void AppendUtf8(unsigned code_point, std::string* out) {
  if (code_point < 0x80) {
    out->push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

constexpr unsigned kReplacement = 0xFFFD;

// UTF-16 without a byte order mark: in ASCII text, one byte of every pair is zero. Which one
// tells the byte order. kUtf8 when the bytes are not so.
Encoding Utf16Order(string_view head) {
  size_t zero_even = 0;
  size_t zero_odd = 0;
  const size_t pairs = head.size() / 2;
  for (size_t i = 0; i + 1 < head.size(); i += 2) {
    zero_even += head[i] == '\0' ? 1 : 0;
    zero_odd += head[i + 1] == '\0' ? 1 : 0;
  }
  if (pairs == 0) return Encoding::kUtf8;
  if (zero_odd * 10 >= pairs * 9 && zero_even == 0) return Encoding::kUtf16Le;
  if (zero_even * 10 >= pairs * 9 && zero_odd == 0) return Encoding::kUtf16Be;
  return Encoding::kUtf8;
}

// logcat -B: entries of liblog's logger_entry, one after the other: a 16-bit payload length, a
// 16-bit header size (0 in the first version, whose header is 20 bytes; 24 or 28 in the later
// ones), the pid, tid and time, then the payload: a priority byte, the tag and the message, each
// ended by a NUL. Taken as such when the head begins with at least one whole entry of that shape
// and every entry that it holds whole has it.
bool IsLogcatBinary(string_view head) {
  auto u16 = [head](size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(head[at])) |
           static_cast<unsigned>(static_cast<unsigned char>(head[at + 1])) << 8U;
  };
  size_t whole = 0;
  for (size_t at = 0; at + 4 <= head.size();) {
    const size_t length = u16(at);
    const size_t header = u16(at + 2) == 0 ? 20 : u16(at + 2);
    if ((header != 20 && header != 24 && header != 28) || length < 3 || length > (size_t{5} << 10)) {
      return false;
    }
    if (at + header + length > head.size()) break;
    const string_view payload = head.substr(at + header, length);
    const size_t tag_end = payload.find('\0', 1);
    if (static_cast<unsigned char>(payload[0]) > 8 || tag_end == string_view::npos ||
        payload.back() != '\0') {
      return false;
    }
    ++whole;
    at += header + length;
  }
  return whole > 0;
}

}  // namespace

const char* const kLogcatBinary = "logcat's binary format (logcat -B)";

// Text is told from data by its first 4 KiB: data when more than one byte in 20 there is a NUL or
// a control character that text does not use (tab, line ends, form feed and the color escape are
// text's); a few NULs (a capture spliced from a crashed writer's buffer) leave it text, and
// the reader counts them. Known formats are named first.
std::string WhatBinaryLooksLike(string_view head) {
  if (head.size() >= 262 && head.substr(257, 5) == "ustar") return "a tar archive";
  if (IsLogcatBinary(head)) return kLogcatBinary;
  size_t controls = 0;
  for (char c : head) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && !IsTextControl(byte)) || byte == 0x7F) ++controls;
  }
  return controls * 20 > head.size() ? "binary data" : "";
}

TextDecoder::TextDecoder(CaptureReader* reader, SourceInfo* source)
    : reader_(reader), source_(source) {}

bool TextDecoder::Feed(string_view bytes) {
  if (!looks_like_.empty()) return false;
  if (!decided_) {
    const size_t take = std::min(bytes.size(), kHeadSize - head_.size());
    head_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (head_.size() < kHeadSize) return true;
    if (!Decide()) return false;
  }
  Pass(bytes);
  return true;
}

bool TextDecoder::FeedIndexed(string_view bytes, const BlockIndex& index) {
  if (decided_ && looks_like_.empty() && index.begin != nullptr &&
      (source_->encoding == Encoding::kUtf8 || source_->encoding == Encoding::kUtf8Bom)) {
    reader_->FeedIndexed(bytes, index);
    return true;
  }
  return Feed(bytes);
}

bool TextDecoder::Finish() {
  if (!looks_like_.empty()) return false;
  if (!decided_ && !Decide()) return false;
  if (!partial_.empty() || high_surrogate_ != 0) {
    utf8_.clear();
    AppendUtf8(kReplacement, &utf8_);
    reader_->Feed(utf8_);
    partial_.clear();
    high_surrogate_ = 0;
  }
  return true;
}

bool TextDecoder::Decide() {
  decided_ = true;
  string_view head = head_;
  if (head.substr(0, 3) == "\xEF\xBB\xBF") {
    source_->encoding = Encoding::kUtf8Bom;
    head.remove_prefix(3);
  } else if (head.substr(0, 2) == "\xFF\xFE") {
    source_->encoding = Encoding::kUtf16Le;
    head.remove_prefix(2);
  } else if (head.substr(0, 2) == "\xFE\xFF") {
    source_->encoding = Encoding::kUtf16Be;
    head.remove_prefix(2);
  } else if (memchr(head.data(), '\0', head.size()) != nullptr) {
    source_->encoding = Utf16Order(head);
  }
  if (source_->encoding == Encoding::kUtf8 || source_->encoding == Encoding::kUtf8Bom) {
    looks_like_ = WhatBinaryLooksLike(head);
    if (looks_like_.empty()) reader_->Feed(head);
  } else {
    ConvertUtf16(head);
    looks_like_ = WhatBinaryLooksLike(utf8_);
    if (looks_like_.empty()) reader_->Feed(utf8_);
  }
  std::string().swap(head_);
  return looks_like_.empty();
}

void TextDecoder::Pass(string_view bytes) {
  if (source_->encoding == Encoding::kUtf8 || source_->encoding == Encoding::kUtf8Bom) {
    reader_->Feed(bytes);
    return;
  }
  ConvertUtf16(bytes);
  reader_->Feed(utf8_);
}

void TextDecoder::ConvertUtf16(string_view bytes) {
  const bool little = source_->encoding == Encoding::kUtf16Le;
  utf8_.clear();
  auto put = [this](unsigned unit) {
    if (high_surrogate_ != 0) {
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        AppendUtf8(0x10000 + ((high_surrogate_ - 0xD800) << 10) + (unit - 0xDC00), &utf8_);
        high_surrogate_ = 0;
        return;
      }
      AppendUtf8(kReplacement, &utf8_);
      high_surrogate_ = 0;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      high_surrogate_ = unit;
    } else {
      AppendUtf8(unit >= 0xDC00 && unit <= 0xDFFF ? kReplacement : unit, &utf8_);
    }
  };
  auto unit = [little](char first, char second) {
    const auto a = static_cast<unsigned char>(first);
    const auto b = static_cast<unsigned char>(second);
    return little ? a | (b << 8U) : (a << 8U) | b;
  };
  size_t i = 0;
  if (!partial_.empty() && !bytes.empty()) {
    put(unit(partial_[0], bytes[0]));
    partial_.clear();
    i = 1;
  }
  for (; i + 1 < bytes.size(); i += 2) put(unit(bytes[i], bytes[i + 1]));
  if (i < bytes.size()) partial_.assign(1, bytes[i]);
}

}  // namespace rsu::log
