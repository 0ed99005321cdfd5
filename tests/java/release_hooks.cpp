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

// Under ASan or TSan the sanitizer's malloc, preloaded first, stands in front of any this library
// defines: the watch hears of blocks through the sanitizer's own allocator hooks instead. They
// see the requested size, the only bytes of a block that may be touched there (the sanitizer's
// allocator fills a new block and keeps freed ones in quarantine, so no earlier owner's text).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RSU_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RSU_SANITIZER_ALLOCATOR 1
#endif
#endif

#ifdef RSU_SANITIZER_ALLOCATOR
// The runtimes' allocator interface (clang's <sanitizer/allocator_interface.h>; GCC ships no header).
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, size_t), void (*free_hook)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* block);
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace {

void MallocHook(const volatile void* block, size_t size) {
  rsu::test::AllocatedBlock(const_cast<void*>(block), size);
}

void FreeHook(const volatile void* block) {
  const void* plain = const_cast<const void*>(block);
  if (plain != nullptr) rsu::test::ReleasedBlock(plain, __sanitizer_get_allocated_size(plain));
}

// Before the JVM's main: the preloaded library's constructors run first.
[[gnu::constructor]] void InstallHooks() {
  __sanitizer_install_malloc_and_free_hooks(MallocHook, FreeHook);
}

}  // namespace

#else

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

#endif

extern "C" int munmap(void* address, size_t size) noexcept {
  rsu::test::ReleasedMapping(address, size);
  return static_cast<int>(syscall(SYS_munmap, address, size));
}
