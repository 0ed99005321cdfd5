// The text of a capture, out of whatever encoding it was saved in: UTF-8 with or without a byte
// order mark, or UTF-16 (a Windows shell's redirect), converted to UTF-8 as it streams. Its first
// bytes also tell text from binary data.
#pragma once

#include <stddef.h>

#include <string>
#include <string_view>

#include "log/capture.h"

namespace rsu::log {

class TextDecoder {
 public:
  // Decoded text goes to `reader`; what the first bytes showed goes to `source`.
  TextDecoder(CaptureReader* reader, SourceInfo* source);

  // Bytes of the text, cut anywhere. False once the text has turned out to be no text: then
  // looks_like() says what it looks like and nothing more is taken.
  bool Feed(std::string_view bytes);
  // The same for a block with its index (marker_scan.h), which goes to the reader with it when
  // the text needs no converting.
  bool FeedIndexed(std::string_view bytes, const BlockIndex& index);
  // The end of the bytes; false as Feed.
  bool Finish();
  // "binary data", "a tar archive", ...; "" while it looks like text.
  const std::string& looks_like() const { return looks_like_; }

  // How much is looked at before deciding: the encoding and whether it is text at all.
  static constexpr size_t kHeadSize = 4096;

 private:
  bool Decide();
  void Pass(std::string_view bytes);  // converted, to the reader
  void ConvertUtf16(std::string_view bytes);  // into utf8_

  CaptureReader* reader_;
  SourceInfo* source_;
  bool decided_ = false;
  std::string head_;     // the first bytes, until decided
  std::string utf8_;     // the converted block
  std::string partial_;  // UTF-16: an odd byte left over from the last block
  unsigned high_surrogate_ = 0;
  std::string looks_like_;
};

// What data that is no text capture looks like, from its first bytes ("a tar archive", "binary
// data", kLogcatBinary), or "" when it could be text (a few NULs in it are no more than that).
std::string WhatBinaryLooksLike(std::string_view head);

// What WhatBinaryLooksLike says of logcat's binary format.
extern const char* const kLogcatBinary;

}  // namespace rsu::log
