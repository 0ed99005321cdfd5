// Where rsu log's text goes: standard output, the trace file, or a temporary file that holds one
// source's output while the sources before it are still being read (log_command.cpp's -j), and a
// buffer that hands text on in large pieces.
#pragma once

#include <errno.h>
#include <stddef.h>

#include <sys/types.h>

#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace rsu::log {

// A place for text. Put: false once it could not be written.
class Destination {
 public:
  Destination() = default;
  Destination(const Destination&) = delete;
  Destination& operator=(const Destination&) = delete;
  virtual ~Destination() = default;
  virtual bool Put(std::string_view text) = 0;
};

class StreamDestination : public Destination {
 public:
  explicit StreamDestination(std::ostream& out) : out_(out) {}
  bool Put(std::string_view text) override {
    out_.write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<bool>(out_);
  }
  void Flush() { out_.flush(); }

 private:
  std::ostream& out_;
};

// One temporary file in $TMPDIR (else /tmp), gone with its descriptor, where the output of
// every source that waits for those before it is kept: one descriptor for the whole run, however
// many sources wait. Each source's text is a list of pieces of it (a Part); the pieces of several
// sources are written at once, each at a place of its own. A piece copied out is given back to
// the file system (a hole punched where it was) where the file system can.
class Spool {
 public:
  Spool();
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;
  // "" once made; else "cannot make a temporary file in DIR (TMPDIR): WHY".
  const std::string& error() const { return error_; }
  // The folder it is in, as the messages name it: "DIR (TMPDIR)".
  const std::string& folder() const { return folder_; }

  struct Piece {
    off_t at;
    size_t size;
  };
  // One source's text in the spool: a Destination for its writer, read back once with CopyTo.
  class Part : public Destination {
   public:
    explicit Part(Spool* spool) : spool_(spool) {}
    bool Put(std::string_view text) override;
    // Copies the text to `to`, through `block`, and frees its room in the spool. False when it
    // cannot be read back or `to` refuses it.
    bool CopyTo(Destination* to, std::string* block);
    // What went wrong, "" while nothing did.
    const std::string& error() const { return error_; }

   private:
    Spool* spool_;
    std::vector<Piece> pieces_;
    std::string error_;
  };

 private:
  int fd_ = -1;
  std::string folder_;
  std::string error_;
  std::mutex mutex_;  // over end_
  off_t end_ = 0;
};

// Text gathered into one reused buffer and handed on in large pieces: no stream call per line.
class Buffered {
 public:
  explicit Buffered(Destination* to) : to_(to) { text_.reserve(kFlushAt + 4096); }
  std::string* text() { return &text_; }
  // After each addition.
  void Added() {
    if (text_.size() >= kFlushAt) Flush();
  }
  bool Flush() {
    if (!text_.empty() && ok_) ok_ = to_->Put(text_);
    text_.clear();
    return ok_;
  }
  bool ok() const { return ok_; }

 private:
  static constexpr size_t kFlushAt = size_t{64} << 10;
  Destination* to_;
  std::string text_;
  bool ok_ = true;
};

// The trace's events, in the order of the sources: the first event of the file goes without
// the comma that TraceWriter puts before each.
class TraceFile : public Destination {
 public:
  explicit TraceFile(std::ostream& out) : out_(out) {}
  bool Put(std::string_view text) override {
    if (!started_ && !text.empty()) {
      text.remove_prefix(1);
      started_ = true;
    }
    if (error_ != 0) return false;
    errno = 0;
    out_.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out_) Failed(errno != 0 ? errno : EIO);
    return error_ == 0;
  }
  // The errno of the first write that failed, 0 while none did.
  int error() const { return error_; }
  void Failed(int error) {
    if (error_ == 0) error_ = error;
  }

 private:
  std::ostream& out_;
  bool started_ = false;
  int error_ = 0;
};

}  // namespace rsu::log
