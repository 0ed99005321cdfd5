#include "log/line_match.h"

#include <array>
#include <iterator>
#include <utility>

namespace rsu::log {
namespace {

using protocol::LineId;
using protocol::LogLine;
using std::string_view;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsUpperHex(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F'); }
int HexValue(char c) { return IsDigit(c) ? c - '0' : c - 'A' + 10; }

// The conversion at format[f] ('%' there): its letter, and how many format bytes it takes.
struct Spec {
  char letter;
  size_t length;  // of the conversion in the format
  size_t width;   // 0 when none is given
};
Spec Conversion(string_view format, size_t f) {
  size_t end = f + 1;
  size_t width = 0;
  while (end < format.size() && IsDigit(format[end])) width = width * 10 + (format[end++] - '0');
  return {end < format.size() ? format[end] : '\0', end + 1 - f, width};
}

// The literal text from format[f] up to the next conversion or the end.
string_view LiteralAt(string_view format, size_t f) {
  const size_t next = format.find('%', f);
  return format.substr(f, next == string_view::npos ? string_view::npos : next - f);
}

bool Match(string_view text, size_t t, string_view format, size_t f, MatchedLine* out) {
  while (f < format.size()) {
    if (format[f] != '%') {
      const string_view literal = LiteralAt(format, f);
      if (text.substr(t, literal.size()) != literal) return false;
      t += literal.size();
      f += literal.size();
      continue;
    }
    const auto [letter, length, width] = Conversion(format, f);
    f += length;
    if (letter == 'c') {
      if (t >= text.size()) return false;
      out->character = text[t++];
    } else if (letter == 'd') {
      const size_t begin = t;
      if (t < text.size() && text[t] == '-') ++t;
      const size_t digits = t;
      int64_t value = 0;
      // Eleven digits at most: an int's range, with room to see one too long.
      while (t < text.size() && IsDigit(text[t]) && t - digits < 11) value = value * 10 + (text[t++] - '0');
      if (t == digits) return false;
      out->numbers.push_back(text[begin] == '-' ? -value : value);
    } else if (letter == 'X') {
      // The library writes bytes this way: as many digits as the width, %02X two.
      const size_t digits = t;
      const size_t most = width > 0 ? width : 8;
      int64_t value = 0;
      while (t < text.size() && IsUpperHex(text[t]) && t - digits < most) value = value * 16 + HexValue(text[t++]);
      if (t == digits || t - digits < width) return false;
      out->numbers.push_back(value);
    } else if (letter == 's') {
      if (f == format.size()) {
        out->text.assign(text.substr(t));
        return true;
      }
      // The shortest text after which the rest of the format matches.
      const string_view next = LiteralAt(format, f);
      const size_t numbers = out->numbers.size();
      for (size_t at = text.find(next, t); at != string_view::npos; at = text.find(next, at + 1)) {
        out->numbers.resize(numbers);
        if (Match(text, at, format, f, out)) {
          out->text.assign(text.substr(t, at - t));
          return true;
        }
      }
      return false;
    } else {
      return false;  // a conversion the library does not use
    }
  }
  return t == text.size();
}

// For a row that begins with the operation's name: the operation the message names.
const protocol::Operation* NamedOperation(string_view message) {
  const size_t colon = message.find(": ");
  return colon == string_view::npos ? nullptr : protocol::FindByFunction(message.substr(0, colon));
}

// A row prepared for matching: lines withheld as "***" are looked for as the row with the data.
struct Matcher {
  const LogLine* row;
  LineId reported;     // the row reported: the one with the data for a withheld line
  string_view prefix;  // the literal text before the first conversion
  bool named;          // begins with the operation's name ("%s: ...")
  bool withheld;       // the "***" form of a traffic line
  // The operation whose name the row spells out (the update's and the reset's own lines).
  const protocol::Operation* spelled;
};

LineId WithData(LineId id) {
  switch (id) {
    case LineId::kRecvDataRedacted:
      return LineId::kRecvData;
    case LineId::kSendCommandRedacted:
      return LineId::kSendCommand;
    default:
      return id;
  }
}

// The update and the reset spell their names into their own entry and exit lines; the exchange
// reads those as it reads every operation's (the reset's entry has no buffer length: its own).
LineId Reported(LineId id) {
  switch (id) {
    case LineId::kUpdateEntry:
      return LineId::kOperationEntry;
    case LineId::kUpdateExit:
    case LineId::kResetExit:
      return LineId::kOperationExit;
    default:
      return WithData(id);
  }
}

// The rows by tag and by the first byte of their text, so that a line is tried against the few
// rows it can be; within each list withheld lines first, as "***" would match their rows with
// the data as well.
struct Index {
  static constexpr size_t kTags = std::size(protocol::kLibraryTags);
  std::vector<Matcher> matchers;
  std::array<std::array<std::vector<const Matcher*>, 256>, kTags> by_first;
  std::array<std::vector<const Matcher*>, kTags> named;
};

size_t TagIndex(string_view tag) {
  for (size_t i = 0; i < Index::kTags; ++i) {
    if (protocol::kLibraryTags[i] == tag) return i;
  }
  return Index::kTags;
}

const Index& TheIndex() {
  static const Index* index = [] {
    auto* made = new Index();
    for (int pass = 0; pass < 2; ++pass) {
      for (const LogLine& row : protocol::kLogLines) {
        if ((WithData(row.id) != row.id) != (pass == 0)) continue;
        const string_view format = row.format;
        const bool named = format.substr(0, 2) == "%s";
        const protocol::Operation* spelled = nullptr;
        if (!named && (row.step == protocol::Step::kEntry || row.step == protocol::Step::kExit)) {
          spelled = NamedOperation(format);
        }
        made->matchers.push_back({&row, Reported(row.id), LiteralAt(format, 0), named,
                                  WithData(row.id) != row.id, spelled});
      }
    }
    for (const Matcher& matcher : made->matchers) {
      const size_t tag = TagIndex(matcher.row->tag);
      if (matcher.named) {
        made->named[tag].push_back(&matcher);
      } else if (!matcher.prefix.empty()) {
        made->by_first[tag][static_cast<unsigned char>(matcher.prefix[0])].push_back(&matcher);
      }
    }
    return made;
  }();
  return *index;
}

const protocol::Operation* DispatchedOperation(LineId id) {
  for (const protocol::Operation& op : protocol::kOperations) {
    if (op.request_id != 0 && op.dispatch_line == id) return &op;
  }
  return nullptr;
}

void Clear(MatchedLine* out) {
  out->operation = nullptr;
  out->numbers.clear();
  out->text.clear();
  out->character = 0;
  out->redacted = false;
}

bool Found(const Matcher& matcher, MatchedLine* out) {
  out->id = matcher.reported;
  out->row = matcher.row;
  out->redacted = matcher.withheld;
  if (out->redacted) out->text = "***";
  if (matcher.spelled != nullptr) out->operation = matcher.spelled;
  if (matcher.row->step == protocol::Step::kDispatch) {
    out->operation = DispatchedOperation(matcher.row->id);
  }
  return true;
}

// The line under one tag's rows.
bool MatchUnder(size_t tag, string_view message, MatchedLine* out) {
  const Index& index = TheIndex();
  if (message.empty()) return false;
  for (const Matcher* matcher : index.by_first[tag][static_cast<unsigned char>(message[0])]) {
    if (message.substr(0, matcher->prefix.size()) != matcher->prefix) continue;
    Clear(out);
    if (Match(message, 0, matcher->row->format, 0, out)) return Found(*matcher, out);
  }
  if (index.named[tag].empty()) return false;
  const protocol::Operation* named = NamedOperation(message);
  if (named == nullptr) return false;
  // The name is the operation's; the rest of the line follows the format.
  const size_t name_length = string_view(named->function).size();
  for (const Matcher* matcher : index.named[tag]) {
    Clear(out);
    if (!Match(message, name_length, matcher->row->format, 2, out)) continue;
    Found(*matcher, out);
    out->operation = named;
    return true;
  }
  return false;
}

}  // namespace

bool MatchFormat(string_view message, string_view format, MatchedLine* out) {
  return Match(message, 0, format, 0, out);
}

bool MatchLibraryLine(const Record& record, MatchedLine* out) {
  const string_view message = record.message;
  if (record.has_tag) {
    const size_t tag = TagIndex(record.tag);
    return tag < Index::kTags && MatchUnder(tag, message, out);
  }
  // Without a tag (the thread format), under any of them.
  for (size_t tag = 0; tag < Index::kTags; ++tag) {
    if (MatchUnder(tag, message, out)) return true;
  }
  return false;
}

}  // namespace rsu::log
