// Scenario files for rild-oem-sim: the modem's values and, per request type, a scripted answer.
// The format is described in docs/scenario-format.md.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "modem.h"
#include "protocol/operations.h"
#include "ril_client_adaptor/command.h"

namespace rsu::sim {

// Bounds that keep a scenario sane; the library itself never sends or expects more.
inline constexpr size_t kMaxValueBytes = 4096;
inline constexpr size_t kMaxTextChars = 8192;
inline constexpr int kMaxDelayMs = 600000;

struct Rule {
  enum class Reply {
    kModem,    // what the simulated modem answers
    kError,    // "ERROR:<text>"
    kText,     // <text> as it stands
    kClose,    // close the connection without a reply
    kSilence,  // never answer; wait until the client closes
    kReset,    // close with the request unread: the client's receive fails with ECONNRESET
    kRaw,      // <text> (raw bytes, no frame of their own) as the whole reply, then close
  };
  int delay_ms = 0;  // before the reply (or the close)
  Reply reply = Reply::kModem;
  std::string text;  // the error code, the text reply, or the raw bytes

  bool operator==(const Rule& other) const {
    return delay_ms == other.delay_ms && reply == other.reply && text == other.text;
  }
};

struct Scenario {
  ModemValues values = DefaultModemValues();
  // Indexed by request type; types without a rule get the modem's answer at once.
  std::array<std::optional<Rule>, protocol::kLastRequestType + 1> rules;

  const Rule* RuleFor(int type) const;
  // True when a rule resets: the request is then looked at before it is read.
  bool HasReset() const;
};

// Parses the text of a scenario file. On failure returns false with "line N: reason" in `error`.
bool ParseScenario(std::string_view text, Scenario* out, std::string* error);

// Reads and parses a file; errors are prefixed with the path.
bool LoadScenarioFile(const std::string& path, Scenario* out, std::string* error);

}  // namespace rsu::sim
