// A liblog sink for the fuzz targets: keeps the lines written while one input runs, so a target can
// check them, and keeps libFuzzer's output free of the library's traffic.
#pragma once

#include <android/log.h>

#include <string>
#include <vector>

namespace rsu::fuzz {

struct Line {
  int priority;
  std::string text;
};

inline std::vector<Line>& Lines() {
  static std::vector<Line>* lines = new std::vector<Line>();  // outlives static destructors
  return *lines;
}

namespace internal {
inline void Keep(int priority, const char* message) {
  Lines().push_back({priority, message != nullptr ? message : ""});
}
#if defined(__ANDROID__)
inline void Sink(const struct __android_log_message* message) {
  Keep(message->priority, message->message);
}
#else
inline void Sink(const struct __android_logger_data* data, const char* message) {
  Keep(data->priority, message);
}
#endif
}  // namespace internal

// Once, from LLVMFuzzerInitialize. Lines of every priority are kept.
inline void InstallLogSink() {
  __android_log_set_logger(internal::Sink);
  __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
}

inline bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace rsu::fuzz
