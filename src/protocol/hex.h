// Hexadecimal digits as the protocol writes them: the library sends upper case, and reads and
// accepts either case from the modem and from people.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>

namespace rsu::protocol {

inline constexpr char kHexDigits[] = "0123456789ABCDEF";

// The value of one hex digit of either case, or -1 for any other character.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The value of an upper-case hex digit, or -1: what the library itself writes.
constexpr int UpperHexDigitValue(char c) { return (c >= 'a' && c <= 'f') ? -1 : HexDigitValue(c); }

// Writes two upper-case digits for the byte at out; returns the position after them.
inline char* AppendHexByte(uint8_t byte, char* out) {
  out[0] = kHexDigits[byte >> 4];
  out[1] = kHexDigits[byte & 0x0F];
  return out + 2;
}

// Two upper-case digits a byte.
inline std::string EncodeHex(std::string_view bytes) {
  std::string text(2 * bytes.size(), '\0');
  char* out = text.data();
  for (char c : bytes) out = AppendHexByte(static_cast<uint8_t>(c), out);
  return text;
}

enum class HexCase {
  kEither,     // what people type and modems reply
  kUpperOnly,  // what the library sends
};

// Decodes pairs of digits into *bytes (replaced). False, with *bytes unspecified, for an odd
// number of digits or any character that is not a digit of the accepted case.
inline bool DecodeHex(std::string_view text, std::string* bytes,
                      HexCase accepted = HexCase::kEither) {
  if (text.size() % 2 != 0) return false;
  bytes->clear();
  bytes->reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi =
        accepted == HexCase::kEither ? HexDigitValue(text[i]) : UpperHexDigitValue(text[i]);
    const int lo =
        accepted == HexCase::kEither ? HexDigitValue(text[i + 1]) : UpperHexDigitValue(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes->push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

}  // namespace rsu::protocol
