#include "peer/command_parser.h"

#include <stdint.h>
#include <string.h>

namespace rsu {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // the library only ever writes upper case
}

bool Fail(std::string* error, const char* why) {
  if (error != nullptr) *error = why;
  return false;
}

}  // namespace

bool ParseCommand(const char* bytes, size_t size, ParsedCommand* out, std::string* error) {
  if (size < static_cast<size_t>(CommandLength(0))) return Fail(error, "command too short");
  if (static_cast<int64_t>(size) >= kCommandLengthLimit) return Fail(error, "command too long");
  if (bytes[size - 1] != '\0') return Fail(error, "command not terminated");
  if (memchr(bytes, '\0', size - 1) != nullptr) return Fail(error, "zero byte inside command");
  const size_t keyword = sizeof(kCommandKeyword) - 1;
  if (memcmp(bytes, kCommandKeyword, keyword) != 0 || bytes[keyword] != ',') {
    return Fail(error, "wrong keyword");
  }
  const char slot = bytes[keyword + 1];
  if (slot < '0' || slot > '9' || bytes[keyword + 2] != ',') return Fail(error, "bad slot");
  const char* hex = bytes + kPrefixLength;
  const size_t digits = size - 1 - kPrefixLength;
  if (digits % 2 != 0) return Fail(error, "odd number of digits");
  std::string decoded;
  decoded.reserve(digits / 2);
  for (size_t i = 0; i < digits; i += 2) {
    const int hi = HexValue(hex[i]);
    const int lo = HexValue(hex[i + 1]);
    if (hi < 0 || lo < 0) return Fail(error, "not an upper-case hex digit");
    decoded.push_back(static_cast<char>(hi * 16 + lo));
  }
  out->slot = slot - '0';
  out->requestCode = static_cast<uint8_t>(decoded[0]);
  out->requestType = static_cast<uint8_t>(decoded[1]);
  out->payload = decoded.substr(2);
  return true;
}

}  // namespace rsu
