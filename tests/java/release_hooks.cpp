// The release watch's hooks for a process that was not linked with them (the JVM): this library,
// preloaded, defines malloc, free and munmap in front of the C library's. Blocks come from glibc's
// own allocator (__libc_malloc, __libc_free), so nothing needs looking up while the first malloc
// runs, and realloc, calloc and friends keep working on them. A block's whole usable size is
// zeroed when it is allocated under the watch and searched when it is freed, so no byte past the
// requested size can hold stale text of an earlier owner.
#include <malloc.h>
#include <stddef.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "release_watch.h"

// glibc's own allocator under its exported names (reserved, as the C library's are).
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" void* __libc_malloc(size_t size);
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" void __libc_free(void* block);

extern "C" void* malloc(size_t size) noexcept {
  void* block = __libc_malloc(size);
  if (block != nullptr) rsu::test::AllocatedBlock(block, malloc_usable_size(block));
  return block;
}

extern "C" void free(void* block) noexcept {
  if (block != nullptr) rsu::test::ReleasedBlock(block, malloc_usable_size(block));
  __libc_free(block);
}

extern "C" int munmap(void* address, size_t size) noexcept {
  rsu::test::ReleasedMapping(address, size);
  return static_cast<int>(syscall(SYS_munmap, address, size));
}
