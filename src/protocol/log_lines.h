// Every line the library writes to the log, stated once: its tag, priority and format.
//
// THE WORDING IS READ BY TOOLS AND MUST NOT CHANGE. `rsu log` finds exchanges, their steps and
// their causes in captures by matching these formats, and captures from devices already in the
// field carry exactly these words: a line reworded here stops being recognised there. Add lines;
// do not edit one.
//
// Each line is a macro, RSU_LINE_<NAME>, that expands to `tag, PRIORITY, "format"`. The library
// writes a line with RSU_LOG(RSU_LINE_<NAME>, args...), which becomes liblog's ALOG with that
// tag and priority and the format as a literal, so the compiler checks the format against the
// arguments as it does for any ALOG call. The tests check that every line the library writes is a
// row of kLogLines, with the row's tag and priority (a line that fits a general row and one of its
// own is the latter's: log_match.h), and that the suite as a whole writes every row.
//
// Steps, in the order an exchange runs them (Step below):
//   dispatch    ModemAPI_Send_request naming the operation it runs, or refusing the ID
//   entry       an operation's first line, with its arguments
//   check       the caller's buffer and lengths refused
//   setup       the adaptor made ready
//   lock        waiting for and taking the exchange lock
//   connect     connecting to rild-oem
//   send        building and sending the command frame
//   receive     reading the reply frame
//   decode      reading the reply text (hex, "(null)", "ERROR:<code>")
//   disconnect  closing the connection
//   unlock      releasing the exchange lock
//   exit        the exchange's result, then the operation's
//   facade      lines of the socket facade used outside any exchange
#pragma once

#include <android/log.h>
#include <stddef.h>

#include <string_view>

// The tags.
#define RSU_TAG_ADAPTOR "[RSU]RIL_C_ADAPTOR"   // socket client: adaptor, facade, command sending
#define RSU_TAG_SIMLOCK "[RSU]SIMLOCK_IPC"     // SIM lock operations, the exchange, the reply
#define RSU_TAG_DISPATCH "[RSU]SIMLOCK11_IPC"  // ModemAPI_Send_request

// Writes one line of the catalogue: RSU_LOG(RSU_LINE_X, args...).
#define RSU_LOG(...) RSU_LOG_WRITE_(__VA_ARGS__)
#define RSU_LOG_WRITE_(tag, priority, ...) ((void)ALOG(LOG_##priority, tag, __VA_ARGS__))

// ModemAPI_Send_request.
#define RSU_LINE_DISPATCH_GET_SHARED_KEY \
  RSU_TAG_DISPATCH, DEBUG, "MODEM_REQUEST_GET_SHARED_KEY: buffer_length:%d"
#define RSU_LINE_DISPATCH_UPDATE_SIMLOCK_SETTINGS \
  RSU_TAG_DISPATCH, DEBUG, "MODEM_REQUEST_UPDATE_SIMLOCK_SETTINGS: buffer_len:%d, payload_len:%d"
#define RSU_LINE_DISPATCH_GET_SIMLOCK_VERSION \
  RSU_TAG_DISPATCH, DEBUG, "MODEM_REQUEST_GET_SIMLOCK_VERSION: buffer_len:%d"
#define RSU_LINE_DISPATCH_RESET_SIMLOCK_SETTINGS \
  RSU_TAG_DISPATCH, DEBUG, "MODEM_REQUEST_RESET_SIMLOCK_SETTINGS: buffer_len:%d"
#define RSU_LINE_DISPATCH_GET_MODEM_STATUS \
  RSU_TAG_DISPATCH, DEBUG, "MODEM_REQUEST_GET_MODEM_STATUS: buffer_len:%d"
#define RSU_LINE_DISPATCH_GET_MODEM_CONFIG \
  RSU_TAG_DISPATCH, DEBUG, "MODEM_REQUEST_GET_MODEM_CONFIG: buffer_len:%d, payload_len:%d"
#define RSU_LINE_DISPATCH_GET_API_VERSION \
  RSU_TAG_DISPATCH, DEBUG, "MODEM_REQUEST_GET_API_VERSION: buffer_len:%d, payload_len:%d"
