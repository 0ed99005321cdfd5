// Records every line the library writes through liblog: priority, tag, text and writing thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace rsu::test {

struct LogLine {
  int priority;
  std::string tag;
  std::string text;
  pid_t tid;
};

class LogCapture {
 public:
  // Installs the sink and lowers liblog's bar so debug lines are kept. Once per process.
  static void Install();

  // Runs `hook` on the writing thread after each line is recorded, as the library waits for its
  // log call to return: a test stalls a call at a chosen line with it. An empty hook removes it.
  static void SetHook(std::function<void(const LogLine&)> hook);

  static void Clear();
  static std::vector<LogLine> Lines();
  // Lines with this tag only, or written by this thread only.
  static std::vector<LogLine> LinesWithTag(const std::string& tag);
  static std::vector<LogLine> LinesOfThread(pid_t tid);
  // Blocks until a line satisfies `match` (true), or the timeout passes (false).
  static bool WaitFor(const std::function<bool(const LogLine&)>& match,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30));
};

// "P tag: text" for test failure messages.
std::string Describe(const LogLine& line);
std::string Describe(const std::vector<LogLine>& lines);

}  // namespace rsu::test
