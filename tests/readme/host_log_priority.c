/*
 * One rsu_get_api_version call with liblog's minimum priority as the first argument names it
 * (unset, debug, warn or silent), for the README's claim of what a host C program sees on stderr.
 */
#include <android/log.h>
#include <stdio.h>
#include <string.h>

#include "rsu_simlock/rsu_simlock.h"

int main(int argc, char** argv) {
  static const struct {
    const char* name;
    int priority;
  } kLevels[] = {{"debug", ANDROID_LOG_DEBUG}, {"warn", ANDROID_LOG_WARN},
                 {"silent", ANDROID_LOG_SILENT}};
  if (argc != 2) return 2;
  if (strcmp(argv[1], "unset") != 0) {
    size_t i = 0;
    while (i < sizeof(kLevels) / sizeof(kLevels[0]) && strcmp(argv[1], kLevels[i].name) != 0) ++i;
    if (i == sizeof(kLevels) / sizeof(kLevels[0])) return 2;
    __android_log_set_minimum_priority(kLevels[i].priority);
  }
  unsigned char buf[64] = {0};
  const int n = rsu_get_api_version(MODEM_REQUEST_CODE_DEFAULT, buf, sizeof(buf));
  printf("%d\n", n);
  return n < 0;
}
