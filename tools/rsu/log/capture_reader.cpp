// The streaming reader: lines in, records of interest out, one pass, no allocation per line once
// its buffers have grown. Most of a bug report is other programs' lines; those are turned down by
// a search for a few markers over the bytes (16 at a time), before anything is parsed.
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <optional>
#include <vector>

#include "log/capture.h"

namespace rsu::log {
namespace {

using std::string_view;

// A line that the sink can want holds one of these: a library tag begins with "[RSU]", a denial
// says "avc: denied", and each of ProcessEventPid's forms holds one of the others. Kept in step
// with ProcessEventPid: a form it learns needs its marker here.
constexpr string_view kDenied = "avc: denied";
bool MarkerAt(const char* at, const char* end) {
  auto is = [at, end](string_view marker) {
    return static_cast<size_t>(end - at) >= marker.size() &&
           memcmp(at, marker.data(), marker.size()) == 0;
  };
  switch (*at) {
    case '[': return is("[RSU]");
    case 'a': return is(kDenied);
    case ')': return is(") has died");
    case 'K': return is("Kill");  // "Killing 123:x/..." and "Kill 'x' (123), ..."
    case 'S': return is("Start proc ") || is("Service '");
    case 'F': return is("Fatal signal ");
    default: return false;
  }
}

// The first marker in [begin, end), or end. Sixteen positions at a time, each tested for its
// marker's first byte and one or two later bytes that seldom follow it at that distance (an "S"
// with a "p" six bytes on, not the "St" that begins a word on every other line of a log); a
// position is looked at only when they match. Fewer compares than three bytes of each marker.
#if defined(__SSE2__)
using Bytes16 = __m128i;
inline Bytes16 Load16(const char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }
inline Bytes16 Same(Bytes16 v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }
inline Bytes16 And(Bytes16 x, Bytes16 y) { return _mm_and_si128(x, y); }
inline Bytes16 Or(Bytes16 x, Bytes16 y) { return _mm_or_si128(x, y); }
inline uint32_t Mask(Bytes16 v) { return static_cast<uint32_t>(_mm_movemask_epi8(v)); }
#else
// GCC's and clang's vector extensions: NEON on arm64.
using Bytes16 = signed char __attribute__((vector_size(16)));
inline Bytes16 Load16(const char* at) {
  Bytes16 v;
  memcpy(&v, at, sizeof v);
  return v;
}
inline Bytes16 Same(Bytes16 v, char c) { return v == static_cast<signed char>(c); }
inline Bytes16 And(Bytes16 x, Bytes16 y) { return x & y; }
inline Bytes16 Or(Bytes16 x, Bytes16 y) { return x | y; }
inline uint32_t Mask(Bytes16 v) {
  uint64_t halves[2];
  memcpy(halves, &v, sizeof halves);
  if ((halves[0] | halves[1]) == 0) return 0;
  uint32_t mask = 0;
  for (unsigned i = 0; i < 16; ++i) mask |= v[i] != 0 ? 1U << i : 0U;
  return mask;
}
#endif

// Where, among sixteen positions from `at`, a marker can begin. Every marker of MarkerAt must
// pass: its first byte and the bytes tested after it are the marker's own.
inline uint32_t MarkerHits(const char* at) {
  const Bytes16 b0 = Load16(at);
  const Bytes16 b2 = Load16(at + 2);
  const Bytes16 b3 = Load16(at + 3);
  const Bytes16 b6 = Load16(at + 6);
  const Bytes16 library = And(Same(b0, '['), Same(Load16(at + 1), 'R'));       // "[RSU]"
  const Bytes16 denied = And(And(Same(b0, 'a'), Same(b2, 'c')), Same(b3, ':'));  // "avc: denied"
  const Bytes16 died = And(Same(b0, ')'), Same(b2, 'h'));                        // ") has died"
  const Bytes16 kill = And(Same(b0, 'K'), Same(b3, 'l'));                        // "Kill"
  // "Start proc ", "Service '"
  const Bytes16 start = And(Same(b0, 'S'), Or(Same(b6, 'p'), Same(Load16(at + 8), '\'')));
  const Bytes16 fatal = And(Same(b0, 'F'), Same(b6, 's'));  // "Fatal signal "
  return Mask(Or(Or(Or(library, denied), Or(died, kill)), Or(start, fatal)));
}

constexpr ptrdiff_t kScanWidth = 16 + 8;  // the bytes MarkerHits reads

const char* FindMarker(const char* begin, const char* end) {
  const char* at = begin;
  for (; end - at > kScanWidth; at += 16) {
    for (uint32_t bits = MarkerHits(at); bits != 0; bits &= bits - 1) {
      const char* p = at + __builtin_ctz(bits);
      if (MarkerAt(p, end)) return p;
    }
  }
  for (; at < end; ++at) {
    if (MarkerAt(at, end)) return at;
  }
  return end;
}

// Sixty-four positions from `at`: where lines end and where a marker can begin, a bit each.
struct Bits64 {
  uint64_t newlines;
  uint64_t hits;
};
constexpr ptrdiff_t kBits64Width = 64 + 8;  // the bytes a Bits64 is made of

inline Bits64 Scan64(const char* at) {
  Bits64 bits = {0, 0};
  for (unsigned i = 0; i < 64; i += 16) {
    bits.newlines |= uint64_t{Mask(Same(Load16(at + i), '\n'))} << i;
    bits.hits |= uint64_t{MarkerHits(at + i)} << i;
  }
  return bits;
}

#if defined(__x86_64__)
// The same with AVX2, 32 positions to a compare, where the processor has it (nearly every x86-64
// of the last ten years); the build itself asks for no more than SSE2. Kept in step with
// MarkerHits.
__attribute__((target("avx2"))) inline __m256i Load32(const char* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}
__attribute__((target("avx2"))) inline __m256i Same32(__m256i v, char c) {
  return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(c));
}
__attribute__((target("avx2"))) inline Bits64 Scan64Avx2(const char* at) {
  Bits64 bits = {0, 0};
  for (unsigned i = 0; i < 64; i += 32) {
    const char* from = at + i;
    const __m256i b0 = Load32(from);
    const __m256i b2 = Load32(from + 2);
    const __m256i b3 = Load32(from + 3);
    const __m256i b6 = Load32(from + 6);
    const __m256i library = _mm256_and_si256(Same32(b0, '['), Same32(Load32(from + 1), 'R'));
    const __m256i denied =
        _mm256_and_si256(_mm256_and_si256(Same32(b0, 'a'), Same32(b2, 'c')), Same32(b3, ':'));
    const __m256i died = _mm256_and_si256(Same32(b0, ')'), Same32(b2, 'h'));
    const __m256i kill = _mm256_and_si256(Same32(b0, 'K'), Same32(b3, 'l'));
    const __m256i start = _mm256_and_si256(
        Same32(b0, 'S'), _mm256_or_si256(Same32(b6, 'p'), Same32(Load32(from + 8), '\'')));
    const __m256i fatal = _mm256_and_si256(Same32(b0, 'F'), Same32(b6, 's'));
    const __m256i hits = _mm256_or_si256(
        _mm256_or_si256(_mm256_or_si256(library, denied), _mm256_or_si256(died, kill)),
        _mm256_or_si256(start, fatal));
    bits.newlines |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(Same32(b0, '\n')))} << i;
    bits.hits |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(hits))} << i;
  }
  return bits;
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2") != 0;
  return has;
}
#endif

