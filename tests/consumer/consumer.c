/* A program built against the installed librsu_simlock, through find_package or pkg-config. It
 * makes no exchange: each call here returns before any socket is opened. */
#include <rsu_simlock/rsu_simlock.h>
#include <rsu_simlock/rsu_simlock_cause.h>
#include <stdio.h>
#include <string.h>

/* consumer_cxx.cpp: the C++ half of the header, which needs the Android headers. */
int consumer_cxx_check(void);

static int failures = 0;

static void expect_int(const char* what, int expected, int actual) {
  if (expected != actual) {
    fprintf(stderr, "consumer: %s: expected %d, got %d\n", what, expected, actual);
    ++failures;
  }
}

int main(void) {
  static const int kUnsupported[] = {0, 8, -1, 100};
  for (size_t i = 0; i < sizeof(kUnsupported) / sizeof(kUnsupported[0]); ++i) {
    unsigned char buf[16];
    memset(buf, 0xA5, sizeof(buf));
    char what[64];
    snprintf(what, sizeof(what), "ModemAPI_Send_request(%d)", kUnsupported[i]);
    expect_int(what, MODEM_STATUS_UNSUPPORTED_COMMAND,
               ModemAPI_Send_request(kUnsupported[i], buf, sizeof(buf), 0));
    for (size_t b = 0; b < sizeof(buf); ++b) {
      if (buf[b] != 0xA5) {
        fprintf(stderr, "consumer: %s wrote to the buffer\n", what);
        ++failures;
        break;
      }
    }
  }
  /* The refusal's cause, through the installed cause header. */
  {
    struct rsu_cause cause;
    expect_int("rsu_last_cause()", 0, rsu_last_cause(&cause, sizeof(cause)));
    expect_int("cause kind", RSU_CAUSE_UNSUPPORTED_REQUEST, cause.kind);
    expect_int("cause result", MODEM_STATUS_UNSUPPORTED_COMMAND, cause.result);
    if (rsu_cause_name(cause.kind) == NULL ||
        strcmp(rsu_cause_name(cause.kind), "RSU_CAUSE_UNSUPPORTED_REQUEST") != 0) {
      fprintf(stderr, "consumer: rsu_cause_name gave the wrong name\n");
      ++failures;
    }
  }
  /* Nothing sets ro.debuggable in this process. */
  expect_int("is_debuggable()", 0, is_debuggable());
  expect_int("getClientFd() before any connect", -1, getClientFd());
  expect_int("C++ consumer", 0, consumer_cxx_check());
  if (failures != 0) return 1;
  printf("consumer: ok\n");
  return 0;
}
