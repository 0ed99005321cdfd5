// How each operation is called: one row per request type, each the library function of that
// operation in one shape, (request code, buffer, buffer length, payload length), so a caller that
// holds an operation's row (a tool, the JNI natives, a benchmark) calls it without a switch of its
// own. The payload length is read by the update alone, and the buffer by every operation but the
// reset (which has none); the dispatcher is in the same shape, with the request ID in front.
//
// Unlike the rest of the catalogue this names the library's functions: whoever includes it links
// librsu_simlock, or is the library (whose dispatcher, ModemAPI_Send_request, runs the operation
// of a request ID through these rows).
#pragma once

#include <stddef.h>

#include "protocol/operations.h"
#include "rsu_simlock/rsu_simlock.h"

namespace rsu::protocol {

using OperationCall = int (*)(int request_code, unsigned char* buff, int buffer_len,
                              int payload_len);

namespace calls {

inline int GetSharedKey(int code, unsigned char* buff, int buffer_len, int) {
  return rsu_get_shared_key(code, buff, buffer_len);
}
// The update takes the payload length before the buffer length.
inline int UpdateSimlockSettings(int code, unsigned char* buff, int buffer_len, int payload_len) {
  return rsu_update_simlock_settings(code, buff, payload_len, buffer_len);
}
inline int GetSimlockVersion(int code, unsigned char* buff, int buffer_len, int) {
  return rsu_get_simlock_version(code, buff, buffer_len);
}
inline int ResetSimlockSettings(int code, unsigned char*, int, int) {
  return rsu_reset_simlock_settings(code);
}
inline int GetModemStatus(int code, unsigned char* buff, int buffer_len, int) {
  return rsu_get_modem_status(code, buff, buffer_len);
}
inline int GetModemConfig(int code, unsigned char* buff, int buffer_len, int) {
  return rsu_get_modem_config(code, buff, buffer_len);
}
inline int GetApiVersion(int code, unsigned char* buff, int buffer_len, int) {
  return rsu_get_api_version(code, buff, buffer_len);
}
inline int GetSimSlots(int code, unsigned char* buff, int buffer_len, int) {
  return rsu_get_sim_slots(code, buff, buffer_len);
}

}  // namespace calls

struct OperationCallRow {
  int type;
  OperationCall call;
};

// In request-type order, as kOperations.
inline constexpr OperationCallRow kOperationCalls[] = {
    {kTypeGetSharedKey, calls::GetSharedKey},
    {kTypeUpdateSimlockSettings, calls::UpdateSimlockSettings},
    {kTypeGetSimlockVersion, calls::GetSimlockVersion},
    {kTypeResetSimlockSettings, calls::ResetSimlockSettings},
    {kTypeGetModemStatus, calls::GetModemStatus},
    {kTypeGetModemConfig, calls::GetModemConfig},
    {kTypeGetApiVersion, calls::GetApiVersion},
    {kTypeGetSimSlots, calls::GetSimSlots},
};

constexpr bool CallsFollowTheOperations() {
  if (sizeof(kOperationCalls) / sizeof(kOperationCalls[0]) !=
      sizeof(kOperations) / sizeof(kOperations[0])) {
    return false;
  }
  for (size_t i = 0; i < sizeof(kOperationCalls) / sizeof(kOperationCalls[0]); ++i) {
    if (kOperationCalls[i].type != kOperations[i].type) return false;
  }
  return true;
}
static_assert(CallsFollowTheOperations(), "one call per operation, in request-type order");

// The call of a request type (1 to 8), or nullptr for any other number.
constexpr OperationCall CallOf(int type) {
  for (const OperationCallRow& row : kOperationCalls) {
    if (row.type == type) return row.call;
  }
  return nullptr;
}

// Runs the operation of `type` with (request code, buffer, buffer length, payload length);
// MODEM_STATUS_FAILED for a type that names none, without calling the library.
inline int CallOperation(int type, int code, unsigned char* buff, int buffer_len,
                         int payload_len) {
  const OperationCall call = CallOf(type);
  return call != nullptr ? call(code, buff, buffer_len, payload_len) : MODEM_STATUS_FAILED;
}

// The dispatcher in the same shape.
inline int CallDispatcher(int request_id, unsigned char* buff, int buffer_len, int payload_len) {
  return ModemAPI_Send_request(request_id, buff, buffer_len, payload_len);
}

}  // namespace rsu::protocol
