// Matching a message against the formats of log_lines.h: which row of kLogLines wrote a line.
// For the tools and the tests; the library itself never matches a line.
#pragma once

#include <stddef.h>

#include <algorithm>
#include <string_view>

#include "protocol/log_lines.h"

namespace rsu::protocol {

namespace log_match_internal {

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsUpperHexDigit(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F'); }

// One conversion of the formats used: %d, %s, %c and %0<width>X.
struct Conversion {
  char kind = 0;      // 'd', 's', 'c' or 'X'
  size_t width = 0;   // the least number of digits (%02X: 2)
  size_t length = 0;  // characters of the format it takes, '%' included
};

constexpr Conversion ReadConversion(std::string_view format) {
  Conversion c;
  size_t i = 1;
  if (i < format.size() && format[i] == '0') ++i;
  while (i < format.size() && IsDigit(format[i])) c.width = c.width * 10 + (format[i++] - '0');
  if (i < format.size()) c.kind = format[i++];
  c.length = i;
  return c;
}

// The most characters the conversion prints for an int: "-2147483648", "FFFFFFFF", one character.
constexpr size_t MaxPrinted(const Conversion& c) {
  switch (c.kind) {
    case 'd':
      return 11;
    case 'X':
      return c.width > 8 ? c.width : 8;
    case 'c':
      return 1;
    default:
      return 0;
  }
}

// True when the text is what the conversion can print.
constexpr bool Prints(const Conversion& c, std::string_view text) {
  switch (c.kind) {
    case 'c':
      return text.size() == 1;
    case 'd': {
      const size_t sign = !text.empty() && text[0] == '-' ? 1 : 0;
      if (text.size() == sign || (text.size() > sign + 1 && text[sign] == '0')) return false;
      for (size_t i = sign; i < text.size(); ++i) {
        if (!IsDigit(text[i])) return false;
      }
      return true;
    }
    case 'X': {
      if (text.size() < (c.width > 0 ? c.width : 1)) return false;
      if (text.size() > c.width && text.size() > 1 && text[0] == '0') return false;
      for (char ch : text) {
        if (!IsUpperHexDigit(ch)) return false;
      }
      return true;
    }
    default:
      return false;
  }
}

}  // namespace log_match_internal

// True when printf could have written `text` with `format` (conversions as in kLogLines).
constexpr bool MatchesFormat(std::string_view format, std::string_view text) {
  using log_match_internal::Conversion;
  using log_match_internal::MaxPrinted;
  while (!format.empty()) {
    if (format[0] != '%') {
      if (text.empty() || text[0] != format[0]) return false;
      format.remove_prefix(1);
      text.remove_prefix(1);
      continue;
    }
    const Conversion c = log_match_internal::ReadConversion(format);
    const std::string_view rest = format.substr(c.length);
    if (c.kind == 's') {
      // Any text: the rest of the format decides. Last in the format, it takes the whole rest;
      // before a literal character, it may end only where that character stands, found by a
      // search, so a line of megabytes costs a pass or two.
      if (rest.empty()) return true;
      if (rest[0] == '%') {  // another conversion right after: every split
        for (size_t n = 0; n <= text.size(); ++n) {
          if (MatchesFormat(rest, text.substr(n))) return true;
        }
        return false;
      }
      for (size_t n = text.find(rest[0]); n != std::string_view::npos;
           n = text.find(rest[0], n + 1)) {
        if (MatchesFormat(rest, text.substr(n))) return true;
      }
      return false;
    }
    // The other conversions print at most what an int prints.
    const size_t longest = std::min(text.size(), MaxPrinted(c));
    for (size_t n = 0; n <= longest; ++n) {
      if (log_match_internal::Prints(c, text.substr(0, n)) && MatchesFormat(rest, text.substr(n))) {
        return true;
      }
    }
    return false;
  }
  return text.empty();
}

constexpr size_t ConversionCount(std::string_view format) {
  size_t count = 0;
  for (char c : format) count += c == '%' ? 1 : 0;
  return count;
}

// The row that wrote `text`: of the rows whose format matches it, the one with the fewest
// conversions (a line of its own beats a general one: "(recv-2). received data: ***" is the
// redacted row, not "%s"). nullptr when no row matches, or two equally specific rows do.
constexpr const LogLine* FindLogLine(std::string_view text) {
  const LogLine* found = nullptr;
  bool tied = false;
  for (const LogLine& row : kLogLines) {
    if (!MatchesFormat(row.format, text)) continue;
    const size_t count = ConversionCount(row.format);
    if (found == nullptr || count < ConversionCount(found->format)) {
      found = &row;
      tied = false;
    } else if (count == ConversionCount(found->format)) {
      tied = true;
    }
  }
  return tied ? nullptr : found;
}

}  // namespace rsu::protocol
