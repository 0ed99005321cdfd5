// The SIMMELOCK_COMMON command string and its request frame, as plain functions over bytes. The
// frame's layout and numbers are the catalogue's (protocol/limits.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "protocol/limits.h"

namespace rsu {

// True when neither value is above 255. Negative values pass: they are sent as their low 8 bits.
inline bool HeaderValuesInRange(int reqCode, int reqType) {
  return reqCode <= protocol::kMaxHeaderValue && reqType <= protocol::kMaxHeaderValue;
}

inline bool SlotInRange(int slotId) {
  return slotId >= protocol::kMinSlot && slotId <= protocol::kMaxSlot;
}

// The number of payload bytes sent: dataSize when data is non-null and dataSize is 1 or more.
inline int64_t PayloadBytes(const void* data, int dataSize) {
  return (data != nullptr && dataSize > 0) ? dataSize : 0;
}

// L, including the terminating zero byte, for a slot in range. Never wraps.
inline int64_t CommandLength(int64_t payloadBytes) {
  return protocol::CommandLengthFor(payloadBytes);
}

// Writes the whole command string (exactly CommandLength(payloadBytes) bytes, ending in '\0')
// into `out`. The slot must be in range; the header values are taken by their low 8 bits.
void BuildCommand(int slotId, int reqCode, int reqType, const uint8_t* payload,
                  int64_t payloadBytes, char* out);

}  // namespace rsu