#define RSU_LINE_DISPATCH_UNSUPPORTED \
  RSU_TAG_DISPATCH, WARN, "MODEM_STATUS_UNSUPPORTED_COMMAND: request_ID:%d"

// The operations. %s is the operation's function name (operations.h); the numbers are the slot
// (always 0), the request code and the buffer length.
#define RSU_LINE_OPERATION_ENTRY RSU_TAG_SIMLOCK, DEBUG, "%s: %d, %d, %d"
#define RSU_LINE_OPERATION_EXIT RSU_TAG_SIMLOCK, DEBUG, "%s: ret=%d"
// With the operation's exit label and the buffer's first four bytes.
#define RSU_LINE_OPERATION_EXIT_BUFFER RSU_TAG_SIMLOCK, DEBUG, "%s: ret=%d, [%s]%02X%02X%02X%02X"
// The update and the reset write their names into their lines' formats; a line of theirs also
// matches the general row above, and a line's row is the one with the fewest conversions. Their
// entries: slot, request code, and the payload length (the update) or nothing (the reset).
#define RSU_LINE_UPDATE_ENTRY RSU_TAG_SIMLOCK, DEBUG, "rsu_update_simlock_settings: %d, %d, %d"
#define RSU_LINE_UPDATE_EXIT RSU_TAG_SIMLOCK, DEBUG, "rsu_update_simlock_settings: ret=%d"
#define RSU_LINE_RESET_ENTRY RSU_TAG_SIMLOCK, DEBUG, "rsu_reset_simlock_settings: %d, %d"
#define RSU_LINE_RESET_EXIT RSU_TAG_SIMLOCK, DEBUG, "rsu_reset_simlock_settings: ret=%d"
#define RSU_LINE_BUFFER_NULL RSU_TAG_SIMLOCK, ERROR, "rsu_op_buff: buff is NULL"
#define RSU_LINE_BUFFER_LENGTH \
  RSU_TAG_SIMLOCK, ERROR, "rsu_op_buff: invalid length, buffer_len=%d, payload_len=%d"

// The exchange.
#define RSU_LINE_SETUP_FAILED RSU_TAG_SIMLOCK, ERROR, "setUp failed!"
#define RSU_LINE_TRY_LOCK RSU_TAG_SIMLOCK, DEBUG, "try lock returns %d"
#define RSU_LINE_LOCK_UNSUCCESSFUL RSU_TAG_SIMLOCK, DEBUG, "s_mutex_operation lock unsuccessful: %d"
#define RSU_LINE_LOCK_FAILED RSU_TAG_SIMLOCK, ERROR, "s_mutex_operation lock failed !!!"
#define RSU_LINE_LOCK_SUCCESSFUL RSU_TAG_SIMLOCK, INFO, "s_mutex_operation lock Successful"
#define RSU_LINE_CONNECT_TARGET_FAILED RSU_TAG_SIMLOCK, ERROR, "connectTarget failed!"
#define RSU_LINE_SEND_REQUEST_FAILED RSU_TAG_SIMLOCK, ERROR, "sendRequest failed !!!"
#define RSU_LINE_UNLOCK RSU_TAG_SIMLOCK, INFO, "s_mutex_operation unlock Successful: %d"
#define RSU_LINE_EXECUTE_RESULT RSU_TAG_SIMLOCK, INFO, "executeRequest: ret: %d"
// The library's own line for a call that its thread's time limit ended (rsu_set_thread_timeout_ms),
// after the lines of the step it ended in: the limit in ms, and that step (causes.h, StepName).
// Error priority: in a capture it is what tells a limit from a lock holder or a failed connect.
#define RSU_LINE_DEADLINE RSU_TAG_SIMLOCK, ERROR, "executeRequest: time limit of %d ms passed at %s"

// Receiving the reply.
#define RSU_LINE_RECV_NULL_BUFFER \
  RSU_TAG_SIMLOCK, ERROR, "[recv_data] buff is null or data length is wrong."
