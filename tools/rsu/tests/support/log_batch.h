// The tests' batch harness over rsu log's rooms: a whole capture read into memory, then every
// exchange assembled and concluded at once. rsu log itself streams (log_command.cpp); the tests
// want the capture and its exchanges whole, to look at any of them.
#pragma once

#include <stddef.h>

#include <istream>
#include <vector>

#include "log/capture.h"
#include "log/exchanges.h"

namespace rsu::log {

// Reads a text capture from `in` through to its end, in large blocks. Any line end.
CaptureCounts ReadCapture(std::istream& in, CaptureSink* sink);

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

// A sink that keeps a copy of everything it is handed, as a Capture (its counts are the reader's
// to fill in).
class CaptureKeeper : public CaptureSink {
 public:
  explicit CaptureKeeper(Capture* capture) : capture_(capture) {}
  void OnLibrary(const Record& record) override { capture_->records.push_back(record); }
  void OnDenial(const Record& record) override { capture_->denials.push_back(record); }
  void OnProcessEvent(const Record& record, int /*pid*/, bool /*died*/) override {
    capture_->process_events.push_back(record);
  }
  // Copies the reader's counts into the capture.
  void SetCounts(const CaptureCounts& counts) const;

 private:
  Capture* capture_;
};

// Reads a whole capture and keeps what a sink would be handed. Any line end, color escapes and a
// bug report's section headers are taken care of; `long` entries are joined with their message
// lines.
Capture ReadCapture(std::istream& in);

struct Analysis {
  std::vector<Exchange> exchanges;
  size_t library_lines = 0;   // lines of the library in exchanges
  size_t outside_lines = 0;   // library lines that belong to no exchange
  size_t other_tags = 0;
  size_t unparsed = 0;
  size_t not_logcat = 0;
  size_t lines = 0;
  bool bug_report = false;
};

// The whole capture at once, every exchange concluded, in the order of their first lines.
Analysis Analyze(const Capture& capture);

}  // namespace rsu::log
