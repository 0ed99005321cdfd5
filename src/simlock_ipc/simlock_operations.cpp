#include "common/log_tags.h"
#define LOG_TAG RSU_TAG_SIMLOCK

#include <log/log.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <new>

#include "ril_client_adaptor/command.h"
#include "rsu_simlock/rsu_simlock.h"
#include "simlock_ipc/exchange.h"

namespace {

constexpr int kResetScratchSize = 15;

// The caller's buffer must exist, and its lengths must be possible: a negative length would reach
// the decoder as a huge unsigned size, and a payload longer than the buffer would be read past it.
bool rsu_op_buff(const unsigned char* buff, int buffer_len, int payload_len) {
  if (buff == nullptr) {
    ALOGE("rsu_op_buff: buff is NULL");
    return false;
  }
  if (buffer_len < 0 || payload_len < 0 || payload_len > buffer_len) {
    ALOGE("rsu_op_buff: invalid length, buffer_len=%d, payload_len=%d", buffer_len, payload_len);
    return false;
  }
  return true;
}

// How a get operation's exit line shows the buffer: the label before its first four bytes, or
// nullptr to show none (the shared key).
struct GetOperation {
  const char* name;
  int type;
  const char* label;
};

constexpr GetOperation kGetSharedKey = {"rsu_get_shared_key", rsu::kTypeGetSharedKey, nullptr};
constexpr GetOperation kGetSimlockVersion = {"rsu_get_simlock_version", rsu::kTypeGetSimlockVersion,
                                             "key_buffer"};
constexpr GetOperation kGetModemStatus = {"rsu_get_modem_status", rsu::kTypeGetModemStatus,
                                          "status_buffer"};
constexpr GetOperation kGetModemConfig = {"rsu_get_modem_config", rsu::kTypeGetModemConfig,
                                          "status_buffer"};
constexpr GetOperation kGetApiVersion = {"rsu_get_api_version", rsu::kTypeGetApiVersion,
                                         "status_buffer"};
constexpr GetOperation kGetSimSlots = {"rsu_get_sim_slots", rsu::kTypeGetSimSlots, "status_buffer"};

int RunGet(const GetOperation& op, int request_code, unsigned char* buff, int buffer_len) {
  ALOGD("%s: %d, %d, %d", op.name, 0, request_code, buffer_len);
  int ret = MODEM_STATUS_BUFFER_ERROR;
  if (rsu_op_buff(buff, buffer_len, 0)) {
    ret = rsu::executeRequest(request_code, op.type, buff, 0, buff, buffer_len);
  }
  if (op.label != nullptr && buff != nullptr && buffer_len >= 4) {
    ALOGD("%s: ret=%d, [%s]%02X%02X%02X%02X", op.name, ret, op.label, buff[0], buff[1], buff[2],
          buff[3]);
  } else {
    ALOGD("%s: ret=%d", op.name, ret);
  }
  return ret;
}

}  // namespace

extern "C" int rsu_get_shared_key(int request_code, unsigned char* buff, int buffer_len) {
  return RunGet(kGetSharedKey, request_code, buff, buffer_len);
}

extern "C" int rsu_update_simlock_settings(int request_code, unsigned char* buff, int payload_len,
                                           int buffer_len) {
  ALOGD("rsu_update_simlock_settings: %d, %d, %d", 0, request_code, payload_len);
  int ret = MODEM_STATUS_BUFFER_ERROR;
  if (rsu_op_buff(buff, buffer_len, payload_len)) {
    // The payload is read whole while the command is sent, before the reply overwrites it.
    ret = rsu::executeRequest(request_code, rsu::kTypeUpdateSimlockSettings, buff, payload_len,
                              buff, buffer_len);
  }
  ALOGD("rsu_update_simlock_settings: ret=%d", ret);
  return ret;
}

extern "C" int rsu_get_simlock_version(int request_code, unsigned char* buff, int buffer_len) {
  return RunGet(kGetSimlockVersion, request_code, buff, buffer_len);
}

extern "C" int rsu_reset_simlock_settings(int request_code) {
  ALOGD("rsu_reset_simlock_settings: %d, %d", 0, request_code);
  int ret = MODEM_STATUS_FAILED;
  // The reply is decoded here and dropped: the reset has no caller buffer.
  std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[kResetScratchSize]);
  if (scratch) {
    memset(scratch.get(), 0, kResetScratchSize);
    ret = rsu::executeRequest(request_code, rsu::kTypeResetSimlockSettings, nullptr, 0,
                              scratch.get(), kResetScratchSize);
  }
  ALOGD("rsu_reset_simlock_settings: ret=%d", ret);
  return ret;
}

extern "C" int rsu_get_modem_status(int request_code, unsigned char* buff, int buffer_len) {
  return RunGet(kGetModemStatus, request_code, buff, buffer_len);
}

extern "C" int rsu_get_modem_config(int request_code, unsigned char* buff, int buffer_len) {
  return RunGet(kGetModemConfig, request_code, buff, buffer_len);
}

extern "C" int rsu_get_api_version(int request_code, unsigned char* buff, int buffer_len) {
  return RunGet(kGetApiVersion, request_code, buff, buffer_len);
}

extern "C" int rsu_get_sim_slots(int request_code, unsigned char* buff, int buffer_len) {
  return RunGet(kGetSimSlots, request_code, buff, buffer_len);
}
