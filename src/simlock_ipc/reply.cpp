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

// Replies run to 1 MiB of digits, so the two passes over them (the check, then the decoding) take
// eight characters at a time in one 64-bit word. The character at the lowest address sits in the
// lowest byte.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the word tricks below read bytes in order");
constexpr uint64_t kEachByte = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

inline uint64_t LoadWord(const char* text) {
  uint64_t word;
  memcpy(&word, text, sizeof(word));
  return word;
}

// The high bit of every byte of `low7` (bytes below 0x80) whose value lies in [lo, hi].
constexpr uint64_t BytesInRange(uint64_t low7, uint8_t lo, uint8_t hi) {
  return (low7 + (0x80 - lo) * kEachByte) & ~(low7 + (0x7F - hi) * kEachByte) & kHighBits;
}

// Nonzero when any of the eight characters is not a hex digit of either case.
constexpr uint64_t NotAllHex(uint64_t word) {
  const uint64_t low7 = word & ~kHighBits;
  const uint64_t hex =
      BytesInRange(low7, '0', '9') | BytesInRange(low7 | 0x20 * kEachByte, 'a', 'f');
  return (~hex | word) & kHighBits;
}

// Eight hex digits (every one valid) as four bytes, the first digit of each pair the high half.
inline uint32_t DecodeWord(uint64_t word) {
  // '0'-'9' keep their low four bits; 'A'-'F' and 'a'-'f' (bit 6 set) add 9 to theirs.
  const uint64_t nibbles = (word & 0x0F * kEachByte) + 9 * ((word >> 6) & kEachByte);
  uint64_t bytes = ((nibbles << 4) | (nibbles >> 8)) & 0x00FF00FF00FF00FFull;
  bytes = (bytes | (bytes >> 8)) & 0x0000FFFF0000FFFFull;
  return static_cast<uint32_t>(bytes | (bytes >> 16));
}

}  // namespace

uint8_t toByte(char c) {
  const uint8_t value = HexValue(c);
  if (value != kNotHex) return value;
  ALOGE("toByte Error: %c", c);
  return 0;
}

bool checkByte(const char* text) {
  const size_t length = strlen(text);
  size_t i = 0;
  // Whole words up to the first that holds an offending character; that one is searched below.
  while (i + sizeof(uint64_t) <= length && NotAllHex(LoadWord(text + i)) == 0) {
    i += sizeof(uint64_t);
  }
  for (; i < length; ++i) {
    if (HexValue(text[i]) == kNotHex) {
      // Error priority even for "(null)": any non-hex reply is reported here.
      ALOGE("checkByte Error: %c", text[i]);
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
  // After checkByte every word decodes whole; a text that skipped it reaches toByte, one pair at a
  // time, from the first word with a character that is not a hex digit.
  uint32_t k = 0;
  for (; k + 4 <= needed; k += 4) {
    const uint64_t word = LoadWord(text + 2 * k);
    if (NotAllHex(word) != 0) break;
    const uint32_t bytes = DecodeWord(word);
    memcpy(out + k, &bytes, sizeof(bytes));
  }
  for (; k < needed; ++k) {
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
