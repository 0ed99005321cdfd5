#include <log/log.h>

#include "common/call_state.h"
#include "protocol/log_lines.h"
#include "rsu_simlock/rsu_simlock.h"
#include "rsu_simlock/rsu_simlock_cause.h"

extern "C" int ModemAPI_Send_request(int request_ID, unsigned char* buff, int buffer_len,
                                     int payload_len) {
  constexpr int code = MODEM_REQUEST_CODE_DEFAULT;
  switch (request_ID) {
    case MODEM_REQUEST_GET_SHARED_KEY:
      RSU_LOG(RSU_LINE_DISPATCH_GET_SHARED_KEY, buffer_len);
      return rsu_get_shared_key(code, buff, buffer_len);
    case MODEM_REQUEST_UPDATE_SIMLOCK_SETTINGS:
      RSU_LOG(RSU_LINE_DISPATCH_UPDATE_SIMLOCK_SETTINGS, buffer_len, payload_len);
      // The update takes the payload length before the buffer length.
      return rsu_update_simlock_settings(code, buff, payload_len, buffer_len);
    case MODEM_REQUEST_GET_SIMLOCK_VERSION:
      RSU_LOG(RSU_LINE_DISPATCH_GET_SIMLOCK_VERSION, buffer_len);
      return rsu_get_simlock_version(code, buff, buffer_len);
    case MODEM_REQUEST_RESET_SIMLOCK_SETTINGS:
      RSU_LOG(RSU_LINE_DISPATCH_RESET_SIMLOCK_SETTINGS, buffer_len);
      return rsu_reset_simlock_settings(code);
    case MODEM_REQUEST_GET_MODEM_STATUS:
      RSU_LOG(RSU_LINE_DISPATCH_GET_MODEM_STATUS, buffer_len);
      return rsu_get_modem_status(code, buff, buffer_len);
    case MODEM_REQUEST_GET_MODEM_CONFIG:
      RSU_LOG(RSU_LINE_DISPATCH_GET_MODEM_CONFIG, buffer_len, payload_len);
      return rsu_get_modem_config(code, buff, buffer_len);
    case MODEM_REQUEST_GET_API_VERSION:
      RSU_LOG(RSU_LINE_DISPATCH_GET_API_VERSION, buffer_len, payload_len);
      return rsu_get_api_version(code, buff, buffer_len);
    default: {
      // The operations record their own cause; this is the one the dispatcher ends with itself.
      rsu_cause& cause = rsu::BeginCall(0).cause;
      RSU_LOG(RSU_LINE_DISPATCH_UNSUPPORTED, request_ID);
      rsu::SetCause(&cause, RSU_CAUSE_UNSUPPORTED_REQUEST, RSU_STEP_DISPATCH);
      cause.result = MODEM_STATUS_UNSUPPORTED_COMMAND;
      return MODEM_STATUS_UNSUPPORTED_COMMAND;
    }
  }
}
