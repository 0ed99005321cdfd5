// The SIM lock operations: one row each. Adding an operation is one row here, its function in the
// library, and the dispatcher's line in log_lines.h when it has a request ID.
//
// The library reads the rows at compile time only (its functions take their names and types from
// here as constants), so the rows themselves, with their command names, never reach the device
// library.
#pragma once

#include <string_view>

#include "protocol/limits.h"
#include "protocol/log_lines.h"
#include "rsu_simlock/rsu_simlock.h"

namespace rsu::protocol {

// The dispatcher: runs an operation by request ID, with kDefaultRequestCode (limits.h).
inline constexpr char kDispatcherFunction[] = "ModemAPI_Send_request";

// How an operation uses the caller's buffer.
enum class BufferUse {
  kReply,             // the reply is decoded into buff[0..buffer_len)
  kPayloadThenReply,  // buff starts with the payload, which the reply then overwrites
  kScratch,           // no caller buffer: the reply goes to the library's own scratch area
};

// Request types, one per operation: the first header byte after the request code.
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

struct Operation {
  int type;              // the command's request type byte
  int request_id;        // ModemAPI_Send_request's ID, 0 when the dispatcher has none
  const char* function;  // "rsu_get_api_version"
  const char* command;   // rsu's command, "api-version"
  bool payload;          // sends a payload
  BufferUse buffer;
  // The exit line shows the buffer's first four bytes after this label; nullptr: the exit line
  // shows the result only (no buffer, or the shared key, whose bytes are never logged).
  const char* exit_label;
  LineId dispatch_line;  // the dispatcher's line for request_id (meaningless when it is 0)
  bool secret;           // the reply is the shared key: never logged, wiped
  bool changes_modem;    // writes the modem's SIM lock state: a lost reply leaves it unknown
};

inline constexpr Operation kOperations[] = {
    {kTypeGetSharedKey, MODEM_REQUEST_GET_SHARED_KEY, "rsu_get_shared_key", "shared-key", false,
     BufferUse::kReply, nullptr, LineId::kDispatchGetSharedKey, true, false},
    {kTypeUpdateSimlockSettings, MODEM_REQUEST_UPDATE_SIMLOCK_SETTINGS,
     "rsu_update_simlock_settings", "update-settings", true, BufferUse::kPayloadThenReply, nullptr,
     LineId::kDispatchUpdateSimlockSettings, false, true},
    {kTypeGetSimlockVersion, MODEM_REQUEST_GET_SIMLOCK_VERSION, "rsu_get_simlock_version",
     "simlock-version", false, BufferUse::kReply, "key_buffer", LineId::kDispatchGetSimlockVersion,
     false, false},
    {kTypeResetSimlockSettings, MODEM_REQUEST_RESET_SIMLOCK_SETTINGS, "rsu_reset_simlock_settings",
     "reset", false, BufferUse::kScratch, nullptr, LineId::kDispatchResetSimlockSettings, false,
     true},
    {kTypeGetModemStatus, MODEM_REQUEST_GET_MODEM_STATUS, "rsu_get_modem_status", "modem-status",
     false, BufferUse::kReply, "status_buffer", LineId::kDispatchGetModemStatus, false, false},
    {kTypeGetModemConfig, MODEM_REQUEST_GET_MODEM_CONFIG, "rsu_get_modem_config", "modem-config",
     false, BufferUse::kReply, "status_buffer", LineId::kDispatchGetModemConfig, false, false},
    {kTypeGetApiVersion, MODEM_REQUEST_GET_API_VERSION, "rsu_get_api_version", "api-version", false,
     BufferUse::kReply, "status_buffer", LineId::kDispatchGetApiVersion, false, false},
    {kTypeGetSimSlots, 0, "rsu_get_sim_slots", "sim-slots", false, BufferUse::kReply,
     "status_buffer", LineId::kDispatchUnsupported, false, false},
};

constexpr const Operation* FindByType(int type) {
  for (const Operation& op : kOperations) {
    if (op.type == type) return &op;
  }
  return nullptr;
}

constexpr const Operation* FindByRequestId(int request_id) {
  if (request_id == 0) return nullptr;
  for (const Operation& op : kOperations) {
    if (op.request_id == request_id) return &op;
  }
  return nullptr;
}

constexpr const Operation* FindByFunction(std::string_view function) {
  for (const Operation& op : kOperations) {
    if (function == op.function) return &op;
  }
  return nullptr;
}

constexpr const Operation* FindByCommand(std::string_view command) {
  for (const Operation& op : kOperations) {
    if (command == op.command) return &op;
  }
  return nullptr;
}

// Whether the operation of a request type writes the modem's state (false for a type of none).
constexpr bool ChangesModem(int type) {
  const Operation* op = FindByType(type);
  return op != nullptr && op->changes_modem;
}

// The row of a request type that the library's own code names: a compile-time lookup.
constexpr const Operation& OperationOf(int type) { return *FindByType(type); }

// The rows are the request types in order, each once; the dispatcher's ID of an operation is its
// type, as the installed header numbers them.
constexpr bool RowsAreConsistent() {
  int expected = kFirstRequestType;
  for (const Operation& op : kOperations) {
    if (op.type != expected++) return false;
    if (op.request_id != 0 && op.request_id != op.type) return false;
  }
  return expected == kLastRequestType + 1;
}
static_assert(RowsAreConsistent(), "one row per request type, in order, IDs as the header's");

// The update's and the reset's own lines spell their function names out (log_lines.h): the names
// of their rows here.
constexpr bool LineNames(const Operation& op, LineId line) {
  const std::string_view format = LineOf(line).format;
  const std::string_view name = op.function;
  return format.substr(0, name.size()) == name && format.substr(name.size(), 2) == ": ";
}
static_assert(LineNames(OperationOf(kTypeUpdateSimlockSettings), LineId::kUpdateEntry) &&
                  LineNames(OperationOf(kTypeUpdateSimlockSettings), LineId::kUpdateExit) &&
                  LineNames(OperationOf(kTypeResetSimlockSettings), LineId::kResetEntry) &&
                  LineNames(OperationOf(kTypeResetSimlockSettings), LineId::kResetExit),
              "the lines name their operations");

// The installed header states these numbers for callers; they stay its contract.
static_assert(kMaxPayloadBytes == RSU_MAX_PAYLOAD_LEN, "the update's payload limit");
static_assert(kDefaultRequestCode == MODEM_REQUEST_CODE_DEFAULT, "the dispatcher's request code");

}  // namespace rsu::protocol