#define RSU_LINE_RECV_LENGTH_ERROR \
  RSU_TAG_SIMLOCK, ERROR, "recv_data: recv data length error, ret=%d, error=%d"
#define RSU_LINE_RECV_LENGTH \
  RSU_TAG_SIMLOCK, INFO, "(recv-1). recv data length: %d, buffer length: %d"
#define RSU_LINE_RECV_ALLOC_FAILED RSU_TAG_SIMLOCK, ERROR, "recv_data: alloc outBuffer failed!"
#define RSU_LINE_RECV_DATA RSU_TAG_SIMLOCK, INFO, "(recv-2). received data: %s"
// The same line with the body withheld: a release build, or the shared key.
#define RSU_LINE_RECV_DATA_REDACTED RSU_TAG_SIMLOCK, INFO, "(recv-2). received data: ***"
#define RSU_LINE_RECV_RESULT RSU_TAG_SIMLOCK, INFO, "[recv_data] ret=%d, recv_length=%d."

// Decoding the reply text.
#define RSU_LINE_CHECK_BYTE_ERROR RSU_TAG_SIMLOCK, ERROR, "checkByte Error: %c"
#define RSU_LINE_HEX_DECODE \
  RSU_TAG_SIMLOCK, INFO, "hexStringToByteArray: hexString=%d, destLength=%d"
#define RSU_LINE_HEX_TOO_SMALL \
  RSU_TAG_SIMLOCK, ERROR, "hexStringToByteArray: buffer size is too small"
// The needed count as stored in the buffer, least significant byte first.
#define RSU_LINE_HEX_NEEDED \
  RSU_TAG_SIMLOCK, DEBUG, "hexStringToByteArray: need data length: %02X %02X %02X %02X"
#define RSU_LINE_TO_BYTE_ERROR RSU_TAG_SIMLOCK, ERROR, "toByte Error: %c"
#define RSU_LINE_PARSE_RESPONSE RSU_TAG_SIMLOCK, INFO, "[parse_response]: %d"

// The adaptor: setting up, connecting, disconnecting.
#define RSU_LINE_SETUP RSU_TAG_ADAPTOR, INFO, "setUp %d ..."
#define RSU_LINE_SHUTDOWN RSU_TAG_ADAPTOR, INFO, "shutDown %d ..."
#define RSU_LINE_CONNECT RSU_TAG_ADAPTOR, INFO, "connect..."
#define RSU_LINE_CONNECT_FAILED \
  RSU_TAG_ADAPTOR, ERROR, "Fail to connect to socket rild-oem. return code: %d"
#define RSU_LINE_CONNECT_RESULT RSU_TAG_ADAPTOR, INFO, "connect return: %d, fd=%d"
#define RSU_LINE_DISCONNECT RSU_TAG_ADAPTOR, INFO, "disconnect..."
#define RSU_LINE_DISCONNECT_NOT_CONNECTED RSU_TAG_ADAPTOR, ERROR, "disconnect: not connected"
// Error priority on purpose: it marks every close of the modem connection.
#define RSU_LINE_DISCONNECT_FD RSU_TAG_ADAPTOR, ERROR, "[disconnect] %d"

// The adaptor: sending the command.
#define RSU_LINE_SEND_START \
  RSU_TAG_ADAPTOR, INFO, "[sendRequest]: slotId: %d, reqType = %d, dataSize = %d"
#define RSU_LINE_SEND_NOT_CONNECTED RSU_TAG_ADAPTOR, ERROR, "[sendRequest] not connected!"
#define RSU_LINE_SEND_INVALID RSU_TAG_ADAPTOR, ERROR, "[sendRequest] invalid request: %d, %d!"
#define RSU_LINE_SEND_SLOT RSU_TAG_ADAPTOR, ERROR, "[sendRequest] sprint tempbuff error!"
#define RSU_LINE_SEND_TOO_LONG RSU_TAG_ADAPTOR, ERROR, "[sendRequest] data is too long: %d!"
#define RSU_LINE_SEND_ARG_COUNT RSU_TAG_ADAPTOR, INFO, "[sendRequest]-1 arg count: %d to %d"
#define RSU_LINE_SEND_ARG_COUNT_FAILED RSU_TAG_ADAPTOR, ERROR, "[sendRequest] send arg count failed"
#define RSU_LINE_SEND_LENGTH RSU_TAG_ADAPTOR, INFO, "[sendRequest]-2. command length: %d"
#define RSU_LINE_SEND_LENGTH_FAILED \
  RSU_TAG_ADAPTOR, ERROR, "[sendRequest] send command length failed"
