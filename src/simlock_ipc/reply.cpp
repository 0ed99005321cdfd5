#include "common/log_tags.h"
#define LOG_TAG RSU_TAG_SIMLOCK

#include <log/log.h>
#include <stdlib.h>
#include <string.h>

#include <array>

#include "simlock_ipc/reply.h"

namespace rsu {
namespace {

constexpr uint8_t kNotHex = 0xFF;

constexpr std::array<uint8_t, 256> MakeHexTable() {
  std::array<uint8_t, 256> table{};
  for (auto& v : table) v = kNotHex;
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<uint8_t>(c - 0x30);
  for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<uint8_t>(c - 0x37);
  for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<uint8_t>(c - 0x57);
  return table;
}
constexpr std::array<uint8_t, 256> kHexValue = MakeHexTable();

inline uint8_t HexValue(char c) { return kHexValue[static_cast<uint8_t>(c)]; }

}  // namespace

uint8_t toByte(char c) {
  const uint8_t value = HexValue(c);
  if (value != kNotHex) return value;
  ALOGE("toByte Error: %c", c);
  return 0;
}

bool checkByte(const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    if (HexValue(*p) == kNotHex) {
      // Error priority even for "(null)": any non-hex reply is reported here.
      ALOGE("checkByte Error: %c", *p);
      return false;
    }
  }
  return true;
}

int hexStringToByteArray(const char* text, uint8_t* out, uint32_t buffer_len,
                         int32_t* recv_length) {
  const size_t digits = strlen(text);
  ALOGI("hexStringToByteArray: hexString=%d, destLength=%d", static_cast<int>(digits),
        static_cast<int>(buffer_len));
  const uint32_t needed = static_cast<uint32_t>(digits >> 1);
  if (needed > buffer_len) {
    ALOGE("hexStringToByteArray: buffer size is too small");
    if (buffer_len >= 4) {
      out[0] = static_cast<uint8_t>(needed);
      out[1] = static_cast<uint8_t>(needed >> 8);
      out[2] = static_cast<uint8_t>(needed >> 16);
      out[3] = static_cast<uint8_t>(needed >> 24);
      ALOGD("hexStringToByteArray: need data length: %02X %02X %02X %02X", out[0], out[1], out[2],
            out[3]);
    }
    *recv_length = -1;
    return -4;
  }
  // checkByte has passed every character, so toByte's error line is never written here.
  for (uint32_t k = 0; k < needed; ++k) {
    out[k] = static_cast<uint8_t>((toByte(text[2 * k]) << 4) | toByte(text[2 * k + 1]));
  }
  *recv_length = static_cast<int32_t>(needed);
  return 0;
}

int parse_response(char* text) {
  int ret = static_cast<int>(strlen(text));
  if (strcmp(text, kNullReply) == 0) {
    ret = 0;
  } else {
    char* position = nullptr;
    const char* first = strtok_r(text, ":", &position);
    if (first != nullptr && strcmp(first, kErrorWord) == 0) {
      const char* second = strtok_r(nullptr, ":", &position);
      const int code = second != nullptr ? atoi(second) : 0;
      if (second != nullptr && code == kModemError3000) {
        ret = -3;
      } else if (second != nullptr && code == kModemError3001) {
        ret = 1;
      } else {
        ret = -5;
      }
    }
  }
  ALOGI("[parse_response]: %d", ret);
  return ret;
}

int DecodeReply(char* body, uint8_t* out, uint32_t buffer_len, int32_t* recv_length) {
  *recv_length = 0;
  if (body[0] != '\0' && checkByte(body)) {
    return hexStringToByteArray(body, out, buffer_len, recv_length);
  }
  return parse_response(body);
}

}  // namespace rsu
