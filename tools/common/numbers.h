// Whole numbers on the tools' command lines: decimal, an optional '-', digits and nothing else,
// within a range that the error states.
#pragma once

#include <stdint.h>

#include <string>
#include <string_view>

namespace rsu::tools {

struct Range {
  int64_t min;
  int64_t max;
};

inline constexpr Range kIntRange = {INT32_MIN, INT32_MAX};

enum class WholeStatus {
  kOk,
  kNotWhole,    // not an optional '-' and digits
  kOutOfRange,  // a whole number, but outside the range (however many digits it has)
};

// Reads `text` as a whole number within `range` into *value (left alone unless kOk).
WholeStatus ParseWhole(std::string_view text, Range range, int64_t* value);

// "WHAT must be a whole number, not 'TEXT'", "WHAT TEXT is out of range (MIN to MAX)".
std::string WholeError(WholeStatus status, std::string_view what, std::string_view text,
                       Range range);

// Both at once: true with *value set, or false with *error set. `what` names the number in the
// message ("--buffer-len", "request ID").
bool ParseWhole(std::string_view text, Range range, std::string_view what, int64_t* value,
                std::string* error);

}  // namespace rsu::tools