// One pass over a block for both what Feed needs: where its lines end and where markers are.
// Cheaper than a memchr per line, whose start-up costs as much as a short line's bytes.
// Inlined into each caller, so that the AVX2 one compiles it, and its Scan, with AVX2.
template <Bits64 (*Scan)(const char*)>
__attribute__((always_inline)) inline void IndexBlockWith(const char* begin, const char* end,
                                                          std::vector<const char*>* newlines,
                                                          std::vector<const char*>* markers) {
  newlines->clear();
  markers->clear();
  const char* at = begin;
  for (; end - at >= kBits64Width; at += 64) {
    const Bits64 bits = Scan(at);
    for (uint64_t b = bits.newlines; b != 0; b &= b - 1) {
      newlines->push_back(at + __builtin_ctzll(b));
    }
    for (uint64_t b = bits.hits; b != 0; b &= b - 1) {
      const char* p = at + __builtin_ctzll(b);
      if (MarkerAt(p, end)) markers->push_back(p);
    }
  }
  for (; at < end; ++at) {
    if (*at == '\n') newlines->push_back(at);
    if (MarkerAt(at, end)) markers->push_back(at);
  }
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void IndexBlockAvx2(const char* begin, const char* end,
                                                    std::vector<const char*>* newlines,
                                                    std::vector<const char*>* markers) {
  IndexBlockWith<Scan64Avx2>(begin, end, newlines, markers);
}
#endif

void IndexBlock(const char* begin, const char* end, std::vector<const char*>* newlines,
                std::vector<const char*>* markers) {
#if defined(__x86_64__)
  if (HasAvx2()) {
    IndexBlockAvx2(begin, end, newlines, markers);
    return;
  }
#endif
  IndexBlockWith<Scan64>(begin, end, newlines, markers);
}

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
  std::vector<const char*> newlines;  // of the block in hand
  std::vector<const char*> markers;
  LineEnd line_end = LineEnd::kNone;
  // A time without a year takes the year of the last line that gave one.
  int year = kAssumedYear;
};

CaptureReader::CaptureReader(CaptureSink* sink) : sink_(sink), state_(std::make_unique<State>()) {}

CaptureReader::~CaptureReader() = default;

LineEnd CaptureReader::line_end() const { return state_->line_end; }

void CaptureReader::Feed(string_view text) {
  State& st = *state_;
  const char* at = text.data();
  const char* const end = at + text.size();
  if (!st.carry.empty() || (at != end && st.line_end == LineEnd::kNone)) {
    const char* newline = static_cast<const char*>(memchr(at, '\n', end - at));
    // A line of the library is a few hundred bytes; one beyond kMaxLine is kept only that far,
    // so that a file with no line end is not held whole.
    const auto append = [&st](const char* from, const char* to) {
      st.carry.append(from, std::min(static_cast<size_t>(to - from),
                                     kMaxLine - std::min(kMaxLine, st.carry.size())));
    };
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
  IndexBlock(at, end, &st.newlines, &st.markers);
  size_t marker = 0;
  for (const char* newline : st.newlines) {
    while (marker < st.markers.size() && st.markers[marker] < at) ++marker;
    LineOfInterest(string_view(at, newline - at),
                   marker < st.markers.size() && st.markers[marker] < newline);
    at = newline + 1;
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

  bool logcat = false;
  if (StartsWith(line, "==")) {  // a bug report's preamble: "== dumpstate: ..."
    ++counts_.not_logcat;
    return;
  }
  if (SectionHeader(line, &logcat)) {
    FlushLong();
    st.in_sections = true;
    st.in_logcat = logcat;
    counts_.bug_report = counts_.bug_report || logcat;
    ++counts_.not_logcat;
    return;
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
    return;
  }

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
    // None of the sink's: only counted. A line that starts as a log line is taken to be one.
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
    }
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
  if (!line.empty() && !StartsWith(line, "--------- ")) ++counts_.unparsed;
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
