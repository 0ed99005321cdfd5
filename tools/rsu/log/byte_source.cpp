#include "log/byte_source.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace rsu::log {
namespace {

// Blocks of a regular file read by a thread of their own, a few ahead of the reader, so that the
// kernel's copy into them goes on while the reader looks at the last: the blocks are handed over,
// never copied. Only for a regular file, whose read(2) never waits for a writer.
class ReadAhead {
 public:
  ReadAhead(int fd, size_t block_size) : fd_(fd) {
    for (size_t i = 0; i < kDepth; ++i) free_.emplace_back(block_size, '\0');
    thread_ = std::thread([this] { Run(); });
  }
  ~ReadAhead() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next block, swapped into *block (of the size given at the start): its length, 0 at the
  // end, -1 with errno on an error.
  ssize_t Next(std::string* block, BlockIndex* index) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !filled_.empty() || ended_; });
    if (filled_.empty()) return 0;
    Filled next = std::move(filled_.front());
    filled_.pop_front();
    // The buffers move, their bytes stay where they are: the index still points into them.
    block->swap(next.bytes);
    std::swap(*index, next.index);
    free_.push_back(std::move(next.bytes));
    lock.unlock();
    changed_.notify_all();
    if (next.got < 0) errno = next.error;
    return next.got;
  }

 private:
  static constexpr size_t kDepth = 4;
  struct Filled {
    std::string bytes;
    ssize_t got;
    int error;
    BlockIndex index;  // of the bytes: made here, beside the reader's work on the block before
  };
  void Run() {
    for (;;) {
      std::string bytes;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return stop_ || !free_.empty(); });
        if (stop_) break;
        bytes = std::move(free_.back());
        free_.pop_back();
      }
      ssize_t got = 0;
      do {
        got = read(fd_, bytes.data(), bytes.size());
      } while (got < 0 && errno == EINTR);
      const int error = errno;
      BlockIndex index;
      if (got > 0) IndexBlock(bytes.data(), bytes.data() + got, &index);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        filled_.push_back(Filled{std::move(bytes), got, error, std::move(index)});
      }
      changed_.notify_all();
      if (got <= 0) break;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

  int fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> free_;
  std::deque<Filled> filled_;
  bool stop_ = false;
  bool ended_ = false;
  std::thread thread_;
};

class FdSource : public ByteSource {
 public:
  FdSource(int fd, bool read_ahead) : fd_(fd), read_ahead_(read_ahead) {
    // A pipe's default 64 KiB makes the writer and the reader take turns every 64 KiB; a
    // larger one (where the system allows it) lets a block come in one read.
    struct stat st = {};
    if (fstat(fd_, &st) == 0 && S_ISFIFO(st.st_mode)) (void)fcntl(fd_, F_SETPIPE_SZ, 1 << 20);
    regular_ = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  }
  ssize_t ReadBlock(std::string* block, BlockIndex* index) override {
    if (!regular_ || !read_ahead_) return ByteSource::ReadBlock(block, index);
    if (!ahead_) ahead_ = std::make_unique<ReadAhead>(fd_, block->size());
    return ahead_->Next(block, index);
  }
  ssize_t Read(char* buffer, size_t size) override {
    ssize_t got = 0;
    do {
      got = read(fd_, buffer, size);
    } while (got < 0 && errno == EINTR);
    return got;
  }
  int SeekableFd() const override { return regular_ ? fd_ : -1; }

 private:
  int fd_;
  bool read_ahead_;
  bool regular_ = false;
  std::unique_ptr<ReadAhead> ahead_;  // once the first block after the head is wanted
};

class StreamSource : public ByteSource {
 public:
  explicit StreamSource(std::istream& in) : in_(in) {}
  ssize_t Read(char* buffer, size_t size) override {
    if (!in_) return 0;
    in_.read(buffer, static_cast<std::streamsize>(size));
    if (in_.bad()) {
      errno = EIO;
      return -1;
    }
    return static_cast<ssize_t>(in_.gcount());
  }

 private:
  std::istream& in_;
};

}  // namespace

std::unique_ptr<ByteSource> FdBytes(int fd, bool read_ahead) {
  return std::make_unique<FdSource>(fd, read_ahead);
}

std::unique_ptr<ByteSource> StreamBytes(std::istream& in) {
  return std::make_unique<StreamSource>(in);
}

}  // namespace rsu::log
