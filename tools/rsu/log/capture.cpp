#include "log/capture.h"

#include <stdlib.h>

#include <array>
#include <optional>

namespace rsu::log {
namespace {

using std::string_view;
constexpr size_t kNpos = string_view::npos;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool DigitsAt(string_view s, size_t pos, size_t count) {
  if (pos + count > s.size()) return false;
  for (size_t i = pos; i < pos + count; ++i) {
    if (!IsDigit(s[i])) return false;
  }
  return true;
}

int64_t Number(string_view s, size_t pos, size_t count) {
  int64_t value = 0;
  for (size_t i = pos; i < pos + count; ++i) value = value * 10 + (s[i] - '0');
  return value;
}

size_t SkipSpaces(string_view s, size_t pos) {
  while (pos < s.size() && s[pos] == ' ') ++pos;
  return pos;
}

string_view Trim(string_view s) {
  size_t begin = 0;
  size_t end = s.size();
  while (begin < end && (s[begin] == ' ' || s[begin] == '\t')) ++begin;
  while (end > begin && (s[end - 1] == ' ' || s[end - 1] == '\t')) --end;
  return s.substr(begin, end - begin);
}

// Whole decimal number in `text` (after trimming), at most 10 digits; -1 otherwise.
int ParsePid(string_view text) {
  text = Trim(text);
  if (text.empty() || text.size() > 10) return -1;
  for (char c : text) {
    if (!IsDigit(c)) return -1;
  }
  const int64_t value = Number(text, 0, text.size());
  return value > INT32_MAX ? -1 : static_cast<int>(value);
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yoe = year - era * 400;
  const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}


struct Time {
  Clock clock = Clock::kNone;
  int year = 0;  // as written, 0 when the text has none
  int64_t us = 0;
  int64_t resolution_us = 0;
  size_t end = 0;  // just after the time text
};

// A fraction of a second: `count` digits at `pos`, as microseconds and the resolution.
void Fraction(string_view s, size_t pos, size_t count, Time* time) {
  int64_t value = Number(s, pos, count);
  int64_t resolution = 1000000;
  for (size_t i = 0; i < count; ++i) resolution /= 10;
  for (size_t i = count; i < 6; ++i) value *= 10;
  for (size_t i = 6; i < count; ++i) value /= 10;
  time->us += value;
  time->resolution_us = resolution > 0 ? resolution : 1;
}

size_t FractionDigits(string_view s, size_t pos) {
  size_t count = 0;
  while (pos + count < s.size() && IsDigit(s[pos + count]) && count < 9) ++count;
  return count;
}

// [YYYY-]MM-DD HH:MM:SS[.fraction][ +hhmm] at `pos`.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a position and a year
std::optional<Time> WallTime(string_view s, size_t pos, int default_year) {
  int64_t year = default_year;
  int given = 0;
  if (DigitsAt(s, pos, 4) && pos + 4 < s.size() && s[pos + 4] == '-' && DigitsAt(s, pos + 5, 2) &&
      pos + 7 < s.size() && s[pos + 7] == '-') {
    year = Number(s, pos, 4);
    given = static_cast<int>(year);
    pos += 5;
  }
  if (!(DigitsAt(s, pos, 2) && s.size() > pos + 14 && s[pos + 2] == '-' &&
        DigitsAt(s, pos + 3, 2) && s[pos + 5] == ' ' && DigitsAt(s, pos + 6, 2) &&
        s[pos + 8] == ':' && DigitsAt(s, pos + 9, 2) && s[pos + 11] == ':' &&
        DigitsAt(s, pos + 12, 2))) {
    return std::nullopt;
  }
  const int64_t month = Number(s, pos, 2);
  const int64_t day = Number(s, pos + 3, 2);
  const int64_t hour = Number(s, pos + 6, 2);
  const int64_t minute = Number(s, pos + 9, 2);
  const int64_t second = Number(s, pos + 12, 2);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  Time time;
  time.clock = Clock::kWall;
  time.year = given;
  time.us = ((DaysFromCivil(year, month, day) * 24 + hour) * 60 + minute) * 60 + second;
  time.us *= 1000000;
  time.resolution_us = 1000000;
  pos += 14;
  if (pos < s.size() && s[pos] == '.') {
    const size_t count = FractionDigits(s, pos + 1);
    if (count == 0) return std::nullopt;
    Fraction(s, pos + 1, count, &time);
    pos += 1 + count;
  }
  // The zone modifier: " +hhmm" or " -hhmm"; the time becomes UTC.
  if (pos + 6 <= s.size() && s[pos] == ' ' && (s[pos + 1] == '+' || s[pos + 1] == '-') &&
      DigitsAt(s, pos + 2, 4) &&
      (pos + 6 == s.size() || s[pos + 6] == ' ')) {
    const int64_t offset_min = Number(s, pos + 2, 2) * 60 + Number(s, pos + 4, 2);
    time.us -= (s[pos + 1] == '+' ? 1 : -1) * offset_min * 60 * 1000000;
    pos += 6;
  }
  time.end = pos;
  return time;
}

// Seconds as a number, as the epoch and monotonic modifiers write them: "1700000000.123".
std::optional<Time> SecondsTime(string_view s, size_t pos) {
  size_t count = 0;
  while (pos + count < s.size() && IsDigit(s[pos + count])) ++count;
  if (count == 0 || count > 12 || pos + count >= s.size() || s[pos + count] != '.') {
    return std::nullopt;
  }
  Time time;
  time.clock = Clock::kSeconds;
  time.us = Number(s, pos, count) * 1000000;
  const size_t fraction = FractionDigits(s, pos + count + 1);
  if (fraction == 0) return std::nullopt;
  Fraction(s, pos + count + 1, fraction, &time);
  time.end = pos + count + 1 + fraction;
  return time;
}

// A time of either kind at `pos` (leading blanks allowed), followed by a blank.
std::optional<Time> AnyTime(string_view s, size_t pos, int default_year) {
  pos = SkipSpaces(s, pos);
  std::optional<Time> time = WallTime(s, pos, default_year);
  if (!time) time = SecondsTime(s, pos);
  if (!time || time->end >= s.size() || s[time->end] != ' ') return std::nullopt;
  return time;
}

void SetTime(string_view s, size_t begin, const Time& time, Record* out) {
  out->time.assign(Trim(s.substr(begin, time.end - begin)));
  out->clock = time.clock;
  out->time_us = time.us;
  out->resolution_us = time.resolution_us;
  out->year = time.year;
}

// The characters of the id fields between parentheses: pids, tids and uids (numbers or names
// such as u0_a123 or radio), colons and blanks.
bool IsIdChar(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c == ' ';
}

// Up to four fields; a count of five stands for more.
struct Ids {
  std::array<string_view, 4> fields;
  size_t size = 0;
  string_view back() const { return fields[size - 1]; }
  string_view operator[](size_t i) const { return fields[i]; }
};

Ids SplitIds(string_view text) {
  Ids out;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ':') {
      if (out.size == out.fields.size()) {
        out.size = out.fields.size() + 1;
        return out;
      }
      out.fields[out.size++] = Trim(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// "tag(ids): message" after "P/", as brief and time write it; "tag: message" (the tag format)
// when no such parenthesis follows the tag.
bool TagIdsMessage(string_view s, size_t pos, Record* out) {
  for (size_t open = s.find('(', pos); open != kNpos; open = s.find('(', open + 1)) {
    size_t close = open + 1;
    while (close < s.size() && IsIdChar(s[close])) ++close;
    if (close >= s.size() || s[close] != ')' || close + 1 >= s.size() || s[close + 1] != ':') {
      continue;
    }
    const Ids ids = SplitIds(s.substr(open + 1, close - open - 1));
    if (ids.size > 2) continue;
    const int pid = ParsePid(ids.back());
    if (pid < 0) continue;
    out->pid = pid;
    out->tag.assign(Trim(s.substr(pos, open - pos)));
    out->has_tag = true;
    const size_t message = close + 2;
    out->message.assign(message < s.size() && s[message] == ' ' ? s.substr(message + 1)
                                                                 : string_view());
    return !out->tag.empty();
  }
  const size_t colon = s.find(": ", pos);
  if (colon == kNpos || colon == pos) return false;
  out->tag.assign(Trim(s.substr(pos, colon - pos)));
  out->has_tag = true;
  out->message.assign(s.substr(colon + 2));
  return true;
}

// threadtime: "<time> [uid] pid tid P tag: message", after the time.
bool ThreadtimeRest(string_view s, size_t pos, Record* out) {
  std::array<string_view, 3> fields;
  size_t count = 0;
  for (;;) {
    pos = SkipSpaces(s, pos);
    if (pos + 1 < s.size() && IsPriority(s[pos]) && s[pos + 1] == ' ') break;
    const size_t end = s.find(' ', pos);
    if (end == kNpos || count == fields.size()) return false;
    fields[count++] = s.substr(pos, end - pos);
    pos = end;
  }
  if (count < 2) return false;
  out->pid = ParsePid(fields[count - 2]);
  out->tid = ParsePid(fields[count - 1]);
  if (out->pid < 0 || out->tid < 0) return false;
  out->priority = s[pos];
  pos += 2;
  const size_t colon = s.find(": ", pos);
  // A message that is empty leaves the colon at the end of the line.
  const size_t end = colon != kNpos ? colon : (s.size() > pos && s.back() == ':' ? s.size() - 1 : kNpos);
  if (end == kNpos) return false;
  out->tag.assign(Trim(s.substr(pos, end - pos)));
  out->has_tag = true;
  out->message.assign(colon != kNpos ? s.substr(colon + 2) : string_view());
  return !out->tag.empty();
}

// Android Studio's Logcat export, after the time: "pid-tid tag package P  message", its columns
// padded with blanks ("1234-5678  [RSU]SIMLOCK_IPC  com.example  D  message"). The package
// column may be hidden, or empty for a process Studio has no name for.
bool StudioRest(string_view s, size_t pos, Record* out) {
  pos = SkipSpaces(s, pos);
  const size_t dash = s.find('-', pos);
  const size_t ids_end = s.find(' ', pos);
  if (dash == kNpos || ids_end == kNpos || dash > ids_end) return false;
  out->pid = ParsePid(s.substr(pos, dash - pos));
  out->tid = ParsePid(s.substr(dash + 1, ids_end - dash - 1));
  if (out->pid < 0 || out->tid < 0) return false;
  // The priority: a letter alone between blanks, two of them after it.
  for (size_t at = ids_end + 1; at + 3 <= s.size(); ++at) {
    if (!(s[at - 1] == ' ' && IsPriority(s[at]) && s[at + 1] == ' ' &&
          (at + 2 == s.size() || s[at + 2] == ' '))) {
      continue;
    }
    const string_view columns = Trim(s.substr(ids_end, at - ids_end));
    if (columns.empty()) return false;
    out->tag.assign(columns.substr(0, columns.find(' ')));
    out->has_tag = true;
    out->priority = s[at];
    out->message.assign(at + 3 <= s.size() ? s.substr(at + 3) : string_view());
    return true;
  }
  return false;
}

// process: "P([uid:] pid) message  (tag)"; thread: "P([uid:] pid: tid) message".
bool ProcessOrThread(string_view s, Record* out) {
  const size_t close = s.find(')', 2);
  if (close == kNpos) return false;
  for (size_t i = 2; i < close; ++i) {
    if (!IsIdChar(s[i])) return false;
  }
  const Ids ids = SplitIds(s.substr(2, close - 2));
  out->priority = s[0];
  string_view message = close + 1 < s.size() ? s.substr(close + 1) : string_view();
  if (!message.empty() && message[0] == ' ') message.remove_prefix(1);
  const size_t tag_open = message.rfind("  (");
  const bool trailing_tag = !message.empty() && message.back() == ')' && tag_open != kNpos;
  if (ids.size == 1 || (ids.size == 2 && trailing_tag)) {
    if (!trailing_tag) return false;
    out->pid = ParsePid(ids.back());
    out->tag.assign(message.substr(tag_open + 3, message.size() - tag_open - 4));
    out->has_tag = true;
    out->message.assign(message.substr(0, tag_open));
    return out->pid >= 0 && !out->tag.empty();
  }
  if (ids.size != 2 && ids.size != 3) return false;
  out->pid = ParsePid(ids[ids.size - 2]);
  out->tid = ParsePid(ids[ids.size - 1]);
  out->message.assign(message);
  return out->pid >= 0 && out->tid >= 0;
}

// liblog's stderr logger on a host: "tag P MM-DD HH:MM:SS pid tid message".
bool HostStderr(string_view s, int default_year, Record* out) {
  const size_t space = s.find(' ');
  if (space == kNpos || space == 0 || space + 3 >= s.size() || !IsPriority(s[space + 1]) ||
      s[space + 2] != ' ') {
    return false;
  }
  const size_t time_begin = space + 3;
  const std::optional<Time> time = WallTime(s, time_begin, default_year);
  if (!time) return false;
  size_t pos = SkipSpaces(s, time->end);
  size_t end = s.find(' ', pos);
  if (end == kNpos) return false;
  out->pid = ParsePid(s.substr(pos, end - pos));
  pos = SkipSpaces(s, end);
  end = s.find(' ', pos);
  out->tid = ParsePid(s.substr(pos, end == kNpos ? kNpos : end - pos));
  if (out->pid < 0 || out->tid < 0) return false;
  SetTime(s, time_begin, *time, out);
  out->priority = s[space + 1];
  out->tag.assign(s.substr(0, space));
  out->has_tag = true;
  out->message.assign(end == kNpos ? string_view() : s.substr(end + 1));
  return true;
}

// The header of a `long` entry: "[ <time> [uid:] pid: tid P/tag ]".
bool LongHeader(string_view s, int default_year, Record* out) {
  if (s.size() < 6 || s.substr(0, 2) != "[ " || s.back() != ']') return false;
  const std::optional<Time> time = AnyTime(s, 2, default_year);
  if (!time) return false;
  size_t pos = time->end;
  size_t ids_end = pos;
  while (ids_end < s.size() && IsIdChar(s[ids_end])) ++ids_end;
  // The ids' last blank comes before the priority letter.
  if (ids_end + 1 >= s.size() || !IsPriority(s[ids_end]) || s[ids_end + 1] != '/') return false;
  const Ids ids = SplitIds(s.substr(pos, ids_end - pos));
  if (ids.size < 2 || ids.size > 3) return false;
  out->pid = ParsePid(ids[ids.size - 2]);
  out->tid = ParsePid(ids[ids.size - 1]);
  if (out->pid < 0 || out->tid < 0) return false;
  SetTime(s, 2, *time, out);
  out->priority = s[ids_end];
  out->tag.assign(Trim(s.substr(ids_end + 2, s.size() - 1 - (ids_end + 2))));
  out->has_tag = true;
  return !out->tag.empty();
}

// The number after `prefix` in `text`, or -1.
int NumberAfter(string_view text, string_view prefix) {
  const size_t at = text.find(prefix);
  if (at == kNpos) return -1;
  size_t pos = at + prefix.size();
  size_t count = 0;
  while (pos + count < text.size() && IsDigit(text[pos + count])) ++count;
  return count == 0 ? -1 : ParsePid(text.substr(pos, count));
}

}  // namespace

bool IsLibraryTag(string_view tag) {
  return tag == kTagAdaptor || tag == kTagSimlock || tag == kTagDispatch;
}

bool ParseLine(string_view s, Record* out) { return ParseLine(s, kAssumedYear, out); }

// Empties a record without giving back its strings' memory: a reader reuses one.
void Reset(Record* out) {
  out->line = 0;
  out->time.clear();
  out->clock = Clock::kNone;
  out->time_us = 0;
  out->resolution_us = 0;
  out->year = 0;
  out->pid = -1;
  out->tid = -1;
  out->priority = '?';
  out->tag.clear();
  out->has_tag = false;
  out->message.clear();
}

bool ParseLine(string_view s, int default_year, Record* out) {
  Reset(out);
  if (s.size() < 3) return false;
  // Formats that begin with the priority: brief and tag ("P/"), process and thread ("P(").
  if (IsPriority(s[0]) && s[1] == '/') {
    out->priority = s[0];
    return TagIdsMessage(s, 2, out);
  }
  if (IsPriority(s[0]) && s[1] == '(') {
    if (ProcessOrThread(s, out)) return true;
    Reset(out);
    return false;
  }
  // Formats that begin with the time: time ("<time> P/tag(pid): "), threadtime, and Android
  // Studio's export (with the year).
  if (const std::optional<Time> time = AnyTime(s, 0, default_year)) {
    const size_t pos = SkipSpaces(s, time->end);
    bool parsed = false;
    if (pos + 1 < s.size() && IsPriority(s[pos]) && s[pos + 1] == '/') {
      out->priority = s[pos];
      parsed = TagIdsMessage(s, pos + 2, out) && out->pid >= 0;
    } else {
      parsed = ThreadtimeRest(s, time->end, out);
      if (!parsed && time->year != 0) {
        Reset(out);
        parsed = StudioRest(s, time->end, out);
      }
    }
    if (parsed) {
      SetTime(s, 0, *time, out);
      return true;
    }
    Reset(out);
  }
  if (HostStderr(s, default_year, out)) return true;
  Reset(out);
  return false;
}

// Most of a capture comes through here, so only the characters' shape is looked at; the
// numbers are read only for a year.
bool LooksLikeLogLine(string_view s, int* year) {
  if (s.size() < 3) return false;
  if (IsPriority(s[0]) && s[1] == '/') return true;
  const size_t pos = SkipSpaces(s, 0);
  if (LooksLikeClock(s, pos)) return true;
  if (DigitsAt(s, pos, 4) && pos + 4 < s.size() && s[pos + 4] == '-' && LooksLikeClock(s, pos + 5)) {
    *year = static_cast<int>(Number(s, pos, 4));
    return true;
  }
  // Seconds, as the epoch and monotonic modifiers write them: "1700000000.123".
  size_t digits = 0;
  while (pos + digits < s.size() && IsDigit(s[pos + digits])) ++digits;
  return digits > 0 && digits <= 12 && pos + digits + 1 < s.size() && s[pos + digits] == '.' &&
         IsDigit(s[pos + digits + 1]);
}

bool ParseLongHeader(string_view line, int default_year, Record* out) {
  Reset(out);
  if (LongHeader(line, default_year, out)) return true;
  Reset(out);
  return false;
}

int ProcessEventPid(string_view message, bool* died) {
  *died = true;
  int pid = -1;
  if (message.find(") has died") != kNpos) pid = NumberAfter(message, "(pid ");
  if (pid < 0 && message.rfind("Killing ", 0) == 0) pid = NumberAfter(message, "Killing ");
  if (pid < 0 && message.rfind("Kill '", 0) == 0) pid = NumberAfter(message, "' (");
  if (pid < 0 && message.rfind("Service '", 0) == 0 &&
      (message.find(" exited ") != kNpos || message.find("killed by signal") != kNpos)) {
    pid = NumberAfter(message, "(pid ");
  }
  if (pid < 0 && message.rfind("Fatal signal ", 0) == 0) pid = NumberAfter(message, "), pid ");
  if (pid < 0 && message.rfind("Start proc ", 0) == 0) {
    pid = NumberAfter(message, "Start proc ");
    *died = false;
  }
  return pid;
}

}  // namespace rsu::log
