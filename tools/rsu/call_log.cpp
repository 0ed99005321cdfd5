#include "call_log.h"

#include <unistd.h>

namespace rsu::cli {
namespace {

struct State {
  int shown = ANDROID_LOG_DEFAULT;
  NextLogger next = nullptr;
  std::vector<LoggedLine> lines;
};

State& TheState() {
  static State* state = new State;  // never destroyed: liblog may call the logger at exit
  return *state;
}

// What liblog's own check would have said under the minimum priority rsu shows: the minimum is
// put back for the question only (rsu makes its call from one thread, so nothing else logs in
// between), then lowered again so that the next line reaches the logger too.
bool Shown(int priority, const char* tag) {
  const State& state = TheState();
  (void)__android_log_set_minimum_priority(state.shown);
  const bool shown = __android_log_is_loggable(priority, tag, ANDROID_LOG_VERBOSE) != 0;
  (void)__android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
  return shown;
}

void Record(int priority, const char* tag, const char* message) {
  LoggedLine line;
  line.priority = priority;
  line.tag = tag != nullptr ? tag : "";
  line.message = message != nullptr ? message : "";
  line.pid = getpid();
  line.tid = gettid();
  TheState().lines.push_back(std::move(line));
}

#if defined(__ANDROID__)
void Logger(const struct __android_log_message* message) {
  Record(message->priority, message->tag, message->message);
  if (Shown(message->priority, message->tag)) TheState().next(message);
}
#else
void Logger(const struct __android_logger_data* data, const char* message) {
  Record(data->priority, data->tag, message);
  if (Shown(data->priority, data->tag)) TheState().next(data, message);
}
#endif

}  // namespace

NextLogger DefaultLogger() {
#if defined(__ANDROID__)
  return __android_log_logd_logger;
#else
  return __android_log_stderr_logger;
#endif
}

void StartCallLog(int shown, NextLogger next) {
  State& state = TheState();
  state.shown = shown;
  state.next = next;
  state.lines.clear();
  __android_log_set_logger(Logger);
  (void)__android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
}

const std::vector<LoggedLine>& CallLogLines() { return TheState().lines; }

void StopCallLog() {
  const State& state = TheState();
  __android_log_set_logger(state.next);
  (void)__android_log_set_minimum_priority(state.shown);
}

}  // namespace rsu::cli
