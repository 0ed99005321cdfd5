// A watch on the memory one thread releases, for tests that a secret is wiped before its memory
// goes back. While it is on, the binary's hooks report the thread's heap allocations
// (AllocatedBlock), its frees and deletes (ReleasedBlock) and its munmaps (ReleasedMapping). Each
// heap block allocated while watching is zeroed at once, so stale bytes of an earlier owner cannot
// pass for a copy, and is searched when released; blocks from before the watch are passed over
// (they cannot hold what the watched code copies). Every unmapped range is searched: anonymous
// mappings come zeroed from the kernel. The search is for pieces of the secret text, in upper and
// in lower case. Nothing here allocates, since it runs inside malloc and free.
#pragma once

#include <stddef.h>

#include <string>

namespace rsu::test {

// Starts watching the calling thread for `secret` (hex digits, cut into pieces of 16 characters;
// the first 8 pieces count). Resets the counts.
void WatchReleases(const std::string& secret);
void StopWatching();

// Blocks and ranges searched, and of those the ones that held a piece, since WatchReleases.
int BlocksReleased();
int BlocksHoldingSecret();

// For the hooks. Null blocks are ignored.
void AllocatedBlock(void* block, size_t size);
void ReleasedBlock(const void* block, size_t size);
void ReleasedMapping(const void* address, size_t size);

}  // namespace rsu::test
