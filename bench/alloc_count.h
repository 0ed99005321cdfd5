// Heap calls of one thread, counted by replacing malloc, calloc, realloc and free in the benchmark
// binary (operator new and delete reach them too). Only the calling thread's calls between Start
// and Stop count, so the fake peer's own work is never mixed in.
#pragma once

#include <stdint.h>

namespace rsu::bench {

struct HeapCalls {
  uint64_t allocations = 0;  // malloc, calloc; a realloc counts as a free and an allocation
  uint64_t frees = 0;        // free of a non-null pointer
  int64_t live_bytes = 0;    // usable bytes allocated minus usable bytes freed
};

void StartCountingHeap();
HeapCalls StopCountingHeap();

}  // namespace rsu::bench
