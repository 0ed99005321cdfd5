// Reading a logcat capture: every text format that `adb logcat -v ...` and bug reports write, and
// the lines that liblog writes to stderr on a Linux host, detected line by line. No library
// calls and no files: the reader takes the text and hands records to a sink (input.h opens files,
// archives and standard input and decodes them into that text).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "log/marker_scan.h"
#include "protocol/log_lines.h"

namespace rsu::log {

// The tags that the library writes under, as its log-line catalogue names them.
using protocol::kTagAdaptor;
using protocol::kTagDispatch;
using protocol::kTagSimlock;

bool IsLibraryTag(std::string_view tag);

// A logcat priority letter: V D I W E F, S (silent) and A (assert).
constexpr bool IsPriority(char c) {
  return c == 'V' || c == 'D' || c == 'I' || c == 'W' || c == 'E' || c == 'F' || c == 'S' ||
         c == 'A';
}

// Which clock a record's time is on. Times on different clocks are never compared.
enum class Clock {
  kNone,     // the format has no time (brief, process, thread, tag)
  kWall,     // a calendar date and time; without a year in the text, a fixed one is assumed
  kSeconds,  // seconds as a number: the epoch or monotonic modifiers
};

// One log line, as far as its format tells.
struct Record {
  size_t line = 0;   // 1-based line number in the input (the header line of a `long` entry)
  std::string time;  // the time as written, "" when the format has none
  Clock clock = Clock::kNone;
  int64_t time_us = 0;       // on `clock`: microseconds (UTC where the text gives a zone)
  int64_t resolution_us = 0;  // what the text can tell apart: 1000 for milliseconds, ...
  int year = 0;               // as written; 0 when the text has none
  int pid = -1;              // -1: the format does not say
  int tid = -1;
  char priority = '?';  // V D I W E F
  std::string tag;      // "" when the format has none (thread)
  bool has_tag = false;
  std::string message;
};

// What a reader counted of the lines it did not hand on.
struct CaptureCounts {
  size_t lines = 0;          // lines read
  size_t other_tags = 0;     // logcat lines of other tags
  size_t unparsed = 0;       // lines in no known format (outside a bug report's other sections)
  size_t not_logcat = 0;     // lines of a bug report's sections that are not logcat
  bool bug_report = false;   // logcat sections were found and read
  size_t nul_bytes = 0;      // NUL bytes in the text, read as any other byte
};

// How a capture's bytes were packed around its text, found from its first bytes.
enum class Packaging {
  kText,  // the text itself
  kGzip,  // one gzip stream (or several, one after the other)
  kZip,   // a zip archive (an `adb bugreport`), of which one entry is read
};

// The text's encoding. UTF-16 is converted to UTF-8 as it is read.
enum class Encoding {
  kUtf8,         // also plain ASCII
  kUtf8Bom,      // UTF-8 behind a byte order mark
  kUtf16Le,      // behind the mark FF FE
  kUtf16Be,      // behind the mark FE FF
};

// The lines' ends, as the first line end found: LF, CR LF, or CR CR LF (a Windows shell's
// redirect of a text that had CR LF already). Every line is read the same whichever it is.
enum class LineEnd { kNone, kLf, kCrLf, kCrCrLf };

// Where a capture came from.
struct SourceInfo {
  std::string name;   // the path as given; "standard input" for "-"
  Packaging packaging = Packaging::kText;
  std::string entry;  // the archive's entry that was read ("bugreport-x-2024-12-23.txt"), or ""
  Encoding encoding = Encoding::kUtf8;
  LineEnd line_end = LineEnd::kNone;
};

const char* PackagingName(Packaging packaging);  // "text", "gzip", "zip"
const char* EncodingName(Encoding encoding);     // "UTF-8", "UTF-8 with a BOM", "UTF-16LE", ...
const char* LineEndName(LineEnd line_end);       // "none", "LF", "CRLF", "CR CR LF"

// Takes the lines of interest as a reader finds them. `record` is the reader's own and is valid
// only during the call (it is reused for the next line): a sink copies what it keeps.
class CaptureSink {
 public:
  CaptureSink() = default;
  CaptureSink(const CaptureSink&) = default;
  CaptureSink& operator=(const CaptureSink&) = default;
  virtual ~CaptureSink() = default;
  // A line of the library's tags, or a line without a tag (the thread format), which may be
  // the library's.
  virtual void OnLibrary(const Record& record) { (void)record; }
  // An SELinux denial ("avc: denied"), from any section of a bug report, the kernel log
  // included (its records there have no tag, pid or time). Comes before OnLibrary or
  // OnProcessEvent for the same line when it is one of those too.
  virtual void OnDenial(const Record& record) { (void)record; }
  // A line of another tag that tells of a process's start or death (see ProcessEventPid).
  virtual void OnProcessEvent(const Record& record, int pid, bool died) {
    (void)record;
    (void)pid;
    (void)died;
  }
  // What the source is, once its packaging (and a zip archive's entry) is known: before its first
  // line.
  virtual void OnSource(const SourceInfo& source) { (void)source; }
  // A warning about the source that does not stop its reading ("main_entry.txt names x.txt, which
  // the archive does not hold: ..."), without the source's name.
  virtual void OnNote(const std::string& note) { (void)note; }
  // A line in no logcat format (where a capture is damaged, or holds text that is none): its
  // number only.
  virtual void OnUnparsed(size_t line) { (void)line; }
};

// The streaming reader: takes a capture's text a line at a time, UTF-8, without its line end (CR
// characters left at the end are dropped), and hands on the lines of interest. A line that none
// of the sink's methods can want is turned down by a look at its bytes before it is parsed, and
// no line allocates once the reader's buffers have grown to the longest line.
class CaptureReader {
 public:
  explicit CaptureReader(CaptureSink* sink);
  CaptureReader(const CaptureReader&) = delete;
  CaptureReader& operator=(const CaptureReader&) = delete;
  ~CaptureReader();

