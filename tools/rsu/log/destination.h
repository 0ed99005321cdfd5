// Where rsu log's text goes: standard output, the trace file, or a temporary file that holds one
// source's output while the sources before it are still being read (log_command.cpp's -j), and a
// buffer that hands text on in large pieces.
#pragma once

#include <stddef.h>

#include <ostream>
#include <string>
#include <string_view>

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

// A temporary file in $TMPDIR (else /tmp), gone with its descriptor.
class SpillFile : public Destination {
 public:
  SpillFile();
  ~SpillFile() override;
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;
  bool Put(std::string_view text) override;
  // Copies what was written to `to`, through `block`. False when it cannot be read back or `to`
  // refuses it.
  bool CopyTo(Destination* to, std::string* block);
  // What went wrong, "" while nothing did.
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;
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
    out_.write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<bool>(out_);
  }

 private:
  std::ostream& out_;
  bool started_ = false;
};

}  // namespace rsu::log
