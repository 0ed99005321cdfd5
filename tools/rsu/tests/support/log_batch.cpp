/*
 * Reads a capture in blocks through a CaptureReader into a sink, or into a Capture by way of
 * CaptureKeeper, and replays a kept Capture into an Assembler. Keeping splits the lines into three
 * lists, so Analyze has to merge them by line number before the assembler sees them. Each list
 * must therefore be in ascending line order.
 */
#include "log_batch.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "log/assemble.h"

namespace rsu::log {

CaptureCounts ReadCapture(std::istream& in, CaptureSink* sink) {
  CaptureReader reader(sink);
  std::string block(size_t{1} << 20, '\0');
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const std::streamsize got = in.gcount();
    // A short last read sets the stream's fail bit but still leaves its bytes in gcount, so they
    // are fed before the loop ends.
    if (got <= 0) break;
    reader.Feed(std::string_view(block.data(), static_cast<size_t>(got)));
  }
  reader.Finish();
  return reader.counts();
}

void CaptureKeeper::SetCounts(const CaptureCounts& counts) const {
  capture_->lines = counts.lines;
  capture_->other_tags = counts.other_tags;
  capture_->unparsed = counts.unparsed;
  capture_->not_logcat = counts.not_logcat;
  capture_->bug_report = counts.bug_report;
}

Capture ReadCapture(std::istream& in) {
  Capture capture;
  CaptureKeeper keeper(&capture);
  keeper.SetCounts(ReadCapture(in, &keeper));
  return capture;
}

Analysis Analyze(const Capture& capture) {
  Analysis analysis;
  analysis.other_tags = capture.other_tags;
  analysis.unparsed = capture.unparsed;
  analysis.not_logcat = capture.not_logcat;
  analysis.lines = capture.lines;
  analysis.bug_report = capture.bug_report;

  Assembler assembler([&analysis](Exchange&& e) { analysis.exchanges.push_back(std::move(e)); });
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
  // The largest size_t releases denials and events after the last library line, which must reach
  // the assembler before Finish.
  before(static_cast<size_t>(-1));
  assembler.Finish();
  analysis.library_lines = assembler.library_lines();
  analysis.outside_lines = assembler.outside_lines();
  analysis.other_tags += assembler.other_tags();
  // Exchanges arrive as they settle, so #2 can precede a still open #1.
  std::sort(analysis.exchanges.begin(), analysis.exchanges.end(),
            [](const Exchange& a, const Exchange& b) { return a.number < b.number; });
  return analysis;
}

}  // namespace rsu::log
