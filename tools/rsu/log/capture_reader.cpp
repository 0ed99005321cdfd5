// The streaming reader: lines in, records of interest out, one pass, no allocation per line once
// its buffers have grown. Most of a bug report is other programs' lines; those are turned down by
// marker_scan.h's search for a few markers over the bytes, before anything is parsed.
#include <string.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "log/capture.h"
#include "log/marker_scan.h"

namespace rsu::log {
namespace {

using std::string_view;

// Byte by byte: for the few bytes of these prefixes, a call of memcmp costs more than the compare.
bool StartsWith(string_view s, string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (s[i] != prefix[i]) return false;
  }
  return true;
}

// Removes the color modifier's escapes ("\x1b[38;5;75m" ... "\x1b[0m") into `out`.
void StripColor(string_view line, std::string* out) {
  out->clear();
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
      size_t end = i + 2;
      while (end < line.size() && ((line[end] >= '0' && line[end] <= '9') || line[end] == ';')) {
        ++end;
      }
      if (end < line.size() && line[end] == 'm') {
        i = end;
        continue;
      }
    }
    out->push_back(line[i]);
  }
}

// A bug report's section header: "------ SYSTEM LOG (logcat -v threadtime ...) ------".
bool SectionHeader(string_view line, bool* logcat) {
  if (line.size() < 14 || !StartsWith(line, "------ ") ||
      line.substr(line.size() - 7) != " ------") {
    return false;
  }
  *logcat = Holds(line, "(logcat ") || Holds(line, "/logcat ");
  return true;
}

constexpr size_t kMaxLine = size_t{1} << 20;

LineEnd LineEndBefore(const char* begin, const char* newline) {
  size_t crs = 0;
  while (newline - crs > begin && newline[-1 - static_cast<ptrdiff_t>(crs)] == '\r') ++crs;
  return crs == 0 ? LineEnd::kLf : crs == 1 ? LineEnd::kCrLf : LineEnd::kCrCrLf;
}

}  // namespace

bool Holds(string_view text, string_view part) {
  return part.empty() || memmem(text.data(), text.size(), part.data(), part.size()) != nullptr;
}

struct CaptureReader::State {
  bool in_sections = false;  // a section header was seen: only logcat sections hold log lines
  bool in_logcat = false;
  bool pending_long = false;  // `pending` is a `long` header whose message lines are being read
  Record pending;
  Record record;  // the line in hand, handed to the sink
  std::string uncolored;
  std::string carry;  // a line cut by the end of the text given to Feed
  BlockIndex index;   // of the block in hand, when Feed indexes it
  LineEnd line_end = LineEnd::kNone;
  // A time without a year takes the year of the last line that gave one.
  int year = kAssumedYear;
};

CaptureReader::CaptureReader(CaptureSink* sink) : sink_(sink), state_(std::make_unique<State>()) {}

CaptureReader::~CaptureReader() = default;

LineEnd CaptureReader::line_end() const { return state_->line_end; }

void CaptureReader::Feed(string_view text) { FeedWith(text, nullptr); }

void CaptureReader::FeedIndexed(string_view text, const BlockIndex& index) {
  FeedWith(text, index.begin == text.data() && index.end == text.data() + text.size() ? &index
                                                                                       : nullptr);
}

