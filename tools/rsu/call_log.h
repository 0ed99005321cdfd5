// The library's log lines of rsu's own call, taken as liblog's logger receives them and handed on
// unchanged to the logger that would have had them (logd's on a device, stderr's on a host), so
// that logcat and stderr get exactly what they get without rsu listening. Nothing is added to
// the log: rsu only keeps a copy, to say why a call failed.
#pragma once

#include <android/log.h>

#include <string>
#include <vector>

namespace rsu::cli {

struct LoggedLine {
  int priority = 0;  // ANDROID_LOG_*
  std::string tag;
  std::string message;
  int pid = 0;
  int tid = 0;
};

// The logger function of this liblog: the platform's (a log message with its text) on a device,
// the older form (data, then the text) that Debian's liblog has on a host.
#if defined(__ANDROID__)
using NextLogger = void (*)(const struct __android_log_message* message);
#else
using NextLogger = void (*)(const struct __android_logger_data* data, const char* message);
#endif

// liblog's own logger for the build: logd's on a device, stderr's on a host.
NextLogger DefaultLogger();

// Records every line liblog is given from now on (the minimum priority is lowered so that all
// reach the logger), and hands on to `next` exactly the lines liblog would have written with the
// minimum priority `shown` (ANDROID_LOG_DEFAULT: liblog's own rule, log.tag properties and all).
// One call at a time: rsu's, on its one thread.
void StartCallLog(int shown, NextLogger next = DefaultLogger());
// What was recorded since StartCallLog: read it once the call has returned.
const std::vector<LoggedLine>& CallLogLines();
// liblog back as it was: `next` as its logger, `shown` as its minimum priority.
void StopCallLog();

}  // namespace rsu::cli
