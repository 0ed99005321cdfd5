// rsu's recording logger: every line is kept, and the next logger gets exactly what it gets
// without it.
#include "call_log.h"

#include <android/log.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace rsu::cli {
namespace {

// What a logger after rsu's received: everything of the line, by value.
struct Received {
  int buffer_id;
  int priority;
  std::string tag;
  std::string file;
  unsigned line;
  std::string message;
  bool operator==(const Received& o) const {
    return buffer_id == o.buffer_id && priority == o.priority && tag == o.tag && file == o.file &&
           line == o.line && message == o.message;
  }
};

std::vector<Received>* gReceived = nullptr;

#if defined(__ANDROID__)
void DeviceStyleLogger(const struct __android_log_message* m) {
  gReceived->push_back({m->buffer_id, m->priority, m->tag != nullptr ? m->tag : "",
                        m->file != nullptr ? m->file : "", m->line, m->message});
}
#else
void DeviceStyleLogger(const struct __android_logger_data* d, const char* message) {
  gReceived->push_back({d->buffer_id, d->priority, d->tag != nullptr ? d->tag : "",
                        d->file != nullptr ? d->file : "", d->line, message});
}
#endif

// A line of every priority under two tags.
void WriteLines() {
  for (int priority = ANDROID_LOG_VERBOSE; priority <= ANDROID_LOG_FATAL; ++priority) {
    __android_log_print(priority, "[RSU]SIMLOCK_IPC", "line %d of %s", priority, "the library");
    __android_log_buf_write(LOG_ID_MAIN, priority, "other", "another tag");
  }
}

TEST(RsuCallLog, RecordsEveryLineAndHandsOnWhatLiblogWouldWrite) {
  const int before = __android_log_get_minimum_priority();
  // The minimum priority rsu shows, and how many of the 12 lines liblog writes with it (the
  // default is info on a host without log.tag properties).
  const std::vector<std::pair<int, size_t>> cases = {
      {ANDROID_LOG_DEFAULT, 8}, {ANDROID_LOG_VERBOSE, 12}, {ANDROID_LOG_DEBUG, 10},
      {ANDROID_LOG_INFO, 8},    {ANDROID_LOG_WARN, 6},     {ANDROID_LOG_ERROR, 4},
      {ANDROID_LOG_SILENT, 0}};
  for (const auto& [shown, written] : cases) {
    SCOPED_TRACE(shown);
    // What liblog alone gives the logger at this minimum priority.
    std::vector<Received> alone;
    gReceived = &alone;
    __android_log_set_logger(DeviceStyleLogger);
    (void)__android_log_set_minimum_priority(shown);
    WriteLines();
    // The same with rsu's logger in front of it.
    std::vector<Received> behind;
    gReceived = &behind;
    StartCallLog(shown, DeviceStyleLogger);
    WriteLines();
    const std::vector<LoggedLine> lines = CallLogLines();
    StopCallLog();
    EXPECT_EQ(shown, __android_log_get_minimum_priority());
    EXPECT_EQ(alone, behind);
    EXPECT_EQ(written, alone.size());
    ASSERT_EQ(12U, lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      const int priority = ANDROID_LOG_VERBOSE + static_cast<int>(i / 2);
      EXPECT_EQ(priority, lines[i].priority);
      EXPECT_EQ(i % 2 == 0 ? "[RSU]SIMLOCK_IPC" : "other", lines[i].tag);
      EXPECT_EQ(i % 2 == 0 ? "line " + std::to_string(priority) + " of the library" : "another tag",
                lines[i].message);
      EXPECT_EQ(getpid(), lines[i].pid);
      EXPECT_EQ(gettid(), lines[i].tid);
    }
    // After the call liblog writes straight to the next logger again.
    behind.clear();
    __android_log_print(ANDROID_LOG_FATAL, "after", "stopped");
    EXPECT_EQ(shown == ANDROID_LOG_SILENT ? 0U : 1U, behind.size());
    EXPECT_EQ(12U, CallLogLines().size());
  }
  gReceived = nullptr;
  __android_log_set_logger(DefaultLogger());
  (void)__android_log_set_minimum_priority(before);
}

}  // namespace
}  // namespace rsu::cli
