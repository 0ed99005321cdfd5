// The linker names of the allocation operators that take a size_t, for the tests that wrap them
// with --wrap: the Itanium C++ ABI spells size_t by its underlying type, unsigned long (`m`) on
// 64-bit Linux and unsigned int (`j`) on 32-bit Arm and x86. RSU_SIZE_MANGLED(__wrap__Znw,
// RKSt9nothrow_t) is __wrap__ZnwmRKSt9nothrow_t or __wrap__ZnwjRKSt9nothrow_t. tests/CMakeLists.txt
// passes the matching -Wl,--wrap names (RSU_SIZE_T_CODE there); were the two to disagree, the
// __real_ names would stay undefined and the test would not link.
#pragma once

#include <stddef.h>

#include <type_traits>

// NOLINTBEGIN(cppcoreguidelines-macro-usage)
#if __SIZEOF_SIZE_T__ == 8
static_assert(std::is_same_v<size_t, unsigned long>, "size_t's mangled code is m");
#define RSU_SIZE_MANGLED(before, after) before##m##after
#elif __SIZEOF_SIZE_T__ == 4
static_assert(std::is_same_v<size_t, unsigned int>, "size_t's mangled code is j");
#define RSU_SIZE_MANGLED(before, after) before##j##after
#else
#error "no mangled code for this target's size_t"
#endif
// NOLINTEND(cppcoreguidelines-macro-usage)
