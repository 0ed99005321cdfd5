// The SIMMELOCK_COMMON command string and its request frame, as plain functions over bytes.
//
// Frame: int32 arg count (always 1), int32 command length L, then L bytes of command string:
//   "SIMMELOCK_COMMON,<slot>," <code:2 hex> <type:2 hex> <payload: 2 hex per byte> '\0'
// Both integers in native (little-endian) byte order; hex digits upper case.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace rsu {

inline constexpr char kCommandKeyword[] = "SIMMELOCK_COMMON";
inline constexpr int32_t kArgCount = 1;
// "SIMMELOCK_COMMON," + one slot digit + ",": only slots 0 to 9 fit the prefix buffer.
inline constexpr size_t kPrefixLength = sizeof(kCommandKeyword) - 1 + 3;
inline constexpr int kMaxSlot = 9;
inline constexpr int kMaxHeaderValue = 255;
// Commands of this many bytes or more are refused: 768 bytes carry 372 payload bytes.
inline constexpr int64_t kCommandLengthLimit = 769;
inline constexpr int kMaxPayloadBytes = 372;

// Request types, one per SIM lock operation.
enum RequestType : int {
  kTypeGetSharedKey = 1,
  kTypeUpdateSimlockSettings = 2,
  kTypeGetSimlockVersion = 3,
  kTypeResetSimlockSettings = 4,
  kTypeGetModemStatus = 5,
  kTypeGetModemConfig = 6,
  kTypeGetApiVersion = 7,
  kTypeGetSimSlots = 8,
};
inline constexpr int kFirstRequestType = kTypeGetSharedKey;
inline constexpr int kLastRequestType = kTypeGetSimSlots;

// True when neither value is above 255. Negative values pass: they are sent as their low 8 bits.
inline bool HeaderValuesInRange(int reqCode, int reqType) {
  return reqCode <= kMaxHeaderValue && reqType <= kMaxHeaderValue;
}

inline bool SlotInRange(int slotId) { return slotId >= 0 && slotId <= kMaxSlot; }

// The number of payload bytes sent: dataSize when data is non-null and dataSize is 1 or more.
inline int64_t PayloadBytes(const void* data, int dataSize) {
  return (data != nullptr && dataSize > 0) ? dataSize : 0;
}

// L, including the terminating zero byte, for a slot in range. Never wraps.
inline int64_t CommandLength(int64_t payloadBytes) {
  return static_cast<int64_t>(kPrefixLength) + 4 + 2 * payloadBytes + 1;
}

// Writes the whole command string (exactly CommandLength(payloadBytes) bytes, ending in '\0')
// into `out`. The slot must be in range; the header values are taken by their low 8 bits.
void BuildCommand(int slotId, int reqCode, int reqType, const uint8_t* payload,
                  int64_t payloadBytes, char* out);

// Two upper-case hex digits for each byte.
inline constexpr char kHexDigits[] = "0123456789ABCDEF";
inline char* AppendHexByte(uint8_t byte, char* out) {
  out[0] = kHexDigits[byte >> 4];
  out[1] = kHexDigits[byte & 0x0F];
  return out + 2;
}

}  // namespace rsu