void CaptureReader::FeedWith(string_view text, const BlockIndex* indexed) {
  State& st = *state_;
  const char* at = text.data();
  const char* const end = at + text.size();
  if (indexed != nullptr) counts_.nul_bytes += indexed->nul_bytes;
  if (!st.carry.empty() || (at != end && st.line_end == LineEnd::kNone)) {
    const char* newline = static_cast<const char*>(memchr(at, '\n', end - at));
    // A line of the library is a few hundred bytes; one beyond kMaxLine is kept only that far,
    // so that a file with no line end is not held whole.
    const auto append = [&st](const char* from, const char* to) {
      st.carry.append(from, std::min(static_cast<size_t>(to - from),
                                     kMaxLine - std::min(kMaxLine, st.carry.size())));
    };
    const char* const upto = newline != nullptr ? newline : end;
    if (indexed == nullptr) counts_.nul_bytes += static_cast<size_t>(std::count(at, upto, '\0'));
    if (newline == nullptr) {
      append(at, end);
      return;
    }
    append(at, newline);
    if (st.line_end == LineEnd::kNone) {
      st.line_end = LineEndBefore(st.carry.data(), st.carry.data() + st.carry.size());
    }
    Line(st.carry);
    st.carry.clear();
    at = newline + 1;
  }
  if (indexed == nullptr) {
    st.index.begin = at;
    st.index.end = end;
    IndexBlock(at, end, &st.index.newlines, &st.index.markers, &counts_.nul_bytes);
    indexed = &st.index;
  }
  // The index may begin before `at`: the line that the carry ended was read above.
  const std::vector<const char*>& newlines = indexed->newlines;
  const std::vector<const char*>& markers = indexed->markers;
  size_t first = 0;
  while (first < newlines.size() && newlines[first] < at) ++first;
  size_t marker = 0;
  for (size_t n = first; n < newlines.size(); ++n) {
    const char* const newline = newlines[n];
    while (marker < markers.size() && markers[marker] < at) ++marker;
    const bool marked = marker < markers.size() && markers[marker] < newline;
    const string_view line(at, newline - at);
    at = newline + 1;
    // Most lines: another tag's, in threadtime, where nothing is pending. Counted as
    // LineOfInterest would count them, without its other tests.
    if (!marked && !st.pending_long && (!st.in_sections || st.in_logcat) &&
        LooksLikeClock(line, 0)) {
      ++counts_.lines;
      ++counts_.other_tags;
      continue;
    }
    LineOfInterest(line, marked);
  }
  st.carry.assign(at, end);
}

void CaptureReader::Line(string_view line) {
  LineOfInterest(line, FindMarker(line.data(), line.data() + line.size()) !=
                           line.data() + line.size());
}

void CaptureReader::Keep(const Record& record) {
  if (Holds(record.message, kDenied)) sink_->OnDenial(record);
  if (!record.has_tag || IsLibraryTag(record.tag)) {
    sink_->OnLibrary(record);
    return;
  }
  bool died = false;
  const int pid = ProcessEventPid(record.message, &died);
  if (pid >= 0) sink_->OnProcessEvent(record, pid, died);
  ++counts_.other_tags;
}

void CaptureReader::FlushLong() {
  State& st = *state_;
  if (!st.pending_long) return;
  st.pending_long = false;
  if (!st.pending.message.empty() && st.pending.message.back() == '\n') {
    st.pending.message.pop_back();
  }
  Keep(st.pending);
}

// A bug report's preamble, a section's header, or a line of a section that is no logcat's (whose
// denials, the kernel log's, are handed on still): counted as no logcat line. False for a line
// of logcat's, or of a capture without sections.
bool CaptureReader::OutsideLogcat(string_view line, bool marked) {
  State& st = *state_;
  bool logcat = false;
  if (StartsWith(line, "==")) {  // a bug report's preamble: "== dumpstate: ..."
    ++counts_.not_logcat;
    return true;
  }
  if (SectionHeader(line, &logcat)) {
    FlushLong();
    st.in_sections = true;
    st.in_logcat = logcat;
    counts_.bug_report = counts_.bug_report || logcat;
    ++counts_.not_logcat;
    return true;
  }
  if (st.in_sections && !st.in_logcat) {
    ++counts_.not_logcat;
    // The kernel log's denials count too: "[  12.3] type=1400 audit(...): avc: denied ...".
    if (marked && Holds(line, kDenied)) {
      Reset(&st.record);
      st.record.line = counts_.lines;
      st.record.message.assign(line);
      sink_->OnDenial(st.record);
    }
    return true;
  }
  return false;
}

