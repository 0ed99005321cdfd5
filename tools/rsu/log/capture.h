// Reading a logcat capture: every text format that `adb logcat -v ...` and bug reports write, and
// the lines that liblog writes to stderr on a Linux host, detected line by line. No library
// calls and no files: the reader takes the text and gives back records.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/log_lines.h"

namespace rsu::log {

// The tags that the library writes under, as its log-line catalogue names them.
using protocol::kTagAdaptor;
using protocol::kTagDispatch;
using protocol::kTagSimlock;

bool IsLibraryTag(std::string_view tag);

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

// What the reader found, beyond the records it keeps.
struct Capture {
  // Lines of the library's tags, and lines without a tag (the thread format), in input order.
  std::vector<Record> records;
  // Other lines that tell about processes: SELinux denials (from any section of a bug report,
  // the kernel log included) and the deaths and starts of processes.
  std::vector<Record> denials;
  std::vector<Record> process_events;
  size_t lines = 0;          // lines read
  size_t other_tags = 0;     // logcat lines of other tags
  size_t unparsed = 0;       // lines in no known format (outside a bug report's other sections)
  size_t not_logcat = 0;     // lines of a bug report's sections that are not logcat
  bool bug_report = false;   // logcat sections were found and read
};

// Without a year in the text, a leap year is assumed (so that 02-29 is a date); ReadCapture
// takes the year of the last line that gave one.
inline constexpr int kAssumedYear = 2000;

// Parses one line in any single-line format. False when the line is in none.
bool ParseLine(std::string_view line, Record* out);
bool ParseLine(std::string_view line, int default_year, Record* out);

// Reads a whole capture. CRLF line ends, color escapes and a bug report's section headers are
// taken care of; `long` entries are joined with their message lines.
Capture ReadCapture(std::istream& in);

// The pid that a process event is about, or -1 when the line is no such event:
// "Process x (pid 123) has died", "Start proc 123:x/...", "Killing 123:x/..." and
// lowmemorykiller's "Kill 'x' (123), ...".
int ProcessEventPid(std::string_view message, bool* died);

}  // namespace rsu::log
