#include "log/exchanges.h"

#include <algorithm>
#include <utility>

#include "log/assemble.h"
#include "log/diagnose.h"

namespace rsu::log {

const LineFact* ExchangeLines::Find(protocol::LineId id) const {
  for (const LineFact& fact : facts) {
    if (fact.id == id) return &fact;
  }
  return nullptr;
}

int64_t ExchangeLines::Number(protocol::LineId id, size_t index, int64_t fallback) const {
  const LineFact* fact = Find(id);
  if (fact == nullptr || index >= fact->number_count) return fallback;
  return fact->numbers[index];
}

std::optional<double> Between(const Moment& from, const Moment& to) {
  if (from.clock == Clock::kNone || from.clock != to.clock) return std::nullopt;
  const int64_t resolution = std::max<int64_t>({from.resolution_us, to.resolution_us, 1});
  const int64_t begin = from.us / resolution * resolution;
  const int64_t end = to.us / resolution * resolution;
  if (end < begin) return std::nullopt;
  return static_cast<double>(end - begin) / 1000.0;
}

bool Exchange::failed() const {
  return !complete || (result && *result < 0) || reply_kind == ReplyKind::kError3001;
}

// Durations need times to the millisecond at least: liblog's stderr lines give whole seconds.
std::optional<double> Exchange::duration_ms() const {
  if (start.resolution_us > 1000 || end.resolution_us > 1000) return std::nullopt;
  return Between(start, end);
}

std::optional<double> Exchange::lock_wait_ms() const {
  if (!lock_wait_start || !lock_wait_end || lock_wait_start->resolution_us > 1000 ||
      lock_wait_end->resolution_us > 1000) {
    return std::nullopt;
  }
  return Between(*lock_wait_start, *lock_wait_end);
}

Analysis Analyze(const Capture& capture) {
  Analysis analysis;
  analysis.other_tags = capture.other_tags;
  analysis.unparsed = capture.unparsed;
  analysis.not_logcat = capture.not_logcat;
  analysis.lines = capture.lines;
  analysis.bug_report = capture.bug_report;

  Assembler assembler([&analysis](Exchange&& e) {
    Conclude(&e);
    analysis.exchanges.push_back(std::move(e));
  });
  // The three kinds of line merged back into the order of the input; a denial comes before a
  // library line or a process event of the same line, as a reader hands them on.
  size_t next_event = 0;
  size_t next_denial = 0;
  auto before = [&](size_t line) {
    for (;;) {
      const bool denial = next_denial < capture.denials.size() &&
                          capture.denials[next_denial].line <= line;
      const bool event = next_event < capture.process_events.size() &&
                         capture.process_events[next_event].line < line;
      if (denial && (!event || capture.denials[next_denial].line <=
                                   capture.process_events[next_event].line)) {
        assembler.OnDenial(capture.denials[next_denial++]);
      } else if (event) {
        const Record& record = capture.process_events[next_event++];
        bool died = false;
        const int pid = ProcessEventPid(record.message, &died);
        assembler.OnProcessEvent(record, pid, died);
      } else {
        return;
      }
    }
  };
  for (const Record& record : capture.records) {
    before(record.line);
    assembler.OnLibrary(record);
  }
  before(static_cast<size_t>(-1));
  assembler.Finish();
  analysis.library_lines = assembler.library_lines();
  analysis.outside_lines = assembler.outside_lines();
  analysis.other_tags += assembler.other_tags();
  std::sort(analysis.exchanges.begin(), analysis.exchanges.end(),
            [](const Exchange& a, const Exchange& b) { return a.number < b.number; });
  return analysis;
}

}  // namespace rsu::log
