// Main of every test binary: a private /dev/socket first (so test binaries can run side by side
// and never touch the machine's sockets), then the log capture, then the tests.
#include <android-base/properties.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "log_capture.h"
#include "private_socket_dir.h"

int main(int argc, char** argv) {
  std::string error;
  if (!rsu::EnterPrivateSocketDir(&error)) {
    fprintf(stderr,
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
  return RUN_ALL_TESTS();
}
