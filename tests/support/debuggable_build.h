// Whether this test binary plays a debuggable build. On a host it is chosen at build time: built
// with RSU_TEST_DEBUGGABLE, its main sets ro.debuggable to 1 before the first test. On a device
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
#elif defined(RSU_TEST_DEBUGGABLE)
inline constexpr bool kDebuggableBuild = true;
#else
inline constexpr bool kDebuggableBuild = false;
#endif

}  // namespace rsu::test
