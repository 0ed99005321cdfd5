/*
 * Keeps text in a temporary file until CopyTo hands it to another Destination; once the file
 * cannot be made or written, fd_ is -1 and both Put and CopyTo return false.
 */
#include "log/destination.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace rsu::log {

SpillFile::SpillFile() {
  const char* tmpdir = getenv("TMPDIR");
  std::string path = std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") +
                     "/rsu-log-out-XXXXXX";
  fd_ = mkstemp(path.data());
  if (fd_ >= 0) {
    (void)unlink(path.c_str());
  } else {
    error_ = "cannot make a temporary file in " + path.substr(0, path.rfind('/')) +
             " (TMPDIR): " + strerror(errno);
  }
}

SpillFile::~SpillFile() {
  if (fd_ >= 0) close(fd_);
}

bool SpillFile::Put(std::string_view text) {
  while (fd_ >= 0 && !text.empty()) {
    const ssize_t put = write(fd_, text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      error_ = std::string("cannot write a temporary file: ") + strerror(errno);
      close(fd_);
      fd_ = -1;
      break;
    }
    // A write may take only part of the text; the loop goes on with the rest.
    text.remove_prefix(static_cast<size_t>(put));
  }
  return fd_ >= 0;
}

bool SpillFile::CopyTo(Destination* to, std::string* block) {
  if (fd_ < 0) return false;
  block->resize(size_t{1} << 20);
  for (off_t at = 0;;) {
    // Reading at an explicit offset leaves the file's write position alone, so a later Put still
    // appends.
    const ssize_t got = pread(fd_, block->data(), block->size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error_ = std::string("cannot read a temporary file back: ") + strerror(errno);
      return false;
    }
    if (got == 0) return true;
    // A refusal by `to` leaves error_ as it was: that failure is not this file's.
    if (!to->Put(std::string_view(block->data(), static_cast<size_t>(got)))) return false;
    at += got;
  }
}

}  // namespace rsu::log
