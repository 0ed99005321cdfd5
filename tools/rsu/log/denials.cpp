#include "log/denials.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

#include "protocol/limits.h"

namespace rsu::log {
namespace {

using std::string_view;

// A denial line is a few hundred bytes; a longer one is cut here, for the quote.
constexpr size_t kTextKept = 1024;
// The daemon's domain, as a connectto denial's tcontext names it (u:r:rild:s0).
constexpr string_view kDaemonDomain = "rild";

// A key's value: up to a blank, or between quotes without them.
string_view ValueAt(string_view text, size_t at) {
  string_view value = text.substr(at);
  if (!value.empty() && value[0] == '"') {
    value.remove_prefix(1);
    return value.substr(0, value.find('"'));
  }
  return value.substr(0, value.find(' '));
}

// The keys a denial's fields are read by, in DenialFields' order.
constexpr string_view kKeys[] = {"pid=",  "permissive=", "tclass=",   "name=",
                                 "path=", "comm=",       "scontext=", "tcontext="};
constexpr size_t kKeyCount = std::size(kKeys);

// The value after each of kKeys, "" for one that is absent: its first place that begins the text
// or follows a blank ("pid=" is not "ppid="). One pass over the text for all of them, not a
// search per key: a denial line is read for each of them, and a capture has many.
void DenialFields(string_view text, string_view (&values)[kKeyCount]) {
  bool found[kKeyCount] = {};
  size_t left = kKeyCount;
  for (size_t at = 0; at < text.size() && left > 0;) {
    const string_view word = text.substr(at);
    for (size_t k = 0; k < kKeyCount; ++k) {
      if (found[k] || word[0] != kKeys[k][0] || word.substr(0, kKeys[k].size()) != kKeys[k]) {
        continue;
      }
      found[k] = true;
      --left;
      values[k] = ValueAt(text, at + kKeys[k].size());
    }
    const size_t blank = text.find(' ', at);
    if (blank == string_view::npos) break;
    at = blank + 1;
  }
}

int64_t Whole(string_view digits, int64_t fallback) {
  // Eighteen digits always fit in an int64_t, so the loop needs no overflow check. A sign, a blank
  // or another stray character gives the fallback for the whole value, not a partial number.
  if (digits.empty() || digits.size() > 18) return fallback;
  int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return fallback;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool EndsWith(string_view text, string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The type of an SELinux context: "rild" in "u:r:rild:s0".
string_view TypeOf(string_view context) {
  const size_t first = context.find(':');
  if (first == string_view::npos) return {};
  const size_t second = context.find(':', first + 1);
  if (second == string_view::npos) return {};
  const string_view rest = context.substr(second + 1);
  return rest.substr(0, rest.find(':'));
}

bool HasPermission(string_view permissions, string_view wanted) {
  // Compares whole words, so a permission that merely contains the wanted one does not match.
  // Doubled blanks give empty words, which are harmless.
  size_t at = 0;
  while (at < permissions.size()) {
    const size_t end = std::min(permissions.find(' ', at), permissions.size());
    if (permissions.substr(at, end - at) == wanted) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

bool MayBeAboutTheSocket(string_view text) {
  // A cheap filter before parsing. It may let too much through but must pass whatever TargetOf
  // accepts, since both names are searched for anywhere in the line; a new way to match there
  // needs its counterpart here.
  return Holds(text, protocol::kSocketName) || Holds(text, kDaemonDomain);
}

bool ParseDenial(const Record& record, DenialFacts* out) {
  const string_view text = record.message;
  const size_t avc = text.find("avc:");
  if (avc == string_view::npos || text.find("denied", avc) == string_view::npos) return false;
  *out = DenialFacts();
  out->line = record.line;
  out->line_pid = record.pid;
  out->timed = record.clock != Clock::kNone;
  out->clock = record.clock;
  out->time_us = record.time_us;
  out->text = text.size() > kTextKept ? std::string(text.substr(0, kTextKept)) : std::string(text);
  const size_t open = text.find('{', avc);
  const size_t close = open == string_view::npos ? open : text.find('}', open);
  if (close != string_view::npos) {
    string_view permissions = text.substr(open + 1, close - open - 1);
    while (!permissions.empty() && permissions.front() == ' ') permissions.remove_prefix(1);
    while (!permissions.empty() && permissions.back() == ' ') permissions.remove_suffix(1);
    out->permissions = permissions;
  }
  const string_view fields = close != string_view::npos ? text.substr(close) : text;
  string_view values[kKeyCount];
  DenialFields(fields, values);
  out->pid = static_cast<int>(Whole(values[0], -1));
  out->permissive = values[1] == "1";
  out->tclass = values[2];
  out->name = values[3];
  out->path = values[4];
  out->comm = values[5];
  out->scontext = values[6];
  out->tcontext = values[7];
  // "audit(1704164645.123:77)"; a copy that logcat shows may say "audit(0.0:77)".
  const size_t audit = text.find("audit(");
  if (audit != string_view::npos) {
    const string_view inside = text.substr(audit + 6, text.find(')', audit) - audit - 6);
    const size_t colon = inside.find(':');
    const size_t dot = inside.find('.');
    if (colon != string_view::npos) {
      out->serial = Whole(inside.substr(colon + 1), -1);
      if (dot != string_view::npos && dot < colon) {
        const int64_t seconds = Whole(inside.substr(0, dot), 0);
        const int64_t millis = Whole(inside.substr(dot + 1, colon - dot - 1), 0);
        out->audit_ms = seconds * 1000 + millis;
      }
    }
  }
  return true;
}

DenialTarget TargetOf(const DenialFacts& d) {
  const bool names_socket = d.name == protocol::kSocketName ||
                            EndsWith(d.path, std::string("/") + protocol::kSocketName);
  // A sock_file must carry the socket's name, while a connectto denial below may be recognized by
  // the daemon's domain alone, as its path can be absent.
  if (d.tclass == "sock_file" && HasPermission(d.permissions, "write") && names_socket) {
    return DenialTarget::kSockFile;
  }
  if (d.tclass == "unix_stream_socket" && HasPermission(d.permissions, "connectto") &&
      (names_socket || TypeOf(d.tcontext) == kDaemonDomain)) {
    return DenialTarget::kDaemonSocket;
  }
  return DenialTarget::kOther;
}

DenialVerdict Judge(const DenialFacts& d, int pid, size_t first_line, size_t last_line,
                    const Moment& connect, PidHistory history) {
  // The facts are filled in before the tests, so a denial passed over still says what it was
  // about. The first test that fails names the reason, hence their order matters. kDuplicate is
  // never given here, as one denial is judged on its own.
  DenialVerdict v;
  v.line = d.line;
  v.target = TargetOf(d);
  v.pid = d.Pid();
  v.serial = d.serial;
  v.text = d.text;
  v.object = !d.path.empty() ? d.path : !d.name.empty() ? d.name : d.tclass;
  auto with = [&v](DenialReason reason) {
    v.reason = reason;
    return v;
  };
  if (v.target == DenialTarget::kOther) return with(DenialReason::kOtherTarget);
  if (v.pid < 0) return with(DenialReason::kNoPid);
  if (v.pid != pid) return with(DenialReason::kOtherProcess);
  // Times on different clocks cannot be compared, so such a denial skips this test and is left to
  // the process history. A distance of exactly the limit still passes.
  if (d.timed && d.clock == connect.clock) {
    const int64_t apart =
        (d.time_us > connect.us ? d.time_us - connect.us : connect.us - d.time_us);
    if (apart > kDenialMostSeconds * 1000000) {
      v.seconds = apart / 1000000;
      return with(DenialReason::kFarInTime);
    }
  }
  if (history.events != nullptr) {
    size_t before = 0;
    bool died_before = false;
    for (const PidEvent& event : *history.events) {
      if (d.timed) {
        // In time order with the library's lines: an event between the two is another process.
        const bool between = d.line < first_line ? event.line > d.line && event.line < first_line
                                                 : event.line > last_line && event.line < d.line;
        if (between) {
          v.event_line = event.line;
          return with(DenialReason::kPidReused);
        }
      } else if (event.line > last_line) {
        // The kernel log's order is not logcat's: any other process of the pid may be its.
        v.event_line = event.line;
        return with(DenialReason::kAmbiguousPid);
      } else if (event.line < first_line) {
        ++before;
        died_before = died_before || event.died;
        if (before > 1 || died_before) {
          v.event_line = event.line;
          return with(DenialReason::kAmbiguousPid);
        }
      }
    }
  }
  // Permissive is tested last, so it is reported only for a denial that would otherwise have been
  // taken.
  return with(d.permissive ? DenialReason::kPermissive : DenialReason::kTaken);
}

void DenialIndex::OnDenial(const Record& record) {
  if (!MayBeAboutTheSocket(record.message)) return;
  DenialFacts facts;
  if (!ParseDenial(record, &facts) || TargetOf(facts) == DenialTarget::kOther || facts.Pid() < 0) {
    return;
  }
  // The cap is tested after the filters, so denials about other objects do not use it up.
  if (denial_count_ >= kMostDenials) {
    dropped_ = true;
    return;
  }
  ++denial_count_;
  denials_[facts.Pid()].push_back(std::move(facts));
}

void DenialIndex::OnProcessEvent(const Record& record, int pid, bool died) {
  if (pid < 0) return;
  if (event_count_ >= kMostEvents) {
    dropped_ = true;
    return;
  }
  ++event_count_;
  events_[pid].push_back({record.line, died});
}

const std::vector<DenialFacts>* DenialIndex::DenialsOf(int pid) const {
  // Null, not an empty list, stands for a pid without kept denials; find is used so that asking
  // adds no entry.
  const auto it = denials_.find(pid);
  return it == denials_.end() ? nullptr : &it->second;
}

const std::vector<PidEvent>* DenialIndex::EventsOf(int pid) const {
  const auto it = events_.find(pid);
  return it == events_.end() ? nullptr : &it->second;
}

void DenialWindow::Take(DenialFacts denial, std::string_view message) {
  const bool about = MayBeAboutTheSocket(message) && TargetOf(denial) != DenialTarget::kOther;
  if (about && denial.Pid() >= 0) {
    by_pid_[denial.Pid()] = denial;
    denial_ages_.emplace_back(denial.line, denial.Pid());
  }
  recent_.push_back(std::move(denial));
}

void DenialWindow::ProcessEvent(size_t line, int pid, bool died) {
  by_pid_.erase(pid);
  if (pid >= 0 && index_ == nullptr) {
    events_[pid].push_back({line, died});
    event_ages_.emplace_back(line, pid);
  }
}

void DenialWindow::Forget(size_t line) {
  while (!recent_.empty() && recent_.front().line + kDenialAfterLines < line) {
    recent_.pop_front();
  }
  while (!event_ages_.empty() && event_ages_.front().first + kDenialBeforeLines < line) {
    const auto kept = events_.find(event_ages_.front().second);
    if (kept != events_.end()) {
      std::vector<PidEvent>& list = kept->second;
      list.erase(list.begin());
      if (list.empty()) events_.erase(kept);
    }
    event_ages_.pop_front();
  }
  while (!denial_ages_.empty() && denial_ages_.front().first + kDenialBeforeLines < line) {
    const auto kept = by_pid_.find(denial_ages_.front().second);
    if (kept != by_pid_.end() && kept->second.line == denial_ages_.front().first) {
      by_pid_.erase(kept);
    }
    denial_ages_.pop_front();
  }
}

void DenialWindow::Offer(Exchange* exchange, const DenialFacts& denial) const {
  Exchange& e = *exchange;
  std::vector<DenialVerdict>& verdicts = e.denial_verdicts;
  for (const DenialVerdict& seen : verdicts) {
    if (seen.line == denial.line) return;  // from the stream and from the index
  }
  PidHistory history;
  if (index_ != nullptr) {
    history.events = index_->EventsOf(e.pid);
  } else if (const auto it = events_.find(e.pid); it != events_.end()) {
    history.events = &it->second;
  }
  DenialVerdict verdict = Judge(denial, e.pid, e.start.line, e.end.line, e.end, history);
  // logcat's copy of a kernel denial and the kernel's own line: one denial.
  if (verdict.serial >= 0) {
    for (const DenialVerdict& seen : verdicts) {
      if (seen.serial == verdict.serial && seen.pid == verdict.pid &&
          seen.reason != DenialReason::kDuplicate) {
        verdict.reason = DenialReason::kDuplicate;
        verdict.same_as = seen.line;
        break;
      }
    }
  }
  if (verdicts.size() >= kMostVerdicts && !verdict.Taken() &&
      verdict.reason != DenialReason::kPermissive) {
    return;
  }
  verdicts.insert(std::upper_bound(verdicts.begin(), verdicts.end(), verdict,
                                   [](const DenialVerdict& x, const DenialVerdict& y) {
                                     return x.line < y.line;
                                   }),
                  verdict);
  if (!verdict.Taken()) return;
  const size_t end = e.end.line;
  auto distance = [end](size_t line) { return line > end ? line - end : end - line; };
  if (!e.found_denial || distance(denial.line) < distance(e.found_denial->line)) {
    e.found_denial = Denial{denial.line, denial.text};
  }
}

void DenialWindow::Find(Exchange* exchange) const {
  const int pid = exchange->pid;
  if (index_ != nullptr) {
    // logcat's own lines are in time order, so its denials keep to the window before the
    // connect, now on both sides; the kernel log's lines may be anywhere.
    const size_t end = exchange->end.line;
    if (const std::vector<DenialFacts>* all = index_->DenialsOf(pid); all != nullptr) {
      for (const DenialFacts& denial : *all) {
        const size_t distance = denial.line > end ? denial.line - end : end - denial.line;
        if (!denial.timed || distance <= kDenialBeforeLines) Offer(exchange, denial);
      }
    }
  }
  const auto same = by_pid_.find(pid);
  if (same != by_pid_.end()) Offer(exchange, same->second);
  for (const DenialFacts& denial : recent_) Offer(exchange, denial);
}

}  // namespace rsu::log
