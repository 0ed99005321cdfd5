#include <log/log.h>

#include <iterator>

#include "common/call_state.h"
#include "protocol/calls.h"
#include "protocol/log_lines.h"
#include "protocol/operations.h"
#include "rsu_simlock/rsu_simlock.h"
#include "rsu_simlock/rsu_simlock_cause.h"

namespace {

// The dispatcher's line of each request ID, which it writes before it runs the operation (the
// line's own numbers: the buffer length, and for some the payload length).
struct DispatchRow {
  int request_id;
  void (*log)(int buffer_len, int payload_len);
};

constexpr DispatchRow kDispatchRows[] = {
    {MODEM_REQUEST_GET_SHARED_KEY,
     [](int buffer_len, int) { RSU_LOG(RSU_LINE_DISPATCH_GET_SHARED_KEY, buffer_len); }},
    {MODEM_REQUEST_UPDATE_SIMLOCK_SETTINGS,
     [](int buffer_len, int payload_len) {
       RSU_LOG(RSU_LINE_DISPATCH_UPDATE_SIMLOCK_SETTINGS, buffer_len, payload_len);
     }},
    {MODEM_REQUEST_GET_SIMLOCK_VERSION,
     [](int buffer_len, int) { RSU_LOG(RSU_LINE_DISPATCH_GET_SIMLOCK_VERSION, buffer_len); }},
    {MODEM_REQUEST_RESET_SIMLOCK_SETTINGS,
     [](int buffer_len, int) { RSU_LOG(RSU_LINE_DISPATCH_RESET_SIMLOCK_SETTINGS, buffer_len); }},
    {MODEM_REQUEST_GET_MODEM_STATUS,
     [](int buffer_len, int) { RSU_LOG(RSU_LINE_DISPATCH_GET_MODEM_STATUS, buffer_len); }},
    {MODEM_REQUEST_GET_MODEM_CONFIG,
     [](int buffer_len, int payload_len) {
       RSU_LOG(RSU_LINE_DISPATCH_GET_MODEM_CONFIG, buffer_len, payload_len);
     }},
    {MODEM_REQUEST_GET_API_VERSION,
     [](int buffer_len, int payload_len) {
       RSU_LOG(RSU_LINE_DISPATCH_GET_API_VERSION, buffer_len, payload_len);
     }},
};

// One row for each operation with a request ID, in the operations' order, and the ID's call in
// calls.h: the operations' table is the dispatcher's mapping (read here at compile time only).
constexpr bool RowsAreTheOperations() {
  size_t row = 0;
  for (const rsu::protocol::Operation& op : rsu::protocol::kOperations) {
    if (op.request_id == 0) continue;
    if (row == std::size(kDispatchRows) || kDispatchRows[row].request_id != op.request_id) {
      return false;
    }
    if (rsu::protocol::CallOf(op.request_id) != rsu::protocol::CallOf(op.type)) return false;
    ++row;
  }
  return row == std::size(kDispatchRows);
}
static_assert(RowsAreTheOperations(), "one dispatcher row per request ID, as kOperations");

}  // namespace

extern "C" int ModemAPI_Send_request(int request_ID, unsigned char* buff, int buffer_len,
                                     int payload_len) {
  for (const DispatchRow& row : kDispatchRows) {
    if (row.request_id != request_ID) continue;
    row.log(buffer_len, payload_len);
    // The request ID of an operation is its request type (operations.h).
    return rsu::protocol::CallOperation(request_ID, MODEM_REQUEST_CODE_DEFAULT, buff, buffer_len,
                                        payload_len);
  }
  // The operations record their own cause; this is the one the dispatcher ends with itself.
  rsu_cause& cause = rsu::BeginCall(0).cause;
  RSU_LOG(RSU_LINE_DISPATCH_UNSUPPORTED, request_ID);
  rsu::SetCause(&cause, RSU_CAUSE_UNSUPPORTED_REQUEST, RSU_STEP_DISPATCH);
  cause.result = MODEM_STATUS_UNSUPPORTED_COMMAND;
  return MODEM_STATUS_UNSUPPORTED_COMMAND;
}
