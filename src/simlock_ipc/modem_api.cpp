#include "common/log_tags.h"
#define LOG_TAG RSU_TAG_DISPATCH

#include <log/log.h>

#include "rsu_simlock/rsu_simlock.h"

extern "C" int ModemAPI_Send_request(int request_ID, unsigned char* buff, int buffer_len,
                                     int payload_len) {
  constexpr int code = MODEM_REQUEST_CODE_DEFAULT;
  switch (request_ID) {
    case MODEM_REQUEST_GET_SHARED_KEY:
      ALOGD("MODEM_REQUEST_GET_SHARED_KEY: buffer_length:%d", buffer_len);
      return rsu_get_shared_key(code, buff, buffer_len);
    case MODEM_REQUEST_UPDATE_SIMLOCK_SETTINGS:
      ALOGD("MODEM_REQUEST_UPDATE_SIMLOCK_SETTINGS: buffer_len:%d, payload_len:%d", buffer_len,
            payload_len);
      // The update takes the payload length before the buffer length.
      return rsu_update_simlock_settings(code, buff, payload_len, buffer_len);
    case MODEM_REQUEST_GET_SIMLOCK_VERSION:
      ALOGD("MODEM_REQUEST_GET_SIMLOCK_VERSION: buffer_len:%d", buffer_len);
      return rsu_get_simlock_version(code, buff, buffer_len);
    case MODEM_REQUEST_RESET_SIMLOCK_SETTINGS:
      ALOGD("MODEM_REQUEST_RESET_SIMLOCK_SETTINGS: buffer_len:%d", buffer_len);
      return rsu_reset_simlock_settings(code);
    case MODEM_REQUEST_GET_MODEM_STATUS:
      ALOGD("MODEM_REQUEST_GET_MODEM_STATUS: buffer_len:%d", buffer_len);
      return rsu_get_modem_status(code, buff, buffer_len);
    case MODEM_REQUEST_GET_MODEM_CONFIG:
      ALOGD("MODEM_REQUEST_GET_MODEM_CONFIG: buffer_len:%d, payload_len:%d", buffer_len,
            payload_len);
      return rsu_get_modem_config(code, buff, buffer_len);
    case MODEM_REQUEST_GET_API_VERSION:
      ALOGD("MODEM_REQUEST_GET_API_VERSION: buffer_len:%d, payload_len:%d", buffer_len,
            payload_len);
      return rsu_get_api_version(code, buff, buffer_len);
    default:
      ALOGW("MODEM_STATUS_UNSUPPORTED_COMMAND: request_ID:%d", request_ID);
      return MODEM_STATUS_UNSUPPORTED_COMMAND;
  }
}