#define RSU_LINE_SEND_MALLOC_FAILED RSU_TAG_ADAPTOR, ERROR, "malloc buffer fail!!"
#define RSU_LINE_SEND_COMMAND RSU_TAG_ADAPTOR, DEBUG, "[sendRequest]-3 send command: %s"
// The same line with the command withheld: a release build.
#define RSU_LINE_SEND_COMMAND_REDACTED RSU_TAG_ADAPTOR, DEBUG, "[sendRequest]-3 send command: ***"
#define RSU_LINE_SEND_COMMAND_FAILED RSU_TAG_ADAPTOR, ERROR, "[sendRequest] send command failed"
#define RSU_LINE_SEND_FREE RSU_TAG_ADAPTOR, INFO, "[sendRequest] free command"
#define RSU_LINE_SEND_DISCONNECT RSU_TAG_ADAPTOR, ERROR, "[sendRequest] disconnect for send failed"
#define RSU_LINE_SEND_RESPONSE RSU_TAG_ADAPTOR, INFO, "RilAdaptor::sendResponse: sendLen = %d"

// The rows: X(id, step, function, line) for every line above, in the order above. `function` is
// the library function that writes the line ("" for the general entry and exit rows, written by
// every operation under its own name, which the line's %s gives). A failed step is named from
// this column, or for executeRequest's lines about a call it made ("setUp failed!",
// "connectTarget failed!") from the call the line's first word names.
#define RSU_LOG_LINE_ROWS(X)                                                                       \
  X(kDispatchGetSharedKey, kDispatch, "ModemAPI_Send_request", RSU_LINE_DISPATCH_GET_SHARED_KEY)   \
  X(kDispatchUpdateSimlockSettings, kDispatch, "ModemAPI_Send_request",                            \
    RSU_LINE_DISPATCH_UPDATE_SIMLOCK_SETTINGS)                                                     \
  X(kDispatchGetSimlockVersion, kDispatch, "ModemAPI_Send_request",                                \
    RSU_LINE_DISPATCH_GET_SIMLOCK_VERSION)                                                         \
  X(kDispatchResetSimlockSettings, kDispatch, "ModemAPI_Send_request",                             \
    RSU_LINE_DISPATCH_RESET_SIMLOCK_SETTINGS)                                                      \
  X(kDispatchGetModemStatus, kDispatch, "ModemAPI_Send_request",                                   \
    RSU_LINE_DISPATCH_GET_MODEM_STATUS)                                                            \
  X(kDispatchGetModemConfig, kDispatch, "ModemAPI_Send_request",                                   \
    RSU_LINE_DISPATCH_GET_MODEM_CONFIG)                                                            \
  X(kDispatchGetApiVersion, kDispatch, "ModemAPI_Send_request",                                    \
    RSU_LINE_DISPATCH_GET_API_VERSION)                                                             \
  X(kDispatchUnsupported, kDispatch, "ModemAPI_Send_request", RSU_LINE_DISPATCH_UNSUPPORTED)       \
  X(kOperationEntry, kEntry, "", RSU_LINE_OPERATION_ENTRY)                                         \
  X(kOperationExit, kExit, "", RSU_LINE_OPERATION_EXIT)                                            \
  X(kOperationExitBuffer, kExit, "", RSU_LINE_OPERATION_EXIT_BUFFER)                               \
  X(kUpdateEntry, kEntry, "rsu_update_simlock_settings", RSU_LINE_UPDATE_ENTRY)                    \
  X(kUpdateExit, kExit, "rsu_update_simlock_settings", RSU_LINE_UPDATE_EXIT)                       \
  X(kResetEntry, kEntry, "rsu_reset_simlock_settings", RSU_LINE_RESET_ENTRY)                       \
  X(kResetExit, kExit, "rsu_reset_simlock_settings", RSU_LINE_RESET_EXIT)                          \
  X(kBufferNull, kCheck, "rsu_op_buff", RSU_LINE_BUFFER_NULL)                                      \
  X(kBufferLength, kCheck, "rsu_op_buff", RSU_LINE_BUFFER_LENGTH)                                  \
  X(kSetUpFailed, kSetUp, "executeRequest", RSU_LINE_SETUP_FAILED)                                 \
  X(kTryLock, kLock, "executeRequest", RSU_LINE_TRY_LOCK)                                          \
  X(kLockUnsuccessful, kLock, "executeRequest", RSU_LINE_LOCK_UNSUCCESSFUL)                        \
  X(kLockFailed, kLock, "executeRequest", RSU_LINE_LOCK_FAILED)                                    \
  X(kLockSuccessful, kLock, "executeRequest", RSU_LINE_LOCK_SUCCESSFUL)                            \
  X(kConnectTargetFailed, kConnect, "executeRequest", RSU_LINE_CONNECT_TARGET_FAILED)              \
  X(kSendRequestFailed, kSend, "executeRequest", RSU_LINE_SEND_REQUEST_FAILED)                     \
  X(kUnlock, kUnlock, "executeRequest", RSU_LINE_UNLOCK)                                           \
  X(kExecuteResult, kExit, "executeRequest", RSU_LINE_EXECUTE_RESULT)                              \
  X(kDeadline, kExit, "executeRequest", RSU_LINE_DEADLINE)                                         \
  X(kRecvNullBuffer, kReceive, "recv_data", RSU_LINE_RECV_NULL_BUFFER)                             \
  X(kRecvLengthError, kReceive, "recv_data", RSU_LINE_RECV_LENGTH_ERROR)                           \
  X(kRecvLength, kReceive, "recv_data", RSU_LINE_RECV_LENGTH)                                      \
  X(kRecvAllocFailed, kReceive, "recv_data", RSU_LINE_RECV_ALLOC_FAILED)                           \
  X(kRecvData, kReceive, "recv_data", RSU_LINE_RECV_DATA)                                          \
  X(kRecvDataRedacted, kReceive, "recv_data", RSU_LINE_RECV_DATA_REDACTED)                         \
  X(kRecvResult, kReceive, "recv_data", RSU_LINE_RECV_RESULT)                                      \
  X(kCheckByteError, kDecode, "checkByte", RSU_LINE_CHECK_BYTE_ERROR)                              \
  X(kHexDecode, kDecode, "hexStringToByteArray", RSU_LINE_HEX_DECODE)                              \
  X(kHexTooSmall, kDecode, "hexStringToByteArray", RSU_LINE_HEX_TOO_SMALL)                         \
  X(kHexNeeded, kDecode, "hexStringToByteArray", RSU_LINE_HEX_NEEDED)                              \
  X(kToByteError, kDecode, "toByte", RSU_LINE_TO_BYTE_ERROR)                                       \
  X(kParseResponse, kDecode, "parse_response", RSU_LINE_PARSE_RESPONSE)                            \
  X(kSetUp, kSetUp, "setUp", RSU_LINE_SETUP)                                                       \
  X(kShutDown, kFacade, "shutDown", RSU_LINE_SHUTDOWN)                                             \
  X(kConnect, kConnect, "connect", RSU_LINE_CONNECT)                                               \
  X(kConnectFailed, kConnect, "connect", RSU_LINE_CONNECT_FAILED)                                  \
  X(kConnectResult, kConnect, "connect", RSU_LINE_CONNECT_RESULT)                                  \
  X(kDisconnect, kDisconnect, "disconnect", RSU_LINE_DISCONNECT)                                   \
  X(kDisconnectNotConnected, kDisconnect, "disconnect", RSU_LINE_DISCONNECT_NOT_CONNECTED)         \
  X(kDisconnectFd, kDisconnect, "disconnect", RSU_LINE_DISCONNECT_FD)                              \
  X(kSendStart, kSend, "sendRequest", RSU_LINE_SEND_START)                                         \
  X(kSendNotConnected, kSend, "sendRequest", RSU_LINE_SEND_NOT_CONNECTED)                          \
  X(kSendInvalid, kSend, "sendRequest", RSU_LINE_SEND_INVALID)                                     \
  X(kSendSlot, kSend, "sendRequest", RSU_LINE_SEND_SLOT)                                           \
  X(kSendTooLong, kSend, "sendRequest", RSU_LINE_SEND_TOO_LONG)                                    \
  X(kSendArgCount, kSend, "sendRequest", RSU_LINE_SEND_ARG_COUNT)                                  \
  X(kSendArgCountFailed, kSend, "sendRequest", RSU_LINE_SEND_ARG_COUNT_FAILED)                     \
  X(kSendLength, kSend, "sendRequest", RSU_LINE_SEND_LENGTH)                                       \
  X(kSendLengthFailed, kSend, "sendRequest", RSU_LINE_SEND_LENGTH_FAILED)                          \
  X(kSendMallocFailed, kSend, "sendRequest", RSU_LINE_SEND_MALLOC_FAILED)                          \
  X(kSendCommand, kSend, "sendRequest", RSU_LINE_SEND_COMMAND)                                     \
  X(kSendCommandRedacted, kSend, "sendRequest", RSU_LINE_SEND_COMMAND_REDACTED)                    \
  X(kSendCommandFailed, kSend, "sendRequest", RSU_LINE_SEND_COMMAND_FAILED)                        \
  X(kSendFree, kSend, "sendRequest", RSU_LINE_SEND_FREE)                                           \
  X(kSendDisconnect, kSend, "sendRequest", RSU_LINE_SEND_DISCONNECT)                               \
  X(kSendResponse, kFacade, "sendResponse", RSU_LINE_SEND_RESPONSE)

