#include "log/line_match.h"

#include <stdint.h>

#include <array>
#include <iterator>
#include <utility>

#include "protocol/log_match.h"

namespace rsu::log {
namespace {

using protocol::LineId;
using protocol::LogLine;
using std::string_view;

// Where a match leaves a line's values.
class Values {
 public:
  explicit Values(MatchedLine* out) : out_(out) {}
  void Number(int64_t number) { out_->numbers.push_back(number); }
  void Character(char character) { out_->character = character; }
  void Text(string_view text) { out_->text.assign(text); }
  size_t Mark() const { return out_->numbers.size(); }
  void Rewind(size_t mark) { out_->numbers.resize(mark); }

 private:
  MatchedLine* out_;
};

bool Match(string_view text, string_view format, MatchedLine* out) {
  Values values(out);
  return protocol::ReadAsFormat<protocol::Reading::kLongest>(format, text, values);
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
        made->matchers.push_back({&row, Reported(row.id), protocol::LiteralPrefix(format), named,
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
    if (Match(message, matcher->row->format, out)) return Found(*matcher, out);
  }
  if (index.named[tag].empty()) return false;
  const protocol::Operation* named = NamedOperation(message);
  if (named == nullptr) return false;
  // The name is the operation's; the rest of the line follows the format.
  const string_view rest = message.substr(string_view(named->function).size());
  for (const Matcher* matcher : index.named[tag]) {
    Clear(out);
    if (!Match(rest, string_view(matcher->row->format).substr(2), out)) continue;
    Found(*matcher, out);
    out->operation = named;
    return true;
  }
  return false;
}

}  // namespace

bool MatchFormat(string_view message, string_view format, MatchedLine* out) {
  return Match(message, format, out);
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
