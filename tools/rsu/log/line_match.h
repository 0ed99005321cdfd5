// Recognising the library's lines by the catalogue's own formats (protocol/log_lines.h): a
// message is matched against printf's conversions as the library writes them, so a line reworded
// in the catalogue is matched by its new words or not at all, never by a copy kept here.
#pragma once

#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "log/capture.h"
#include "protocol/log_lines.h"
#include "protocol/operations.h"

namespace rsu::log {

struct MatchedLine {
  protocol::LineId id{};
  const protocol::LogLine* row = nullptr;
  // The operation that an entry, exit or dispatcher line names; nullptr for other lines.
  const protocol::Operation* operation = nullptr;
  std::vector<int64_t> numbers;  // %d and %02X, in order
  std::string text;              // the first %s other than the operation's name
  char character = 0;            // %c
  bool redacted = false;         // a traffic line with "***" in place of the data
};

// Matches `message` against one printf format: %d (a decimal int, maybe negative), %02X (hex
// digits), %c (one character) and %s (any text, up to what follows it in the format).
bool MatchFormat(std::string_view message, std::string_view format, MatchedLine* out);

// The catalogue's line that a record is, honouring its tag when the format has one. Lines
// withheld as "***" come back as the line with the data (redacted set, text "***"), and the
// entry and exit lines only for a name that is an operation's.
bool MatchLibraryLine(const Record& record, MatchedLine* out);

}  // namespace rsu::log
