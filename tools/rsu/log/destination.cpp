#include "log/destination.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

namespace rsu::log {

Spool::Spool() {
  const char* tmpdir = getenv("TMPDIR");
  const bool named = tmpdir != nullptr && *tmpdir != '\0';
  const std::string dir = named ? tmpdir : "/tmp";
  folder_ = dir + (named ? " (TMPDIR)" : "");
  std::string path = dir + "/rsu-log-out-XXXXXX";
  fd_ = mkostemp(path.data(), O_CLOEXEC);
  if (fd_ >= 0) {
    (void)unlink(path.c_str());
  } else {
    error_ = "cannot make a temporary file in " + folder_ + ": " + strerror(errno);
  }
}

Spool::~Spool() {
  if (fd_ >= 0) close(fd_);
}

bool Spool::Part::Put(std::string_view text) {
  if (!error_.empty()) return false;
  if (text.empty()) return true;
  if (spool_->fd_ < 0) {
    error_ = spool_->error_;
    return false;
  }
  off_t at = 0;
  {
    std::lock_guard<std::mutex> lock(spool_->mutex_);
    at = spool_->end_;
    spool_->end_ += static_cast<off_t>(text.size());
  }
  // The room is this part's alone: the pieces of other sources go on being written beside it.
  const Piece piece{at, text.size()};
  while (!text.empty()) {
    const ssize_t put = pwrite(spool_->fd_, text.data(), text.size(), at);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      error_ = "cannot write a temporary file in " + spool_->folder_ + ": " +
               strerror(put < 0 ? errno : ENOSPC);
      return false;
    }
    text.remove_prefix(static_cast<size_t>(put));
    at += put;
  }
  if (!pieces_.empty() && pieces_.back().at + static_cast<off_t>(pieces_.back().size) == piece.at) {
    pieces_.back().size += piece.size;
  } else {
    pieces_.push_back(piece);
  }
  return true;
}

bool Spool::Part::CopyTo(Destination* to, std::string* block) {
  if (!error_.empty()) return false;
  block->resize(size_t{1} << 20);
  for (const Piece& piece : pieces_) {
    for (size_t done = 0; done < piece.size;) {
      const size_t want = std::min(block->size(), piece.size - done);
      const ssize_t got =
          pread(spool_->fd_, block->data(), want, piece.at + static_cast<off_t>(done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        error_ = "cannot read a temporary file in " + spool_->folder_ + " back: " +
                 strerror(got < 0 ? errno : EIO);
        return false;
      }
      if (!to->Put(std::string_view(block->data(), static_cast<size_t>(got)))) return false;
      done += static_cast<size_t>(got);
    }
    // Its room goes back; where holes cannot be punched, the file keeps it until the run ends.
    (void)fallocate(spool_->fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, piece.at,
                    static_cast<off_t>(piece.size));
  }
  pieces_.clear();
  return true;
}

}  // namespace rsu::log
