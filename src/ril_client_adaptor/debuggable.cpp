#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "platform/platform.h"
#include "rsu_simlock/rsu_simlock.h"

namespace {
// -1 until the first reading; a single word, loaded and stored whole, so concurrent first calls
// at worst read the property twice.
std::atomic<int> sDebuggable{-1};
}  // namespace

extern "C" bool is_debuggable(void) {
  int cached = sDebuggable.load(std::memory_order_relaxed);
  if (cached == -1) {
    char value[rsu::platform::kPropertyValueMax];
    memset(value, 0, sizeof(value));
    rsu::platform::GetProperty("ro.debuggable", value, "0");
    // atoi's reading is the rule: leading digits count, anything unreadable is 0.
    cached = atoi(value);  // NOLINT(cert-err34-c)
    sDebuggable.store(cached, std::memory_order_relaxed);
  }
  return cached == 1;
}
