// The few pieces of a C++ runtime that the NDK flavour's libraries take, for a build against
// bionic that links none (-nostdlib++, -fno-exceptions, -fno-rtti): the app then needs no
// libc++_shared.so beside them, and no C++ library's symbols cross their boundary. Each library
// carries its own copy, hidden by its version script, as libc++_static would put it there.
//   librsu_simlock      operator new (nothrow, array) and delete (plain, array, sized)
//   librsu_simlock_jni  the same, and std::to_string for its messages; its std::string is
//                       instantiated in the library itself (_LIBCPP_DISABLE_EXTERN_TEMPLATE)
// Without exceptions a failed throwing new cannot throw std::bad_alloc: it aborts, as libc++
// built with -fno-exceptions does. Nothing here unwinds; there is no personality routine to call.
// A host build has its C++ library and never compiles this file.
#include <stdio.h>
#include <stdlib.h>

#include <new>
#include <string>

// The C++ library's own object, which no C++ library supplies here.
namespace std {  // NOLINT(cert-dcl58-cpp)
const nothrow_t nothrow{};
}  // namespace std

namespace {
void* Allocate(size_t size) { return malloc(size == 0 ? 1 : size); }

void* AllocateOrAbort(size_t size) {
  void* block = Allocate(size);
  if (block == nullptr) abort();
  return block;
}
}  // namespace

void* operator new(size_t size) { return AllocateOrAbort(size); }
void* operator new[](size_t size) { return AllocateOrAbort(size); }
void* operator new(size_t size, const std::nothrow_t& /*unused*/) noexcept {
  return Allocate(size);
}
void* operator new[](size_t size, const std::nothrow_t& /*unused*/) noexcept {
  return Allocate(size);
}
void operator delete(void* block) noexcept { free(block); }
void operator delete[](void* block) noexcept { free(block); }
void operator delete(void* block, size_t /*size*/) noexcept { free(block); }
void operator delete[](void* block, size_t /*size*/) noexcept { free(block); }
void operator delete(void* block, const std::nothrow_t& /*unused*/) noexcept { free(block); }
void operator delete[](void* block, const std::nothrow_t& /*unused*/) noexcept { free(block); }

std::string std::to_string(int value) {
  char text[16];
  (void)snprintf(text, sizeof(text), "%d", value);
  return text;
}

std::string std::to_string(unsigned value) {
  char text[16];
  (void)snprintf(text, sizeof(text), "%u", value);
  return text;
}
