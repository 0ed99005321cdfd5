#include "tools/common/numbers.h"

namespace rsu::tools {

WholeStatus ParseWhole(std::string_view text, Range range, int64_t* value) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::string_view digits = negative ? text.substr(1) : text;
  // Catches both "" and a lone "-".
  if (digits.empty()) return WholeStatus::kNotWhole;
  // The magnitude saturates: any number of digits is still a number, only out of range.
  constexpr uint64_t kCeiling = static_cast<uint64_t>(INT64_MAX) + 1;
  uint64_t magnitude = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return WholeStatus::kNotWhole;
    if (magnitude <= kCeiling) magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
  }
  // The ceiling is 2^63, one more than INT64_MAX: with a '-' the magnitude may reach it, without
  // one it may not.
  if (magnitude > kCeiling || (!negative && magnitude == kCeiling)) {
    return WholeStatus::kOutOfRange;
  }
  // Negated while still unsigned, since 2^63 does not fit a positive int64_t: 0 - 2^63 wraps to
  // 2^63, which converts to INT64_MIN.
  const int64_t number =
      negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  if (number < range.min || number > range.max) return WholeStatus::kOutOfRange;
  *value = number;
  return WholeStatus::kOk;
}

std::string WholeError(WholeStatus status, std::string_view what, std::string_view text,
                       Range range) {
  std::string message(what);
  switch (status) {
    case WholeStatus::kOk:
      return "";
    case WholeStatus::kNotWhole:
      message += " must be a whole number, not '";
      message += text;
      return message + "'";
    case WholeStatus::kOutOfRange:
      message += ' ';
      message += text;
      return message + " is out of range (" + std::to_string(range.min) + " to " +
             std::to_string(range.max) + ")";
  }
  return message;
}

bool ParseWhole(std::string_view text, Range range, std::string_view what, int64_t* value,
                std::string* error) {
  const WholeStatus status = ParseWhole(text, range, value);
  if (status == WholeStatus::kOk) return true;
  *error = WholeError(status, what, text, range);
  return false;
}

bool ParseSize(std::string_view text, uint64_t* bytes) {
  size_t digits = 0;
  uint64_t value = 0;
  for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
    const auto digit = static_cast<uint64_t>(text[digits] - '0');
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  if (digits == 0) return false;
  std::string_view unit = text.substr(digits);
  int shift = 0;
  if (!unit.empty()) {
    static constexpr std::string_view kUnits = "kmg";
    const char lower = unit[0] >= 'A' && unit[0] <= 'Z' ? static_cast<char>(unit[0] - 'A' + 'a')
                                                        : unit[0];
    const size_t power = kUnits.find(lower);
    if (power == std::string_view::npos) return false;
    shift = 10 * static_cast<int>(power + 1);
    unit.remove_prefix(1);
    if (unit != "" && unit != "B" && unit != "iB") return false;
  }
  if (value > (UINT64_MAX >> shift)) return false;
  *bytes = value << shift;
  return true;
}

std::string SizeError(std::string_view what, std::string_view text) {
  return std::string(what) + " takes a size in bytes, or with k, m or g (KiB, MiB, GiB), not '" +
         std::string(text) + "'";
}

}  // namespace rsu::tools
