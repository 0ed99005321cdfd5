// The numbers of the protocol and of the exchange, each stated once, with the arithmetic that
// ties them together checked at compile time. Those the installed header states too are tied to it
// in operations.h; this file includes nothing of the library, so the peer module can read it.
//
// Command frame: int32 arg count (always 1), int32 command length L, then L bytes of command:
//   "SIMMELOCK_COMMON,<slot>," <code:2 hex> <type:2 hex> <payload: 2 hex per byte> '\0'
// Reply frame: int32 body length, then that many bytes of text. Integers in native byte order.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace rsu::protocol {

inline constexpr char kCommandKeyword[] = "SIMMELOCK_COMMON";
inline constexpr int32_t kArgCount = 1;

// The RIL daemon's OEM socket, in Android's reserved namespace.
inline constexpr char kSocketName[] = "rild-oem";
inline constexpr char kSocketPath[] = "/dev/socket/rild-oem";

// Slots 0 to 9: one digit, so the prefix "SIMMELOCK_COMMON,<slot>," has a fixed length.
inline constexpr int kMinSlot = 0;
inline constexpr int kMaxSlot = 9;
inline constexpr size_t kPrefixLength = sizeof(kCommandKeyword) - 1 + 3;

// The request code and type travel as one byte each: values above this are refused, negative
// ones are sent as their low 8 bits.
inline constexpr int kMaxHeaderValue = 255;
// Hex digits of the two header bytes.
inline constexpr size_t kHeaderDigits = 4;

// The longest payload, and the command length from which a command is refused.
inline constexpr int kMaxPayloadBytes = 372;
inline constexpr int64_t kCommandLengthLimit = 769;

// L for a payload of this many bytes: prefix, header digits, two digits a byte, the zero byte.
constexpr int64_t CommandLengthFor(int64_t payloadBytes) {
  return static_cast<int64_t>(kPrefixLength + kHeaderDigits) + 2 * payloadBytes + 1;
}

static_assert(kPrefixLength == 19, "\"SIMMELOCK_COMMON,\" + one slot digit + \",\"");
static_assert(kMaxSlot - kMinSlot + 1 == 10, "one decimal digit per slot");
// The limit is the first length refused: the longest payload's command is sent, one byte more is
// not.
static_assert(CommandLengthFor(kMaxPayloadBytes) + 1 == kCommandLengthLimit,
              "payload limit, prefix and command length limit agree");

// The exchange lock: one try-lock, then up to kLockRetries retries kLockRetryMicros apart
// (about 5 s in all), never a blocking wait.
inline constexpr unsigned kLockRetries = 100;
inline constexpr long kLockRetryMicros = 50000;
inline constexpr double kLockRetryMillis = kLockRetryMicros / 1000.0;
static_assert(kLockRetries * kLockRetryMicros == 5000000, "the header's \"about 5 s\"");

// rsu_reset_simlock_settings decodes its reply into a scratch area of this many bytes.
inline constexpr int kResetScratchSize = 15;

// ModemAPI_Send_request passes this request code to every operation.
inline constexpr int kDefaultRequestCode = 100;
static_assert(kDefaultRequestCode <= kMaxHeaderValue, "the default code is sent");

// A buffer too small for the reply receives the needed count in its first bytes, when it holds
// this many.
inline constexpr int kNeededCountBytes = 4;

// The byte count a reply of `digits` hex digits needs: what a buffer too small receives.
constexpr uint32_t NeededBytes(uint32_t digits) { return digits / 2; }

// The needed count as a buffer too small holds it in its first kNeededCountBytes bytes, least
// significant byte first.
constexpr uint32_t ReadNeededCount(const uint8_t* buffer) {
  return static_cast<uint32_t>(buffer[0]) | static_cast<uint32_t>(buffer[1]) << 8U |
         static_cast<uint32_t>(buffer[2]) << 16U | static_cast<uint32_t>(buffer[3]) << 24U;
}

}  // namespace rsu::protocol
