// Whether this test binary plays a debuggable build: built with RSU_TEST_DEBUGGABLE, its main sets
// ro.debuggable to 1 before the first test.
#pragma once

namespace rsu::test {

#if defined(RSU_TEST_DEBUGGABLE)
inline constexpr bool kDebuggableBuild = true;
#else
inline constexpr bool kDebuggableBuild = false;
#endif

}  // namespace rsu::test
