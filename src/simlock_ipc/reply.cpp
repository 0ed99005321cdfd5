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

// Replies run to 1 MiB of digits, so both passes over them (the check, then the decoding) take
// them in blocks of 32 characters with no branch inside a block: the compiler turns these loops
// into vector code. Short replies and the tail of a long one go one character at a time.
constexpr size_t kBlockDigits = 32;

// 1 when the character is not a hex digit of either case, else 0.
inline uint8_t NotHexDigit(char c) {
  const uint8_t u = static_cast<uint8_t>(c);
  const uint8_t digit = static_cast<uint8_t>(u - '0');
  const uint8_t letter = static_cast<uint8_t>((u | 0x20) - 'a');
  return static_cast<uint8_t>((digit > 9) & (letter > 5));
}

// Nonzero when any of the block's characters is not a hex digit.
inline uint8_t BlockNotAllHex(const char* block) {
  uint8_t bad = 0;
  for (size_t j = 0; j < kBlockDigits; ++j) bad |= NotHexDigit(block[j]);
  return bad;
}

// Eight hex digits (every one valid), loaded as one 64-bit word with the character at the lowest
// address in the lowest byte, as four bytes, the first digit of each pair the high half.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the word tricks below read bytes in order");
constexpr uint64_t kEachByte = 0x0101010101010101ull;

inline uint32_t DecodeWord(const char* digits) {
  uint64_t word;
  memcpy(&word, digits, sizeof(word));
  // '0'-'9' keep their low four bits; 'A'-'F' and 'a'-'f' (bit 6 set) add 9 to theirs.
  const uint64_t nibbles = (word & 0x0F * kEachByte) + 9 * ((word >> 6) & kEachByte);
  uint64_t bytes = ((nibbles << 4) | (nibbles >> 8)) & 0x00FF00FF00FF00FFull;
  bytes = (bytes | (bytes >> 8)) & 0x0000FFFF0000FFFFull;
  return static_cast<uint32_t>(bytes | (bytes >> 16));
}

// Decodes one block of valid digits into kBlockDigits / 2 bytes.
inline void DecodeBlock(const char* block, uint8_t* out) {
  for (size_t j = 0; j < kBlockDigits; j += sizeof(uint64_t)) {
    const uint32_t bytes = DecodeWord(block + j);
    memcpy(out + j / 2, &bytes, sizeof(bytes));
  }
}

}  // namespace

uint8_t toByte(char c) {
  const uint8_t value = HexValue(c);
  if (value != kNotHex) return value;
  ALOGE("toByte Error: %c", c);
  return 0;
}

namespace {

// checkByte and hexStringToByteArray over a text whose length is known: recv_data measures the
// body once for both.
bool CheckDigits(const char* text, size_t length) {
  size_t i = 0;
  // Whole blocks up to the first that holds an offending character; that one is searched below.
  while (i + kBlockDigits <= length && BlockNotAllHex(text + i) == 0) i += kBlockDigits;
  while (i < length && HexValue(text[i]) != kNotHex) ++i;
  if (i == length) return true;
  // Error priority even for "(null)": any non-hex reply is reported here.
  ALOGE("checkByte Error: %c", text[i]);
  return false;
}

// `checked`: CheckDigits has passed every character, so no block needs looking at again.
int DecodeDigits(const char* text, size_t digits, uint8_t* out, uint32_t buffer_len,
                 int32_t* recv_length, bool checked) {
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
  // A text that skipped the check reaches toByte, one pair at a time, from the first block with a
  // character that is not a hex digit.
  uint32_t k = 0;
  constexpr uint32_t kBlockBytes = kBlockDigits / 2;
  for (; k + kBlockBytes <= needed; k += kBlockBytes) {
    const char* block = text + 2 * static_cast<size_t>(k);
    if (!checked && BlockNotAllHex(block) != 0) break;
    DecodeBlock(block, out + k);
  }
  for (; k < needed; ++k) {
    const char* pair = text + 2 * static_cast<size_t>(k);
    out[k] = static_cast<uint8_t>((toByte(pair[0]) << 4) | toByte(pair[1]));
  }
  *recv_length = static_cast<int32_t>(needed);
  return 0;
}

}  // namespace

bool checkByte(const char* text) { return CheckDigits(text, strlen(text)); }

int hexStringToByteArray(const char* text, uint8_t* out, uint32_t buffer_len,
                         int32_t* recv_length) {
  return DecodeDigits(text, strlen(text), out, buffer_len, recv_length, /*checked=*/false);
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
      // The code is read as atoi reads it ("3000abc" is 3000, "x" is 0): that is the rule.
      const int code = second != nullptr ? atoi(second) : 0;  // NOLINT(cert-err34-c)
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
  const size_t length = strlen(body);
  if (length != 0 && CheckDigits(body, length)) {
    return DecodeDigits(body, length, out, buffer_len, recv_length, /*checked=*/true);
  }
  return parse_response(body);
}

}  // namespace rsu