  // Any number of bytes of the text, cut anywhere: a line cut between two calls is joined (up to
  // its first MiB; the rest of a longer line is dropped).
  void Feed(std::string_view text);
  // The same, with the block's index made beforehand (by a thread that reads ahead): where its
  // lines end and its markers are. An index of other bytes is not used.
  void FeedIndexed(std::string_view text, const BlockIndex& index);
  // One whole line, without its line end.
  void Line(std::string_view line);
  // The end of the text: a line without a line end, and a `long` entry still being read, are
  // handed on.
  void Finish();
  const CaptureCounts& counts() const { return counts_; }
  LineEnd line_end() const;  // the first line end that Feed saw

 private:
  struct State;
  void FeedWith(std::string_view text, const BlockIndex* indexed);
  // `marked`: the line holds one of the markers of the lines the sink can want.
  void LineOfInterest(std::string_view line, bool marked);
  bool OutsideLogcat(std::string_view line, bool marked);
  void CountOnly(std::string_view line);
  void Keep(const Record& record);
  void FlushLong();

  CaptureSink* sink_;
  CaptureCounts counts_;
  std::unique_ptr<State> state_;
};

// Without a year in the text, a leap year is assumed (so that 02-29 is a date); the reader
// takes the year of the last line that gave one.
inline constexpr int kAssumedYear = 2000;

// Parses one line in any single-line format. False when the line is in none.
bool ParseLine(std::string_view line, Record* out);
bool ParseLine(std::string_view line, int default_year, Record* out);

// The header line of a `long` entry: "[ <time> [uid:] pid: tid P/tag ]". The message follows on
// the next lines.
bool ParseLongHeader(std::string_view line, int default_year, Record* out);

// Whether `part` is in `text`. By memmem: string_view::find starts over at every byte like the
// first of `part`, which in a denial's or a long line's text is most of them.
bool Holds(std::string_view text, std::string_view part);

// Empties a record but keeps its strings' memory.
void Reset(Record* out);

// A cheap look at the start of a line: true when it begins as a logcat line with a tag does (the
// priority and a slash, or a time). Sets *year when the time gives one.
bool LooksLikeLogLine(std::string_view line, int* year);

// "MM-DD HH:MM:SS" at `pos`, by the shape of its characters only: where most lines of a capture
// begin, so every character is tested without a branch each.
inline bool LooksLikeClock(std::string_view s, size_t pos) {
  constexpr std::string_view kShape = "00-00 00:00:00";  // '0' for a digit
  if (pos + kShape.size() > s.size()) return false;
  bool shaped = true;
  for (size_t i = 0; i < kShape.size(); ++i) {
    const char c = s[pos + i];
    shaped &= kShape[i] == '0' ? (c >= '0' && c <= '9') : c == kShape[i];
  }
  return shaped;
}

// The pid that a process event is about, or -1 when the line is no such event:
// "Process x (pid 123) has died", "Start proc 123:x/...", "Killing 123:x/..." and
// lowmemorykiller's "Kill 'x' (123), ...".
int ProcessEventPid(std::string_view message, bool* died);

}  // namespace rsu::log
