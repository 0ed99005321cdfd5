#include "simlock_ipc/reply.h"

#include <log/log.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "protocol/hex.h"
#include "protocol/limits.h"
#include "protocol/log_lines.h"
#include "protocol/results.h"
#include "rsu_simlock/rsu_simlock.h"
#include "rsu_simlock/rsu_simlock_cause.h"

namespace rsu {
namespace {

constexpr uint8_t kNotHex = 0xFF;

constexpr std::array<uint8_t, 256> MakeHexTable() {
  std::array<uint8_t, 256> table{};
  for (size_t c = 0; c < table.size(); ++c) {
    const int value = protocol::HexDigitValue(static_cast<char>(c));
    table[c] = value >= 0 ? static_cast<uint8_t>(value) : kNotHex;
  }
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
  RSU_LOG(RSU_LINE_TO_BYTE_ERROR, c);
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
  RSU_LOG(RSU_LINE_CHECK_BYTE_ERROR, text[i]);
  return false;
}

// `checked`: CheckDigits has passed every character, so no block needs looking at again.
Decoded DecodeDigits(const char* text, size_t digits, uint8_t* out, uint32_t buffer_len,
                     int32_t* recv_length, bool checked) {
  RSU_LOG(RSU_LINE_HEX_DECODE, static_cast<int>(digits), static_cast<int>(buffer_len));
  const uint32_t needed = static_cast<uint32_t>(digits >> 1);
  if (needed > buffer_len) {
    RSU_LOG(RSU_LINE_HEX_TOO_SMALL);
    if (buffer_len >= protocol::kNeededCountBytes) {
      out[0] = static_cast<uint8_t>(needed);
      out[1] = static_cast<uint8_t>(needed >> 8);
      out[2] = static_cast<uint8_t>(needed >> 16);
      out[3] = static_cast<uint8_t>(needed >> 24);
      RSU_LOG(RSU_LINE_HEX_NEEDED, out[0], out[1], out[2], out[3]);
    }
    *recv_length = -1;
    return {MODEM_STATUS_BUFFER_ERROR, RSU_CAUSE_BUFFER_TOO_SMALL, -1,
            static_cast<int>(std::min<uint32_t>(needed, INT32_MAX))};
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
  return {0, RSU_CAUSE_DATA, -1, -1};
}

}  // namespace

bool checkByte(const char* text) { return CheckDigits(text, strlen(text)); }

int hexStringToByteArray(const char* text, uint8_t* out, uint32_t buffer_len,
                         int32_t* recv_length) {
  return DecodeDigits(text, strlen(text), out, buffer_len, recv_length, /*checked=*/false).ret;
}

namespace {

// True when atoi finds a number at the start of the text: blanks, a sign, then a digit. "ERROR:x"
// and "ERROR:" carry no code, though atoi reads 0 from them.
bool StartsWithNumber(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  if (*text == '+' || *text == '-') ++text;
  return *text >= '0' && *text <= '9';
}

// parse_response with what it found.
Decoded ParseText(char* text) {
  int ret = static_cast<int>(strlen(text));
  int kind = ret == 0 ? RSU_CAUSE_EMPTY_REPLY : RSU_CAUSE_TEXT_REPLY;
  int modemCode = -1;
  if (strcmp(text, protocol::kNullReply) == 0) {
    ret = 0;
    kind = RSU_CAUSE_NULL_REPLY;
  } else {
    char* position = nullptr;
    const char* first = strtok_r(text, ":", &position);
    if (first != nullptr && strcmp(first, protocol::kErrorWord) == 0) {
      const char* second = strtok_r(nullptr, ":", &position);
      // The code is read as atoi reads it ("3000abc" is 3000, "x" is 0): that is the rule.
      const int code = second != nullptr ? atoi(second) : 0;  // NOLINT(cert-err34-c)
      const bool hasCode = second != nullptr && StartsWithNumber(second);
      if (hasCode) modemCode = code;
      if (second != nullptr && code == protocol::kModemError3000) {
        ret = MODEM_STATUS_MODEM_ERROR_3000;
        kind = RSU_CAUSE_MODEM_ERROR_3000;
      } else if (second != nullptr && code == protocol::kModemError3001) {
        ret = MODEM_STATUS_MODEM_ERROR_3001;
        kind = RSU_CAUSE_MODEM_ERROR_3001;
      } else {
        ret = MODEM_STATUS_MODEM_ERROR;
        kind = hasCode ? RSU_CAUSE_MODEM_ERROR_CODE : RSU_CAUSE_MODEM_ERROR_NO_CODE;
      }
    }
  }
  RSU_LOG(RSU_LINE_PARSE_RESPONSE, ret);
  return {ret, kind, modemCode, -1};
}

}  // namespace

int parse_response(char* text) { return ParseText(text).ret; }

Decoded DecodeReply(char* body, uint8_t* out, uint32_t buffer_len, int32_t* recv_length) {
  *recv_length = 0;
  const size_t length = strlen(body);
  if (length != 0 && CheckDigits(body, length)) {
    return DecodeDigits(body, length, out, buffer_len, recv_length, /*checked=*/true);
  }
  return ParseText(body);
}

}  // namespace rsu
