// Main of every test binary: a private /dev/socket first (so test binaries can run side by side
// and never touch the machine's sockets), then the log capture, then the tests.
#include <android-base/properties.h>
#include <android-base/strings.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "private_socket_dir.h"

namespace rsu::test {
// Read by debuggable_build.h. A constant, so it holds before any test's static initialisers run.
#if defined(RSU_TEST_DEBUGGABLE)
extern const bool kMainPlaysDebuggableBuild = true;
#else
extern const bool kMainPlaysDebuggableBuild = false;
#endif
}  // namespace rsu::test

int main(int argc, char** argv) {
  std::string error;
  if (!rsu::EnterPrivateSocketDir(&error)) {
    (void)fprintf(stderr,
                  "FATAL: cannot make a private /dev/socket for the tests: %s\n"
                  "The tests need root, or a kernel that allows unprivileged user namespaces.\n",
                  error.c_str());
    return 1;
  }
#if defined(RSU_TEST_DEBUGGABLE)
  // This binary plays a debuggable build; the others see ro.debuggable unset.
  android::base::SetProperty("ro.debuggable", "1");
#endif
  rsu::test::LogCapture::Install();
  testing::InitGoogleTest(&argc, argv);
#if defined(RSU_TEST_EMULATOR)
  // Death tests of the "threadsafe" style re-execute this binary, which the kernel cannot start by
  // itself under user emulation: the emulator goes in front. (On a real arm64 machine, without
  // the emulator, the binary re-executes natively.)
  const std::vector<std::string> emulator = android::base::Split(RSU_TEST_EMULATOR, "|");
  if (access(emulator[0].c_str(), X_OK) == 0) {
    std::vector<std::string> args = emulator;
    for (const std::string& arg : testing::internal::GetArgvs()) args.push_back(arg);
    testing::internal::SetInjectableArgvs(args);
  }
#endif
  return RUN_ALL_TESTS();
}