// A line that none of the sink's markers is in: only counted. A line that starts as a log line is
// taken to be one.
void CaptureReader::CountOnly(string_view line) {
  State& st = *state_;
  bool log_line = LooksLikeLogLine(line, &st.year);
  if (!log_line && ParseLine(line, st.year, &st.record)) {  // liblog's host format, say
    log_line = true;
    if (st.record.year != 0) st.year = st.record.year;
  }
  if (log_line) {
    ++counts_.other_tags;
  } else if (!line.empty() && !StartsWith(line, "--------- ")) {
    // logcat's own separators ("--------- beginning of main") and blank lines are no log lines.
    ++counts_.unparsed;
    sink_->OnUnparsed(counts_.lines);
  }
}

// NOLINTNEXTLINE(readability-function-cognitive-complexity): one branch per kind of line, in order
void CaptureReader::LineOfInterest(string_view line, bool marked) {
  State& st = *state_;
  ++counts_.lines;
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // The color modifier colors whole lines: a line it did not color starts without an escape,
  // and what is only counted is counted by its start.
  if ((marked || (!line.empty() && line[0] == '\x1b')) &&
      memchr(line.data(), '\x1b', line.size()) != nullptr) {
    StripColor(line, &st.uncolored);
    line = st.uncolored;
    marked = FindMarker(line.data(), line.data() + line.size()) != line.data() + line.size();
  }

  if (OutsideLogcat(line, marked)) return;

  if (st.pending_long) {
    if (ParseLongHeader(line, st.year, &st.record)) {
      FlushLong();
    } else if (line.empty()) {
      FlushLong();  // the blank line after an entry
      return;
    } else {
      st.pending.message.append(line);
      st.pending.message.push_back('\n');
      return;
    }
  }
  const bool long_header = StartsWith(line, "[ ");
  // The thread and process formats put no tag, or the tag last, after "P(".
  const bool untagged = line.size() >= 2 && IsPriority(line[0]) && line[1] == '(';
  if (!marked && !long_header && !untagged) {
    CountOnly(line);  // none of the sink's
    return;
  }
  if (long_header && ParseLongHeader(line, st.year, &st.pending)) {
    st.pending.line = counts_.lines;
    if (st.pending.year != 0) st.year = st.pending.year;
    st.pending_long = true;
    return;
  }
  if (ParseLine(line, st.year, &st.record)) {
    st.record.line = counts_.lines;
    if (st.record.year != 0) st.year = st.record.year;
    Keep(st.record);
    return;
  }
  if (!line.empty() && !StartsWith(line, "--------- ")) {
    ++counts_.unparsed;
    sink_->OnUnparsed(counts_.lines);
  }
}

void CaptureReader::Finish() {
  State& st = *state_;
  if (!st.carry.empty()) {
    Line(st.carry);
    st.carry.clear();
  }
  FlushLong();
}

const char* PackagingName(Packaging packaging) {
  switch (packaging) {
    case Packaging::kText: return "text";
    case Packaging::kGzip: return "gzip";
    case Packaging::kZip: return "zip";
  }
  return "?";
}

const char* EncodingName(Encoding encoding) {
  switch (encoding) {
    case Encoding::kUtf8: return "UTF-8";
    case Encoding::kUtf8Bom: return "UTF-8 with a BOM";
    case Encoding::kUtf16Le: return "UTF-16LE";
    case Encoding::kUtf16Be: return "UTF-16BE";
  }
  return "?";
}

const char* LineEndName(LineEnd line_end) {
  switch (line_end) {
    case LineEnd::kNone: return "none";
    case LineEnd::kLf: return "LF";
    case LineEnd::kCrLf: return "CRLF";
    case LineEnd::kCrCrLf: return "CR CR LF";
  }
  return "?";
}

}  // namespace rsu::log
