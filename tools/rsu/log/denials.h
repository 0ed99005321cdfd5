// SELinux denials as a failed connect to rild-oem meets them: a denial's fields read once, the
// judgement whether one explains an exchange's failed connect (and why not, when not), and the
// index of a first pass over an input that can be read twice, so that a denial anywhere in a bug
// report (its kernel log section after the logcat sections) is found, and the window of denials
// that a stream keeps for the failed connects that can still use them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "log/capture.h"
#include "log/cause.h"
#include "log/exchanges.h"

namespace rsu::log {

// A connect's denial, if any, is this close in the input, in lines. Before the connect a denial
// of the same process is kept this long; after it, any is awaited this long (a stream cannot wait
// further: the exchange is written once settled).
inline constexpr size_t kDenialAfterLines = 200;
inline constexpr size_t kDenialBeforeLines = 100000;
// A denial of this connect comes within moments of it; one further off on the same clock is of
// something else.
inline constexpr int64_t kDenialMostSeconds = 10;

// What a denial says, from "avc: denied { connectto } for pid=.. comm=".." path=".." scontext=..
// tcontext=.. tclass=.. permissive=0" and its "audit(<seconds>:<serial>)".
struct DenialFacts {
  size_t line = 0;
  int line_pid = -1;  // the logcat line's pid; -1 in the kernel log
  int pid = -1;       // its own "pid=" field
  bool permissive = false;
  std::string permissions;  // between the braces: "connectto", "write", "read write"
  std::string tclass;
  std::string name;  // name="..." (a sock_file's)
  std::string path;  // path="..."
  std::string comm;
  std::string scontext;
  std::string tcontext;
  int64_t audit_ms = 0;     // 0: none, or a copy's "audit(0.0:N)"
  int64_t serial = -1;      // -1: none
  bool timed = false;       // its line has a logcat time (not the kernel log's own)
  Clock clock = Clock::kNone;
  int64_t time_us = 0;
  std::string text;  // the line's message, shortened

  int Pid() const { return pid >= 0 ? pid : line_pid; }
};

// Reads a denial line; false when it is no "avc: denied" line.
bool ParseDenial(const Record& record, DenialFacts* out);

// A cheap look first: whether the text can be about rild-oem or its daemon at all.
bool MayBeAboutTheSocket(std::string_view text);

// Which of the two forms a denial of this connect takes it is, or neither.
DenialTarget TargetOf(const DenialFacts& denial);

// The process events of a pid, by line: a start ("Start proc") or a death.
struct PidEvent {
  size_t line = 0;
  bool died = false;
};

// What is known of a pid's processes when a denial is judged: its events around the exchange.
struct PidHistory {
  const std::vector<PidEvent>* events = nullptr;  // in line order; may be null
};

// The judgement of one denial for one exchange's failed connect (lines first to last, pid).
DenialVerdict Judge(const DenialFacts& denial, int pid, size_t first_line, size_t last_line,
                    const Moment& connect, PidHistory history);

// A first pass's findings: the denials about rild-oem or its daemon, by pid, and every pid's
// process events. Bounded: kMostDenials and kMostEvents, past which the oldest are dropped (and
// `dropped` says so).
class DenialIndex : public CaptureSink {
 public:
  static constexpr size_t kMostDenials = 4096;
  static constexpr size_t kMostEvents = 65536;

  void OnDenial(const Record& record) override;
  void OnProcessEvent(const Record& record, int pid, bool died) override;

  const std::vector<DenialFacts>* DenialsOf(int pid) const;
  const std::vector<PidEvent>* EventsOf(int pid) const;
  bool dropped() const { return dropped_; }

 private:
  std::unordered_map<int, std::vector<DenialFacts>> denials_;
  std::unordered_map<int, std::vector<PidEvent>> events_;
  size_t denial_count_ = 0;
  size_t event_count_ = 0;
  bool dropped_ = false;
};

// What a stream keeps of the denials and process events while a failed connect can still use
// them: any process's denials of the last kDenialAfterLines lines, and for kDenialBeforeLines the
// latest about rild-oem of each process and (without a first pass's index, which has them all)
// each process's events. An exchange's failed connect is offered each denial that may explain it.
class DenialWindow {
 public:
  // Denials judged for one exchange, beyond the one taken: enough to say why the near ones were
  // not.
  static constexpr size_t kMostVerdicts = 8;

  // `index`: a first pass's, for an input read twice; may be null.
  explicit DenialWindow(const DenialIndex* index) : index_(index) {}

  // A denial line, its fields read; `message` is the line's whole text.
  void Take(DenialFacts denial, std::string_view message);
  // A process died or was started anew at `line`: what was kept of it is of no use to the next
  // one with its pid.
  void ProcessEvent(size_t line, int pid, bool died);
  // The input has come up to `line`: what is too old for a connect from here on goes.
  void Forget(size_t line);

  // A denial judged for the exchange's failed connect, its verdict kept in the exchange: taken
  // when it is about rild-oem and of this process, noted with the reason otherwise. The closest
  // taken one is the cause.
  void Offer(Exchange* exchange, const DenialFacts& denial) const;
  // Every denial kept, or in the index, that may explain the exchange's failed connect, offered.
  void Find(Exchange* exchange) const;

 private:
  const DenialIndex* index_;
  std::deque<DenialFacts> recent_;                // of the last kDenialAfterLines lines
  std::unordered_map<int, DenialFacts> by_pid_;   // the latest about rild-oem of each process
  std::deque<std::pair<size_t, int>> denial_ages_;  // (line, pid), to drop old ones
  std::unordered_map<int, std::vector<PidEvent>> events_;  // without an index: the recent ones
  std::deque<std::pair<size_t, int>> event_ages_;
};

}  // namespace rsu::log
