// Whether this test binary plays a debuggable build. On a host the main it links decides: the one
// built with RSU_TEST_DEBUGGABLE sets ro.debuggable to 1 before the first test (test_main.cpp). The
// tests' own objects do not depend on it, so the two binaries of a source share them. On a device
// ro.debuggable is read-only, so the tests follow the build the device runs.
#pragma once

#if defined(__ANDROID__)
#include <android-base/properties.h>
#include <stdlib.h>
#endif

namespace rsu::test {

#if defined(__ANDROID__)
inline const bool kDebuggableBuild =
    atoi(android::base::GetProperty("ro.debuggable", "0").c_str()) == 1;
#else
// Defined by the main, as a constant: the reference is good in static initialisers too.
extern const bool kMainPlaysDebuggableBuild;
inline const bool& kDebuggableBuild = kMainPlaysDebuggableBuild;
#endif

}  // namespace rsu::test