namespace rsu::protocol {

inline constexpr std::string_view kTagAdaptor = RSU_TAG_ADAPTOR;
inline constexpr std::string_view kTagSimlock = RSU_TAG_SIMLOCK;
inline constexpr std::string_view kTagDispatch = RSU_TAG_DISPATCH;
inline constexpr std::string_view kLibraryTags[] = {kTagAdaptor, kTagSimlock, kTagDispatch};

constexpr bool IsLibraryTag(std::string_view tag) {
  for (std::string_view t : kLibraryTags) {
    if (t == tag) return true;
  }
  return false;
}

// The step of an exchange a line belongs to (the list at the top of this file).
enum class Step {
  kDispatch,
  kEntry,
  kCheck,
  kSetUp,
  kLock,
  kConnect,
  kSend,
  kReceive,
  kDecode,
  kDisconnect,
  kUnlock,
  kExit,
  kFacade,
};

#define RSU_LOG_LINE_ID_(id, step, function, line) id,
enum class LineId { RSU_LOG_LINE_ROWS(RSU_LOG_LINE_ID_) };
#undef RSU_LOG_LINE_ID_

struct LogLine {
  LineId id;
  int priority;        // ANDROID_LOG_*
  const char* tag;
  const char* format;  // printf's: %d, %s, %c and %02X occur
  Step step;
  const char* function;  // the function that writes it; "" for the operations' general rows
};

#define RSU_LOG_LINE_ROW_(id, step, function, line) \
  RSU_LOG_LINE_ROW_SPLIT_(id, step, function, line)
#define RSU_LOG_LINE_ROW_SPLIT_(id, step, function, tag, priority, format) \
  {LineId::id, ANDROID_LOG_##priority, tag, format, Step::step, function},
// In LineId order: kLogLines[static_cast<size_t>(id)] is the row of id.
inline constexpr LogLine kLogLines[] = {RSU_LOG_LINE_ROWS(RSU_LOG_LINE_ROW_)};
#undef RSU_LOG_LINE_ROW_SPLIT_
#undef RSU_LOG_LINE_ROW_

constexpr const LogLine& LineOf(LineId id) { return kLogLines[static_cast<size_t>(id)]; }

}  // namespace rsu::protocol
