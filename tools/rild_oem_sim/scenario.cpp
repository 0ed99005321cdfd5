/*
 * Turns scenario text into modem values and at most one rule per request type. ParseScenario cuts
 * the text into lines and feeds them, numbered from 1, to one Parser, which picks ValueLine or
 * OnLine by the first word and remembers line numbers to refuse duplicates. The first error ends
 * the parse, and the caller's Scenario is written only after the last line has passed.
 */
#include "scenario.h"

#include <android-base/file.h>
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "protocol/hex.h"
#include "protocol/operations.h"
#include "tools/common/numbers.h"

namespace rsu::sim {
namespace {

constexpr char kBlanks[] = " \t";

// Ties a word in the file to the field it sets, through a pointer to member, so ValueLine can fill
// any of them with the same code. A new field of ModemValues needs a row here before a scenario
// can set it.
struct ValueKey {
  const char* key;
  std::string ModemValues::*field;
};

constexpr ValueKey kValueKeys[] = {
    {"shared_key", &ModemValues::shared_key},
    {"simlock_version", &ModemValues::simlock_version},
    {"simlock_settings", &ModemValues::simlock_settings},
    {"modem_status", &ModemValues::modem_status},
    {"modem_config", &ModemValues::modem_config},
    {"api_version", &ModemValues::api_version},
    {"sim_slots", &ModemValues::sim_slots},
};

// Splits off the first blank-separated word of `*rest`, leaving the remainder (blanks skipped).
std::string_view NextWord(std::string_view* rest) {
  // The returned word is a view into the caller's text, not a copy. From "delay  50 close" it
  // returns "delay" and leaves "50 close"; from blanks alone it returns an empty word.
  const size_t start = rest->find_first_not_of(kBlanks);
  if (start == std::string_view::npos) {
    *rest = {};
    return {};
  }
  rest->remove_prefix(start);
  const size_t end = rest->find_first_of(kBlanks);
  std::string_view word = rest->substr(0, end);
  rest->remove_prefix(end == std::string_view::npos ? rest->size() : end);
  // Skipping the blanks now lets callers test rest.empty() for "no more words", and makes a text
  // reply start at its first non-blank character.
  const size_t next = rest->find_first_not_of(kBlanks);
  rest->remove_prefix(next == std::string_view::npos ? rest->size() : next);
  return word;
}

bool DecodeHex(std::string_view hex, std::string* out, std::string* why) {
  // Size and digits are checked before decoding so that `why` can name the exact problem. An empty
  // word passes these checks and goes on to the protocol's decoder.
  if (hex.size() % 2 != 0) {
    *why = "odd number of hex digits";
    return false;
  }
  if (hex.size() / 2 > kMaxValueBytes) {
    *why = "longer than " + std::to_string(kMaxValueBytes) + " bytes";
    return false;
  }
  for (char c : hex) {
    if (rsu::protocol::HexDigitValue(c) < 0) {
      *why = std::string("not a hex digit: '") + c + "'";
      return false;
    }
  }
  return rsu::protocol::DecodeHex(hex, out);
}

// A decimal integer within [min, max], optionally signed; nothing else in the word.
bool ParseInt(std::string_view word, int64_t min, int64_t max, int64_t* value) {
  return rsu::tools::ParseWhole(word, {min, max}, value) == rsu::tools::WholeStatus::kOk;
}

// One Parser serves one whole text, because the duplicate checks need what earlier lines set. It
// writes to *out line by line, so after a failure *out may be partly filled.
class Parser {
 public:
  explicit Parser(Scenario* out) : out_(out) {}

  bool Line(size_t number, std::string_view line, std::string* error) {
    number_ = number;
    std::string_view rest = line;
    const std::string_view word = NextWord(&rest);
    // A '#' starts a comment only as the first non-blank character. Later in a line it is ordinary
    // text: an extra word after a value, or part of a text reply.
    if (word.empty() || word[0] == '#') return true;
    if (word == "on") return OnLine(rest, error);
    for (const ValueKey& key : kValueKeys) {
      if (word == key.key) return ValueLine(key, rest, error);
    }
    return Fail(error, "unknown key '" + std::string(word) + "'");
  }

 private:
  bool Fail(std::string* error, const std::string& why) {
    *error = "line " + std::to_string(number_) + ": " + why;
    return false;
  }

  bool ValueLine(const ValueKey& key, std::string_view rest, std::string* error) {
    const std::string_view hex = NextWord(&rest);
    if (!rest.empty()) return Fail(error, std::string(key.key) + " takes one hex value");
    for (const auto& [name, line] : values_seen_) {
      // Compares pointers, not characters, which works because both come from the same row of
      // kValueKeys, and those rows last as long as the program.
      if (name == key.key) {
        return Fail(error, std::string(key.key) + " already set on line " + std::to_string(line));
      }
    }
    std::string why;
    if (!DecodeHex(hex, &(out_->values.*key.field), &why)) {
      return Fail(error, std::string(key.key) + ": " + why);
    }
    values_seen_.emplace_back(key.key, number_);
    return true;
  }

