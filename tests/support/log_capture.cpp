#include "log_capture.h"

#include <android/log.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

namespace rsu::test {
namespace {

std::mutex gMutex;
std::condition_variable gChanged;
// Outlives static destructors. A test binary that cannot allocate this at start-up should die.
std::vector<LogLine>* gLines = new std::vector<LogLine>();  // NOLINT(cert-err58-cpp)

void Record(int priority, const char* tag, const char* message) {
  const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  {
    std::lock_guard<std::mutex> lock(gMutex);
    gLines->push_back(
        {priority, tag != nullptr ? tag : "", message != nullptr ? message : "", tid});
  }
  gChanged.notify_all();
}

#if defined(__ANDROID__)
void Sink(const struct __android_log_message* message) {
  Record(message->priority, message->tag, message->message);
}
#else
void Sink(const struct __android_logger_data* data, const char* message) {
  Record(data->priority, data->tag, message);
}
#endif

}  // namespace

void LogCapture::Install() {
  __android_log_set_logger(Sink);
  __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> lock(gMutex);
  gLines->clear();
}

std::vector<LogLine> LogCapture::Lines() {
  std::lock_guard<std::mutex> lock(gMutex);
  return *gLines;
}

std::vector<LogLine> LogCapture::LinesWithTag(const std::string& tag) {
  std::vector<LogLine> out;
  for (auto& line : Lines()) {
    if (line.tag == tag) out.push_back(line);
  }
  return out;
}

std::vector<LogLine> LogCapture::LinesOfThread(pid_t tid) {
  std::vector<LogLine> out;
  for (auto& line : Lines()) {
    if (line.tid == tid) out.push_back(line);
  }
  return out;
}

bool LogCapture::WaitFor(const std::function<bool(const LogLine&)>& match,
                         std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(gMutex);
  size_t seen = 0;
  return gChanged.wait_for(lock, timeout, [&] {
    for (; seen < gLines->size(); ++seen) {
      if (match((*gLines)[seen])) return true;
    }
    return false;
  });
}

std::string Describe(const LogLine& line) {
  return std::to_string(line.priority) + " " + line.tag + ": " + line.text;
}

std::string Describe(const std::vector<LogLine>& lines) {
  std::string out;
  for (auto& line : lines) out += "  " + Describe(line) + "\n";
  return out;
}

}  // namespace rsu::test
