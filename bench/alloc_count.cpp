/*
 * Forwards malloc, calloc, realloc and free to glibc's __libc_ entry points and tallies them in
 * thread-local counters while the calling thread has counting switched on. Starting clears the
 * tally and stopping returns a copy of it. Calls outside that window pass through uncounted.
 */
#include "alloc_count.h"

#include <malloc.h>
#include <stddef.h>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void __libc_free(void* pointer);
}

namespace rsu::bench {
namespace {

// Plain constant-initialised thread locals: touching them never allocates, even inside malloc.
thread_local bool tCounting = false;
thread_local HeapCalls tCalls;

inline void Allocated(void* pointer) {
  if (tCounting && pointer != nullptr) {
    ++tCalls.allocations;
    tCalls.live_bytes += static_cast<int64_t>(malloc_usable_size(pointer));
  }
}

// Must run before the real free or realloc, as the size can only be read while the block is live.
// Freeing a block allocated before counting began can take live_bytes below zero.
inline void Freeing(void* pointer) {
  if (tCounting && pointer != nullptr) {
    ++tCalls.frees;
    tCalls.live_bytes -= static_cast<int64_t>(malloc_usable_size(pointer));
  }
}

}  // namespace

void StartCountingHeap() {
  tCalls = HeapCalls{};
  tCounting = true;
}

HeapCalls StopCountingHeap() {
  tCounting = false;
  return tCalls;
}

}  // namespace rsu::bench

extern "C" void* malloc(size_t size) {
  void* pointer = __libc_malloc(size);
  rsu::bench::Allocated(pointer);
  return pointer;
}

extern "C" void* calloc(size_t count, size_t size) {
  void* pointer = __libc_calloc(count, size);
  rsu::bench::Allocated(pointer);
  return pointer;
}

extern "C" void* realloc(void* pointer, size_t size) {
  // Leaves the counting to malloc: one allocation, no free.
  if (pointer == nullptr) return malloc(size);
  rsu::bench::Freeing(pointer);
  void* moved = __libc_realloc(pointer, size);
  // A failed realloc keeps the old block: count it as allocated again.
  rsu::bench::Allocated(moved != nullptr || size == 0 ? moved : pointer);
  return moved;
}

extern "C" void free(void* pointer) {
  rsu::bench::Freeing(pointer);
  __libc_free(pointer);
}
