#include <log/log.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <new>

#include "common/call_state.h"
#include "protocol/limits.h"
#include "protocol/log_lines.h"
#include "protocol/operations.h"
#include "rsu_simlock/rsu_simlock.h"
#include "rsu_simlock/rsu_simlock_cause.h"
#include "simlock_ipc/exchange.h"

namespace {

using rsu::protocol::kResetScratchSize;

// The caller's buffer must exist, and its lengths must be possible: a negative length would reach
// the decoder as a huge unsigned size, and a payload longer than the buffer would be read past it.
bool rsu_op_buff(const unsigned char* buff, int buffer_len, int payload_len, rsu_cause* cause) {
  if (buff == nullptr) {
    RSU_LOG(RSU_LINE_BUFFER_NULL);
    rsu::SetCause(cause, RSU_CAUSE_NULL_BUFFER, RSU_STEP_CHECK);
    return false;
  }
  if (buffer_len < 0 || payload_len < 0 || payload_len > buffer_len) {
    RSU_LOG(RSU_LINE_BUFFER_LENGTH, buffer_len, payload_len);
    rsu::SetCause(cause, RSU_CAUSE_BAD_LENGTH, RSU_STEP_CHECK);
    return false;
  }
  return true;
}

// What an operation's lines show: its function name and, for a get operation, the label before
// the buffer's first four bytes on its exit line (nullptr to show none: the shared key). Taken from
// the catalogue's row at compile time, so only these strings reach the library.
struct OperationLines {
  const char* name;
  int type;
  const char* label;
};

constexpr OperationLines LinesOf(int type) {
  const rsu::protocol::Operation& op = rsu::protocol::OperationOf(type);
  return {op.function, op.type, op.exit_label};
}

constexpr OperationLines kGetSharedKey = LinesOf(rsu::protocol::kTypeGetSharedKey);
constexpr OperationLines kGetSimlockVersion = LinesOf(rsu::protocol::kTypeGetSimlockVersion);
constexpr OperationLines kGetModemStatus = LinesOf(rsu::protocol::kTypeGetModemStatus);
constexpr OperationLines kGetModemConfig = LinesOf(rsu::protocol::kTypeGetModemConfig);
constexpr OperationLines kGetApiVersion = LinesOf(rsu::protocol::kTypeGetApiVersion);
constexpr OperationLines kGetSimSlots = LinesOf(rsu::protocol::kTypeGetSimSlots);

int RunGet(const OperationLines& op, int request_code, unsigned char* buff, int buffer_len) {
  rsu_cause& cause = rsu::BeginCall(op.type).cause;
  RSU_LOG(RSU_LINE_OPERATION_ENTRY, op.name, 0, request_code, buffer_len);
  int ret = MODEM_STATUS_BUFFER_ERROR;
  if (rsu_op_buff(buff, buffer_len, 0, &cause)) {
    ret = rsu::executeRequest(request_code, op.type, buff, 0, buff, buffer_len);
  }
  if (op.label != nullptr && buff != nullptr && buffer_len >= 4) {
    RSU_LOG(RSU_LINE_OPERATION_EXIT_BUFFER, op.name, ret, op.label, buff[0], buff[1], buff[2],
            buff[3]);
  } else {
    RSU_LOG(RSU_LINE_OPERATION_EXIT, op.name, ret);
  }
  cause.result = ret;
  return ret;
}

}  // namespace

extern "C" int rsu_get_shared_key(int request_code, unsigned char* buff, int buffer_len) {
  return RunGet(kGetSharedKey, request_code, buff, buffer_len);
}

extern "C" int rsu_update_simlock_settings(int request_code, unsigned char* buff, int payload_len,
                                           int buffer_len) {
  rsu_cause& cause = rsu::BeginCall(rsu::protocol::kTypeUpdateSimlockSettings).cause;
  RSU_LOG(RSU_LINE_UPDATE_ENTRY, 0, request_code, payload_len);
  int ret = MODEM_STATUS_BUFFER_ERROR;
  if (rsu_op_buff(buff, buffer_len, payload_len, &cause)) {
    // The payload is read whole while the command is sent, before the reply overwrites it.
    ret = rsu::executeRequest(request_code, rsu::protocol::kTypeUpdateSimlockSettings, buff,
                              payload_len, buff, buffer_len);
  }
  RSU_LOG(RSU_LINE_UPDATE_EXIT, ret);
  cause.result = ret;
  return ret;
}

extern "C" int rsu_get_simlock_version(int request_code, unsigned char* buff, int buffer_len) {
  return RunGet(kGetSimlockVersion, request_code, buff, buffer_len);
}

extern "C" int rsu_reset_simlock_settings(int request_code) {
  rsu_cause& cause = rsu::BeginCall(rsu::protocol::kTypeResetSimlockSettings).cause;
  RSU_LOG(RSU_LINE_RESET_ENTRY, 0, request_code);
  int ret = MODEM_STATUS_FAILED;
  // The reply is decoded here and dropped: the reset has no caller buffer.
  std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[kResetScratchSize]);
  if (scratch) {
    memset(scratch.get(), 0, kResetScratchSize);
    ret = rsu::executeRequest(request_code, rsu::protocol::kTypeResetSimlockSettings, nullptr, 0,
                              scratch.get(), kResetScratchSize);
  } else {
    rsu::SetCause(&cause, RSU_CAUSE_NO_MEMORY, RSU_STEP_CHECK);
  }
  RSU_LOG(RSU_LINE_RESET_EXIT, ret);
  cause.result = ret;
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
