// Matching a message against the formats of log_lines.h: which row of kLogLines wrote a line, and
// the values printf put in it. For the tools and the tests; the library itself never matches a
// line. Every conversion the formats use (%d, %s, %c and %0<width>X) is read here only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <string_view>

#include "protocol/log_lines.h"

namespace rsu::protocol {

// How much of the text a conversion may take.
enum class Reading {
  // Exactly what printf could have written: %d without a leading zero, %0<width>X from its
  // width up to an int's eight digits with no zero before the width; every length the text
  // allows is tried. The tests' check that each line the library writes is a row's.
  kPrintf,
  // As a reader of captures takes them, at speed: a conversion takes the longest run of its
  // digits it can hold (%d eleven after its sign, %0<width>X its width, %X eight), leading
  // zeros and all, and is never tried shorter.
  kLongest,
};

// The literal text a format begins with, up to its first conversion.
constexpr std::string_view LiteralPrefix(std::string_view format) {
  return format.substr(0, format.find('%'));
}

namespace log_match_internal {

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsUpperHexDigit(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F'); }
constexpr int HexValue(char c) { return IsDigit(c) ? c - '0' : c - 'A' + 10; }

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

// The lengths of text a %d, %X or %c can take at the start of a text; longest 0: none.
struct Span {
  size_t shortest = 0;
  size_t longest = 0;
};

// How many characters from `from` on satisfy `is`, at most `most`.
template <typename Is>
constexpr size_t RunOf(std::string_view text, size_t from, size_t most, Is is) {
  size_t n = 0;
  while (from + n < text.size() && n < most && is(text[from + n])) ++n;
  return n;
}

template <Reading kReading>
constexpr Span Lengths(const Conversion& c, std::string_view text) {
  constexpr bool kPrintf = kReading == Reading::kPrintf;
  switch (c.kind) {
    case 'c':
      return text.empty() ? Span{} : Span{1, 1};
    case 'd': {
      // "-2147483648": eleven characters; a reader allows eleven digits, to see one too long.
      const size_t sign = !text.empty() && text[0] == '-' ? 1 : 0;
      const size_t digits = RunOf(text, sign, kPrintf ? 11 - sign : 11, IsDigit);
      if (digits == 0) return {};
      if (!kPrintf) return {sign + digits, sign + digits};
      return {sign + 1, text[sign] == '0' ? sign + 1 : sign + digits};
    }
    case 'X': {
      // "FFFFFFFF" at most from printf; a reader takes what the library writes: bytes, %02X.
      const size_t most = kPrintf ? std::max<size_t>(c.width, 8) : (c.width > 0 ? c.width : 8);
      const size_t least = std::max<size_t>(c.width, 1);
      const size_t digits = RunOf(text, 0, most, IsUpperHexDigit);
      if (digits < least) return {};
      if (!kPrintf) return {digits, digits};
      return {least, text[0] == '0' ? least : digits};
    }
    default:
      return {};
  }
}

// The value of a %d's or a %X's text.
constexpr int64_t ValueOf(const Conversion& c, std::string_view printed) {
  const bool negative = c.kind == 'd' && !printed.empty() && printed[0] == '-';
  int64_t value = 0;
  for (size_t i = negative ? 1 : 0; i < printed.size(); ++i) {
    value = c.kind == 'd' ? value * 10 + (printed[i] - '0') : value * 16 + HexValue(printed[i]);
  }
  return negative ? -value : value;
}

// One reading of a conversion's text into the values.
template <typename Values>
constexpr void Take(const Conversion& c, std::string_view printed, Values& values) {
  if (c.kind == 'c') {
    values.Character(printed[0]);
  } else {
    values.Number(ValueOf(c, printed));
  }
}

}  // namespace log_match_internal

// True when `text` reads as `format` (conversions as in kLogLines). The values go to `values`,
// in order: Number for each %d and %X, Character for %c, Text for the first %s (the text of
// each %s is the shortest after which the rest of the format matches). Mark and Rewind drop
// the numbers of a reading that came to nothing.
template <Reading kReading, typename Values>
constexpr bool ReadAsFormat(std::string_view format, std::string_view text, Values& values) {
  using log_match_internal::Conversion;
  while (!format.empty()) {
    if (format[0] != '%') {
      const std::string_view literal = LiteralPrefix(format);
      if (text.substr(0, literal.size()) != literal) return false;
      format.remove_prefix(literal.size());
      text.remove_prefix(literal.size());
      continue;
    }
    const Conversion c = log_match_internal::ReadConversion(format);
    format.remove_prefix(c.length);
    if (c.kind == 's') {
      // Any text: the rest of the format decides. Last in the format, it takes the whole rest;
      // before a literal, it may end only where that literal stands, found by a search, so a
      // line of megabytes costs a pass or two; before another conversion, anywhere.
      if (format.empty()) {
        values.Text(text);
        return true;
      }
      const std::string_view next = LiteralPrefix(format);
      const size_t mark = values.Mark();
      for (size_t at = text.find(next); at != std::string_view::npos;
           at = text.find(next, at + 1)) {
        values.Rewind(mark);
        if (ReadAsFormat<kReading>(format, text.substr(at), values)) {
          values.Text(text.substr(0, at));
          return true;
        }
      }
      return false;
    }
    const log_match_internal::Span span = log_match_internal::Lengths<kReading>(c, text);
    if (span.longest == 0) return false;
    if (span.shortest == span.longest) {  // one reading: no need to come back
      log_match_internal::Take(c, text.substr(0, span.longest), values);
      text.remove_prefix(span.longest);
      continue;
    }
    const size_t mark = values.Mark();
    for (size_t n = span.shortest; n <= span.longest; ++n) {
      values.Rewind(mark);
      log_match_internal::Take(c, text.substr(0, n), values);
      if (ReadAsFormat<kReading>(format, text.substr(n), values)) return true;
    }
    return false;
  }
  return text.empty();
}

// Values a yes or no does not keep.
struct NoValues {
  constexpr void Number(int64_t /*number*/) {}
  constexpr void Character(char /*character*/) {}
  constexpr void Text(std::string_view /*text*/) {}
  constexpr size_t Mark() const { return 0; }
  constexpr void Rewind(size_t /*mark*/) {}
};

// True when printf could have written `text` with `format` (conversions as in kLogLines).
constexpr bool MatchesFormat(std::string_view format, std::string_view text) {
  NoValues none;
  return ReadAsFormat<Reading::kPrintf>(format, text, none);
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
