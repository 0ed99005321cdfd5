#include "why.h"

#include <utility>

#include "log/assemble.h"
#include "log/capture.h"
#include "log/diagnose.h"

namespace rsu::cli {
namespace {

char PriorityLetter(int priority) {
  switch (priority) {
    case ANDROID_LOG_VERBOSE:
      return 'V';
    case ANDROID_LOG_DEBUG:
      return 'D';
    case ANDROID_LOG_INFO:
      return 'I';
    case ANDROID_LOG_WARN:
      return 'W';
    case ANDROID_LOG_ERROR:
      return 'E';
    case ANDROID_LOG_FATAL:
      return 'F';
    default:
      return '?';
  }
}

}  // namespace

std::optional<rsu::log::Exchange> ExplainCall(const std::vector<LoggedLine>& lines, int tid) {
  std::optional<rsu::log::Exchange> last;
  rsu::log::Assembler assembler([&last, tid](rsu::log::Exchange&& exchange) {
    if (exchange.tid == tid) last = std::move(exchange);
  });
  // As liblog hands them over: tag, priority, message, process and thread; no time.
  rsu::log::Record record;
  record.has_tag = true;
  for (const LoggedLine& line : lines) {
    if (line.tid != tid || !rsu::log::IsLibraryTag(line.tag)) continue;
    ++record.line;
    record.pid = line.pid;
    record.tid = line.tid;
    record.priority = PriorityLetter(line.priority);
    record.tag = line.tag;
    record.message = line.message;
    assembler.OnLibrary(record);
  }
  assembler.Finish();
  if (last) rsu::log::Conclude(&*last);
  return last;
}

std::string WhyLine(const rsu::log::Exchange& exchange) {
  if (exchange.diagnosis.empty()) return "";
  if (exchange.failed_step.empty()) return exchange.diagnosis;
  return "at " + exchange.failed_step + ": " + exchange.diagnosis;
}

}  // namespace rsu::cli
