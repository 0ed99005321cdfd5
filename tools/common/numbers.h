// Whole numbers on the tools' command lines: decimal, an optional '-', digits and nothing else,
// within a range that the error states; and sizes in bytes, with an optional binary unit.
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

// A size in bytes: digits, then nothing (bytes) or one of k, m, g (either case) for KiB, MiB and
// GiB (1024, 1048576, 1073741824 bytes), optionally followed by "iB" or "B" ("4G", "512m",
// "400KiB", "100000"). False for anything else, or a size past UINT64_MAX bytes.
bool ParseSize(std::string_view text, uint64_t* bytes);

// "WHAT takes a size in bytes, or with k, m or g (KiB, MiB, GiB), not 'TEXT'".
std::string SizeError(std::string_view what, std::string_view text);

}  // namespace rsu::tools
