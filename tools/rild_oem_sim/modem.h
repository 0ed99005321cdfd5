// The simulated modem behind rild-oem-sim: what it holds and what it answers to each request type.
// No socket code here, so tests can drive it directly.
#pragma once

#include <string>
#include <string_view>

namespace rsu::sim {

// Every value is raw bytes; replies carry them as upper-case hex digits.
struct ModemValues {
  std::string shared_key;
  std::string simlock_version;
  std::string simlock_settings;
  std::string modem_status;
  std::string modem_config;
  std::string api_version;
  std::string sim_slots;

  bool operator==(const ModemValues& other) const;
};

// What the simulator answers with when no scenario file says otherwise.
ModemValues DefaultModemValues();

// The name of a request type (1 to 8) as the scenario format and rsu spell it ("api-version"), or
// nullptr for any other type.
const char* RequestTypeName(int type);
// The request type that a name or a decimal number 1 to 8 stands for; -1 for anything else.
int RequestTypeFromName(std::string_view name);

// Upper-case hex digits, two per byte.
std::string ToHex(std::string_view bytes);

class SimulatedModem {
 public:
  explicit SimulatedModem(ModemValues initial = DefaultModemValues());

  // The reply body for one request of `type` (1 to 8) with its decoded payload:
  //   update (2): the settings become the payload, the version counts up by one; the reply is the
  //               new version.
  //   reset (4):  the settings are cleared and the version goes back to its initial value; the
  //               reply is empty.
  //   the other types 1 to 8: the value each reads, unchanged.
  // Any other type gets an empty reply and changes nothing.
  std::string Answer(int type, const std::string& payload);

  const ModemValues& state() const { return state_; }

 private:
  ModemValues initial_;
  ModemValues state_;
};

}  // namespace rsu::sim
