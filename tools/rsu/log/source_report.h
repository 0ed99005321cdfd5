// One source, read and reported: its capture read (input.h), its lines assembled into exchanges
// (assemble.h), those the command line asks for written in capture order, as text or JSON lines,
// and to the trace (report.h), and what the source gave for the run's summary. log_command reads
// each source so, one after another or several at once.
#pragma once

#include <stddef.h>

#include <functional>
#include <istream>
#include <optional>
#include <string>

#include "log/destination.h"
#include "log/input.h"
#include "log/report.h"

namespace rsu::log {

// rsu log's exit codes, for a source as for the whole run.
inline constexpr int kExitAllCompleted = 0;  // every exchange completed without an error
inline constexpr int kExitSomeFailed = 1;    // one failed (ERROR:3001 too) or is incomplete
inline constexpr int kExitUsage = 64;        // EX_USAGE
inline constexpr int kExitNoLibraryLines = 65;  // EX_DATAERR: no line of the library
inline constexpr int kExitCannotCreate = 73;    // EX_CANTCREAT: the --trace file
inline constexpr int kExitIoError = 74;        // EX_IOERR: standard output could not be written

// The most exchanges held back behind one that waits to settle, to keep the text in capture order
// (see CaptureOrder in source_report.cpp).
inline constexpr size_t kMostHeldBack = 1000;

// What the command line asks of every source: which exchanges are shown, and how it is read.
struct SourceOptions {
  bool json = false;
  std::optional<std::string> only;  // "failed" or "ok"
  std::optional<int> pid;
  std::optional<int> tid;
  std::optional<std::string> operation;  // a function's name, or the dispatcher's
  ReadOptions read;
};

// What reading one source gave: its summary, how it ended, and the words for stderr that it
// gathered while its output had to wait.
struct SourceResult {
  Summary summary;
  TraceWriter::Totals trace;
  int exit_code = kExitAllCompleted;
  bool any_library_line = false;
  bool any_failed = false;
  std::string err;
  std::string spool_error;  // a spool that could not be written or read back: why
};

// Reads source `index` of `source_count` ("-": standard input, `in`), its output to `out` (and
// `trace`, when a trace is written), its words for stderr to `err`.
SourceResult ReportSource(const SourceOptions& options, const std::string& path, size_t index,
                          size_t source_count, std::istream& in, Destination* out,
                          Destination* trace, const std::function<void(const std::string&)>& err);

}  // namespace rsu::log
