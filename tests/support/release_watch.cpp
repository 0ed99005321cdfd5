/*
 * Tells whether memory released by one thread still holds a given text. WatchReleases stores the
 * text in pieces, notes the calling thread and switches the watch on; the hooks then ignore other
 * threads. AllocatedBlock lists a block, ReleasedBlock searches it only if listed, and
 * ReleasedMapping searches without a list. The release hooks must run while the memory is still
 * readable.
 */
#include "release_watch.h"

#include <ctype.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace rsu::test {
namespace {

constexpr size_t kPiece = 16;
constexpr size_t kMaxPieces = 8;
constexpr size_t kMaxBlocks = 4096;  // heap blocks allocated while watching and not yet released

struct Watch {
  std::atomic<bool> on{false};
  std::atomic<pid_t> tid{0};
  char pieces[2 * kMaxPieces][kPiece] = {};  // each piece in lower, then upper case
  size_t piece_count = 0;
  const void* blocks[kMaxBlocks] = {};
  size_t block_count = 0;
  std::atomic<int> released{0};
  std::atomic<int> holding{0};
};
Watch gWatch;

pid_t CurrentTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

bool Watching() { return gWatch.on.load() && gWatch.tid.load() == CurrentTid(); }

// Removes `block` from the blocks allocated while watching; false when it is not one of them.
bool Forget(const void* block) {
  for (size_t i = 0; i < gWatch.block_count; ++i) {
    if (gWatch.blocks[i] == block) {
      // The last entry fills the gap, so order is lost: removing A from A, B, C leaves C, B.
      gWatch.blocks[i] = gWatch.blocks[--gWatch.block_count];
      return true;
    }
  }
  return false;
}

void Search(const void* data, size_t size) {
  ++gWatch.released;
  for (size_t i = 0; i < gWatch.piece_count; ++i) {
    if (memmem(data, size, gWatch.pieces[i], kPiece) != nullptr) {
      ++gWatch.holding;
      return;
    }
  }
}

}  // namespace

void WatchReleases(const std::string& secret) {
  gWatch.on = false;
  gWatch.piece_count = 0;
  // Only whole pieces count: 40 characters give two, each stored in both cases, and the last 8 are
  // not searched for. A text under 16 characters stores none.
  for (size_t at = 0; at + kPiece <= secret.size() && at / kPiece < kMaxPieces; at += kPiece) {
    for (const bool upper : {false, true}) {
      char* piece = gWatch.pieces[gWatch.piece_count++];
      for (size_t i = 0; i < kPiece; ++i) {
        const int c = static_cast<unsigned char>(secret[at + i]);
        piece[i] = static_cast<char>(upper ? toupper(c) : tolower(c));
      }
    }
  }
  gWatch.block_count = 0;
  gWatch.released = 0;
  gWatch.holding = 0;
  gWatch.tid = CurrentTid();
  gWatch.on = true;
}

void StopWatching() { gWatch.on = false; }

int BlocksReleased() { return gWatch.released.load(); }
int BlocksHoldingSecret() { return gWatch.holding.load(); }

void AllocatedBlock(void* block, size_t size) {
  if (block == nullptr || !Watching() || gWatch.block_count == kMaxBlocks) return;
  // Clears leftovers of an earlier use, which could otherwise be found in a block its owner never
  // filled. It must therefore run before the owner writes.
  memset(block, 0, size);
  gWatch.blocks[gWatch.block_count++] = block;
}

void ReleasedBlock(const void* block, size_t size) {
  if (block == nullptr || !Watching() || !Forget(block)) return;
  Search(block, size);
}

void ReleasedMapping(const void* address, size_t size) {
  if (address == nullptr || !Watching()) return;
  Search(address, size);
}

}  // namespace rsu::test