  bool OnLine(std::string_view rest, std::string* error) {
    const std::string_view type_word = NextWord(&rest);
    if (type_word.empty()) return Fail(error, "'on' needs a request type");
    const int type = RequestTypeFromName(type_word);
    if (type < 0) return Fail(error, "unknown request type '" + std::string(type_word) + "'");
    // Line numbers start at 1, so 0 means no rule yet. A type's name and its number lead to the
    // same slot, so a rule under each counts as a duplicate.
    if (rule_lines_[type] != 0) {
      return Fail(error, std::string("a rule for ") + RequestTypeName(type) +
                             " already given on line " + std::to_string(rule_lines_[type]));
    }
    Rule rule;
    bool has_delay = false;
    bool has_reply = false;
    // An optional delay comes first, then at most one reply, which must end the line. "delay 50
    // close" takes two rounds: the first consumes "delay" and "50", the second sets kClose. With
    // "delay 50" alone the reply stays kModem, so the modem's own answer is sent late.
    while (!rest.empty()) {
      const std::string_view word = NextWord(&rest);
      if (has_reply) return Fail(error, "unexpected '" + std::string(word) + "' after the reply");
      if (word == "delay") {
        int64_t ms = 0;
        if (has_delay) return Fail(error, "delay given twice");
        if (!ParseInt(NextWord(&rest), 0, kMaxDelayMs, &ms)) {
          return Fail(error, "delay needs milliseconds from 0 to " + std::to_string(kMaxDelayMs));
        }
        // The cast loses nothing, as the range check has capped the value at kMaxDelayMs.
        rule.delay_ms = static_cast<int>(ms);
        has_delay = true;
        continue;
      }
      has_reply = true;
      if (word == "modem") {
        rule.reply = Rule::Reply::kModem;
      } else if (word == "close") {
        rule.reply = Rule::Reply::kClose;
      } else if (word == "silence") {
        rule.reply = Rule::Reply::kSilence;
      } else if (word == "reset") {
        rule.reply = Rule::Reply::kReset;
      } else if (word == "raw") {
        const std::string_view hex = NextWord(&rest);
        std::string bytes;
        // Unlike a value line, raw insists on at least one byte. The size is checked before
        // anything is decoded.
        if (hex.empty() || hex.size() % 2 != 0 || hex.size() / 2 > kMaxValueBytes ||
            !rsu::protocol::DecodeHex(hex, &bytes)) {
          return Fail(error, "raw needs the reply's bytes as hex digits, an even number of them");
        }
        rule.reply = Rule::Reply::kRaw;
        rule.text = bytes;
      } else if (word == "error") {
        int64_t code = 0;
        const std::string_view code_word = NextWord(&rest);
        if (!ParseInt(code_word, INT32_MIN, INT32_MAX, &code)) {
          return Fail(error, "error needs a decimal code, such as 3000");
        }
        rule.reply = Rule::Reply::kError;
        // Rebuilt from the parsed number rather than copied from the file, so the reply carries
        // to_string's plain decimal form.
        rule.text = std::to_string(code);
      } else if (word == "text") {
        // The rest of the line, as it stands: blanks inside are kept.
        if (rest.size() > kMaxTextChars) {
          return Fail(error, "text longer than " + std::to_string(kMaxTextChars) + " characters");
        }
        rule.reply = Rule::Reply::kText;
        rule.text = std::string(rest);
        // Ends the loop, so words inside the text are not read as options. A bare "text" is
        // accepted and gives an empty reply.
        rest = {};
      } else {
        return Fail(error, "unknown reply '" + std::string(word) +
                               "' (modem, error CODE, text TEXT, close, silence, reset or raw HEX)");
      }
    }
    if (!has_delay && !has_reply) {
      return Fail(error,
                  std::string("'on ") + RequestTypeName(type) + "' needs a delay or a reply");
    }
    // Stored only once the whole line is valid.
    out_->rules[type] = rule;
    rule_lines_[type] = number_;
    return true;
  }

  Scenario* out_;
  size_t number_ = 0;
  std::vector<std::pair<const char*, size_t>> values_seen_;
  // One slot more than the highest type, so a type is its own index; the braces start every slot
  // at 0.
  std::array<size_t, protocol::kLastRequestType + 1> rule_lines_{};
};

}  // namespace

bool Scenario::HasReset() const {
  for (const std::optional<Rule>& rule : rules) {
    if (rule && rule->reply == Rule::Reply::kReset) return true;
  }
  return false;
}

const Rule* Scenario::RuleFor(int type) const {
  // The range test has to come before rules[type], since callers may pass a type straight from a
  // client's request. The returned pointer refers into this Scenario and must not outlive it.
  if (type < protocol::kFirstRequestType || type > protocol::kLastRequestType || !rules[type]) {
    return nullptr;
  }
  return &*rules[type];
}

bool ParseScenario(std::string_view text, Scenario* out, std::string* error) {
  Scenario scenario;
  Parser parser(&scenario);
  for (size_t number = 1;; ++number) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.find('\0') != std::string_view::npos) {
      *error = "line " + std::to_string(number) + ": zero byte in the line";
      return false;
    }
    // Trailing blanks (and the CR of a CRLF file) carry no meaning, also not after a text reply.
    const size_t last = line.find_last_not_of(" \t\r");
    line = line.substr(0, last == std::string_view::npos ? 0 : last + 1);
    if (!parser.Line(number, line, error)) return false;
    // Text that ends in a newline yields one more, empty line, which Line accepts. Empty text is a
    // single empty line and gives the default scenario.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  *out = std::move(scenario);
  return true;
}

bool LoadScenarioFile(const std::string& path, Scenario* out, std::string* error) {
  std::string text;
  if (!android::base::ReadFileToString(path, &text)) {
    *error = path + ": cannot read: " + strerror(errno);
    return false;
  }
  if (!ParseScenario(text, out, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

}  // namespace rsu::sim
