#include "call_log.h"

#include <unistd.h>

#include <mutex>

namespace rsu::cli {
namespace {

struct State {
  // rsu calls from one thread; the lock only keeps a stray line of another thread harmless.
  std::mutex mutex;
  int shown = ANDROID_LOG_DEFAULT;
  NextLogger next = nullptr;
  std::vector<LoggedLine> lines;
};

State& TheState() {
  static State* state = new State;  // never destroyed: liblog may call the logger at exit
  return *state;
}

// What liblog's own check would have said under the minimum priority rsu shows: the minimum is
// put back for the question only, then lowered again so that the next line reaches the logger
// too. (A line that another thread writes meanwhile may miss the record: rsu's call is on one
// thread.)
bool Shown(int priority, const char* tag) {
  const State& state = TheState();
  (void)__android_log_set_minimum_priority(state.shown);
  const bool shown = __android_log_is_loggable(priority, tag, ANDROID_LOG_VERBOSE) != 0;
  (void)__android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
  return shown;
}

// Records the line and says whether it goes on; with the state's lock held.
bool Record(int priority, const char* tag, const char* message) {
  LoggedLine line;
  line.priority = priority;
  line.tag = tag != nullptr ? tag : "";
  line.message = message != nullptr ? message : "";
  line.pid = getpid();
  line.tid = gettid();
  TheState().lines.push_back(std::move(line));
  return Shown(priority, tag);
}

#if defined(__ANDROID__)
void Logger(const struct __android_log_message* message) {
  NextLogger next = nullptr;
  {
    std::lock_guard<std::mutex> lock(TheState().mutex);
    if (Record(message->priority, message->tag, message->message)) next = TheState().next;
  }
  if (next != nullptr) next(message);
}
#else
void Logger(const struct __android_logger_data* data, const char* message) {
  NextLogger next = nullptr;
  {
    std::lock_guard<std::mutex> lock(TheState().mutex);
    if (Record(data->priority, data->tag, message)) next = TheState().next;
  }
  if (next != nullptr) next(data, message);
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

// liblog's setters are called with the state's lock released: liblog holds its own lock around
// a call of the logger, which takes the state's.
void StartCallLog(int shown, NextLogger next) {
  {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.shown = shown;
    state.next = next;
    state.lines.clear();
  }
  __android_log_set_logger(Logger);
  (void)__android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
}

const std::vector<LoggedLine>& CallLogLines() { return TheState().lines; }

void StopCallLog() {
  NextLogger next = nullptr;
  int shown = ANDROID_LOG_DEFAULT;
  {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    next = state.next;
    shown = state.shown;
  }
  __android_log_set_logger(next);
  (void)__android_log_set_minimum_priority(shown);
}

}  // namespace rsu::cli
