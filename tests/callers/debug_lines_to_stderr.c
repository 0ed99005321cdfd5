/*
 * Preloaded into a caller of the library that keeps its log lines from stderr (the benchmarks
 * install a sink that drops them; a JVM leaves liblog's minimum priority at info): liblog's
 * default logger (stderr on a host) stays in place, at debug priority, so the operations' exit
 * lines can be read from outside. A logger the caller installs is ignored.
 */
#include <android/log.h>

__attribute__((constructor)) static void KeepDebugLines(void) {
  __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);
}

void __android_log_set_logger(__android_logger_function logger) { (void)logger; }
