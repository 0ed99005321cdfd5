#include "peer/command_parser.h"

#include <stdint.h>
#include <string.h>

#include <string_view>

#include "protocol/hex.h"
#include "protocol/limits.h"

namespace rsu {
namespace {

bool Fail(std::string* error, const char* why) {
  if (error != nullptr) *error = why;
  return false;
}

}  // namespace

bool ParseCommand(const char* bytes, size_t size, ParsedCommand* out, std::string* error) {
  if (size < static_cast<size_t>(CommandLength(0))) return Fail(error, "command too short");
  if (static_cast<int64_t>(size) >= protocol::kCommandLengthLimit) {
    return Fail(error, "command too long");
  }
  if (bytes[size - 1] != '\0') return Fail(error, "command not terminated");
  if (memchr(bytes, '\0', size - 1) != nullptr) return Fail(error, "zero byte inside command");
  const size_t keyword = sizeof(protocol::kCommandKeyword) - 1;
  if (memcmp(bytes, protocol::kCommandKeyword, keyword) != 0 || bytes[keyword] != ',') {
    return Fail(error, "wrong keyword");
  }
  const char slot = bytes[keyword + 1];
  if (slot < '0' || slot > '9' || bytes[keyword + 2] != ',') return Fail(error, "bad slot");
  const char* hex = bytes + protocol::kPrefixLength;
  const size_t digits = size - 1 - protocol::kPrefixLength;
  if (digits % 2 != 0) return Fail(error, "odd number of digits");
  std::string decoded;
  // The library only ever writes upper case.
  if (!protocol::DecodeHex(std::string_view(hex, digits), &decoded,
                           protocol::HexCase::kUpperOnly)) {
    return Fail(error, "not an upper-case hex digit");
  }
  out->slot = slot - '0';
  out->requestCode = static_cast<uint8_t>(decoded[0]);
  out->requestType = static_cast<uint8_t>(decoded[1]);
  out->payload = decoded.substr(2);
  return true;
}

}  // namespace rsu
