// Wiping memory that held a secret (the shared key), before it is released or reused.
#pragma once

#include <stddef.h>
#include <string.h>

namespace rsu {

// Zeroes size bytes at data. A plain memset before a free is a dead store that the compiler may
// remove; the empty asm, which may read the memory, keeps it. (explicit_bzero does the same, but
// is not in every libc the library is built against.)
inline void WipeSecret(void* data, size_t size) {
  memset(data, 0, size);
  asm volatile("" : : "r"(data) : "memory");
}

}  // namespace rsu
