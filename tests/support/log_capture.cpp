#include "log_capture.h"

#include <android/log.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <bitset>
#include <condition_variable>
#include <mutex>
#include <string>

#include "protocol/log_match.h"

namespace rsu::test {
namespace {

std::mutex gMutex;
std::condition_variable gChanged;
// Outlives static destructors. A test binary that cannot allocate this at start-up should die.
std::vector<LogLine>* gLines = new std::vector<LogLine>();  // NOLINT(cert-err58-cpp)

// Run on the writing thread after each line is recorded (LogCapture::SetHook); under gMutex.
// Outlives static destructors, as gLines does.
// NOLINTNEXTLINE(cert-err58-cpp)
std::function<void(const LogLine&)>* gHook = new std::function<void(const LogLine&)>();

constexpr size_t kRows = sizeof(protocol::kLogLines) / sizeof(protocol::kLogLines[0]);
// The catalogue's rows this process has seen written, under gMutex.
std::bitset<kRows> gRowsSeen;

// Every line under one of the library's tags must be a row of the catalogue, with the row's tag
// and priority: a line reworded in the library, or a row reworded in the catalogue, fails the
// test that wrote it.
void CheckAgainstCatalogue(int priority, const std::string& tag, const std::string& text) {
  if (!protocol::IsLibraryTag(tag)) return;
  const protocol::LogLine* row = protocol::FindLogLine(text);
  if (row == nullptr) {
    ADD_FAILURE() << "the library wrote a line that matches no row of the log-line catalogue, or "
                     "two equally: "
                  << priority << " " << tag << ": " << text;
    return;
  }
  if (row->tag != tag || row->priority != priority) {
    ADD_FAILURE() << "the library wrote \"" << text << "\" as " << priority << " " << tag
                  << "; its row says " << row->priority << " " << row->tag;
    return;
  }
  std::lock_guard<std::mutex> lock(gMutex);
  gRowsSeen.set(static_cast<size_t>(row->id));
}

// With RSU_LOG_ROWS_SEEN naming a folder, each test process leaves there the catalogue's rows it
// saw written, one file per process; tests/log_rows_written.cmake checks that every row was.
void WriteRowsSeen() {
  const char* folder = getenv("RSU_LOG_ROWS_SEEN");
  if (folder == nullptr || *folder == '\0') return;
  const std::string path = std::string(folder) + "/" + std::to_string(getpid());
  FILE* out = fopen(path.c_str(), "we");
  if (out == nullptr) return;
  std::lock_guard<std::mutex> lock(gMutex);
  for (size_t i = 0; i < kRows; ++i) {
    if (gRowsSeen.test(i)) (void)fprintf(out, "%zu\n", i);
  }
  (void)fclose(out);
}

void Record(int priority, const char* tag, const char* message) {
  const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  LogLine line{priority, tag != nullptr ? tag : "", message != nullptr ? message : "", tid};
  CheckAgainstCatalogue(line.priority, line.tag, line.text);
  std::function<void(const LogLine&)> hook;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    hook = *gHook;
    gLines->push_back(line);
  }
  gChanged.notify_all();
  if (hook) hook(line);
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
  (void)atexit(WriteRowsSeen);
  __android_log_set_logger(Sink);
  __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
}

void LogCapture::SetHook(std::function<void(const LogLine&)> hook) {
  std::lock_guard<std::mutex> lock(gMutex);
  *gHook = std::move(hook);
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
