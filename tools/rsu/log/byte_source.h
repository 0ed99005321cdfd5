// Where a capture's bytes come from: a descriptor read with read(2) (a regular file's blocks read
// ahead by a thread of their own), or a stream.
#pragma once

#include <sys/types.h>

#include <istream>
#include <memory>
#include <string>

#include "log/marker_scan.h"

namespace rsu::log {

// Where a capture's bytes come from.
class ByteSource {
 public:
  ByteSource() = default;
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;
  virtual ~ByteSource() = default;
  // Up to `size` bytes into `buffer`: 0 at the end, -1 on an error with errno set.
  virtual ssize_t Read(char* buffer, size_t size) = 0;
  // Up to block->size() bytes into *block, which a source may swap for a buffer of the same size
  // that it filled before (a regular file, read ahead), with the block's index in *index then
  // (else index->begin is null): as Read otherwise.
  virtual ssize_t ReadBlock(std::string* block, BlockIndex* index) {
    index->begin = nullptr;
    return Read(block->data(), block->size());
  }
  // A descriptor of a regular file, for a zip archive's random access; -1 for a pipe or a stream,
  // whose zip archive is first copied into a temporary file.
  virtual int SeekableFd() const { return -1; }
};

// read(2) on `fd`, which stays open; a regular file's blocks read ahead by a thread of their own
// unless `read_ahead` is false.
std::unique_ptr<ByteSource> FdBytes(int fd, bool read_ahead = true);
// Large blocks from a stream (standard input when it is not the process's fd 0, a test's text).
std::unique_ptr<ByteSource> StreamBytes(std::istream& in);

}  // namespace rsu::log
