/*
 * Answers modem requests from values held in memory: Answer reads or changes state_ and returns
 * the reply body as hex, while initial_ keeps the starting values for a later reset. The name
 * functions go through the protocol's operation table, giving nullptr or -1 for what it lacks.
 * Nothing here locks, so a caller that shares a modem between threads must serialize Answer and
 * state().
 */
#include "modem.h"

#include <stdint.h>

#include "protocol/hex.h"
#include "protocol/operations.h"

namespace rsu::sim {
namespace {

// Built from an iterator range, not a C string, so zero bytes count.
std::string Bytes(std::initializer_list<uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The version is a big-endian counter over all its bytes, wrapping at the top.
void CountUp(std::string* version) {
  // Carries from the last byte upwards while a byte wraps to zero: 00 00 00 FF becomes 00 00 01
  // 00. An empty version stays empty.
  for (size_t i = version->size(); i-- > 0;) {
    uint8_t& byte = reinterpret_cast<uint8_t&>((*version)[i]);
    if (++byte != 0) return;
  }
}

}  // namespace

bool ModemValues::operator==(const ModemValues& other) const {
  return shared_key == other.shared_key && simlock_version == other.simlock_version &&
         simlock_settings == other.simlock_settings && modem_status == other.modem_status &&
         modem_config == other.modem_config && api_version == other.api_version &&
         sim_slots == other.sim_slots;
}

ModemValues DefaultModemValues() {
  ModemValues values;
  for (int i = 0; i < 32; ++i) values.shared_key.push_back(static_cast<char>(0xA0 + i));
  values.simlock_version = Bytes({0x00, 0x00, 0x00, 0x01});
  values.modem_status = Bytes({0x01, 0x00, 0x00, 0x00});
  values.modem_config = Bytes({0x00, 0x01, 0x02, 0x03});
  values.api_version = Bytes({0x01, 0x02});
  values.sim_slots = Bytes({0x02, 0x01});
  return values;
}

const char* RequestTypeName(int type) {
  const protocol::Operation* op = protocol::FindByType(type);
  return op != nullptr ? op->command : nullptr;
}

int RequestTypeFromName(std::string_view name) {
  if (const protocol::Operation* op = protocol::FindByCommand(name)) return op->type;
  // Takes exactly one digit, so "4" gives 4 but "04" ends at -1.
  if (name.size() == 1 && name[0] >= '0' + protocol::kFirstRequestType &&
      name[0] <= '0' + protocol::kLastRequestType) {
    return name[0] - '0';
  }
  return -1;
}

std::string ToHex(std::string_view bytes) { return protocol::EncodeHex(bytes); }

// initial_ is declared before state_, so it is copied before the move empties the parameter.
SimulatedModem::SimulatedModem(ModemValues initial)
    : initial_(initial), state_(std::move(initial)) {}

std::string SimulatedModem::Answer(int type, const std::string& payload) {
  switch (type) {
    case protocol::kTypeGetSharedKey:
      return ToHex(state_.shared_key);
    case protocol::kTypeUpdateSimlockSettings:
      state_.simlock_settings = payload;
      CountUp(&state_.simlock_version);
      return ToHex(state_.simlock_version);
    case protocol::kTypeGetSimlockVersion:
      return ToHex(state_.simlock_version);
    case protocol::kTypeResetSimlockSettings:
      state_.simlock_settings.clear();
      // Only the version comes back from initial_; the settings end empty even if they started
      // with content.
      state_.simlock_version = initial_.simlock_version;
      return "";
    case protocol::kTypeGetModemStatus:
      return ToHex(state_.modem_status);
    case protocol::kTypeGetModemConfig:
      return ToHex(state_.modem_config);
    case protocol::kTypeGetApiVersion:
      return ToHex(state_.api_version);
    case protocol::kTypeGetSimSlots:
      return ToHex(state_.sim_slots);
    default:
      return "";  // not reached: the server refuses every other type before asking the modem
  }
}

}  // namespace rsu::sim
