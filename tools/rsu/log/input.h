// Opening captures: a file, standard input or a directory of files, each read whatever it is
// packed in (a bug report's zip, gzip, UTF-16 or UTF-8 text, any line end), which its first bytes
// tell, never its name. Its lines go to a CaptureSink as they are read.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "log/byte_source.h"
#include "log/capture.h"

namespace rsu::log {

enum class ReadStatus {
  kRead,        // read to its end
  kCannotRead,  // it could not be opened or read: the error says why
  kNotCapture,  // its bytes are none of a capture's packagings: the error says what they look like
};

struct ReadResult {
  ReadStatus status = ReadStatus::kRead;
  // kCannotRead after some of the text was read (a gzip stream cut short or corrupt in the
  // middle): what was read before was handed on, and counts.
  bool partial = false;
  // The source can be read again, the same way (a file by name: text, gzip or the same zip entry;
  // not standard input), as ReadAgain does.
  bool rereadable = false;
  // For kCannotRead "cannot read NAME: WHY"; for kNotCapture "NAME is LOOKS, not a capture", as
  // "x.zip is a zip archive without a bug report entry, not a capture".
  std::string error;
  std::string looks_like;  // kNotCapture: "binary data", "a zip archive without a bug report entry"
  SourceInfo source;
  CaptureCounts counts;  // of the lines read, also when reading stopped early
};

// How a source is read.
struct ReadOptions {
  // A zip archive on standard input is copied into a temporary file (in $TMPDIR, else /tmp) for
  // its random access, up to this many bytes; past it the reading stops with an error.
  uint64_t zip_copy_limit = uint64_t{4} << 30;
  // A regular file's blocks are read by a thread of their own, beside the parsing; off where
  // every core already reads a source of its own (rsu log -j), so that the reader threads do not
  // outnumber the cores.
  bool read_ahead = true;
};

// Reads `bytes` to their end, whatever they are packed in; the lines go to `sink`. `name` is the
// source's as the reader's messages give it.
ReadResult ReadSource(ByteSource* bytes, const std::string& name, CaptureSink* sink,
                      const ReadOptions& options = ReadOptions());

// A source opened once: a file by name, or "-" for standard input (named "standard input"),
// through fd 0 with read(2) when `standard_input` is std::cin, so a pipe is read as fast as a
// file. A regular file may be read more than once, each time from its start through the same
// descriptor; any other (a pipe, a fifo, a terminal, /dev/fd/N, standard input) is read once,
// as it comes, and nothing of it is read before that reading.
class Input {
 public:
  Input(const std::string& path, std::istream& standard_input);
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ~Input();

  // Whether it is worth a first pass: a regular file (not standard input) that holds a bug
  // report, a zip or text with dumpstate's banner, whose sections (the kernel log's among them)
  // are not in time order. A plain capture is in time order, and the window of denials.h serves
  // it. Its first bytes are read with pread(2), which leaves the reading where it is.
  bool WorthADenialPass() const;
  // Whether Read can be called again.
  bool rereadable() const { return regular_ && path_ != "-"; }
  // Reads it from its start, whatever it is packed in; the lines go to `sink`. A source that is
  // not rereadable is read by the first call only: a later one is refused (kCannotRead).
  ReadResult Read(CaptureSink* sink, const ReadOptions& options = ReadOptions());

 private:
  std::string path_;
  std::string name_;
  std::istream& standard_input_;
  int fd_ = -1;
  int open_error_ = 0;
  bool owned_ = false;  // fd_ is this input's to close
  bool regular_ = false;
  int reads_ = 0;
};

// Opens `path` and reads it once, as Input does.
ReadResult ReadPath(const std::string& path, std::istream& standard_input, CaptureSink* sink,
                    const ReadOptions& options = ReadOptions());

// Reads a source that ReadPath read, with `rereadable` set, once more from its start: the same
// lines, numbered the same, to another sink. A file changed in between is read as it is now.
ReadResult ReadAgain(const std::string& path, CaptureSink* sink);

// The message for a source that is no capture: "NAME is LOOKS, not a capture", with what to do
// for a format it names but does not read.
std::string NotCaptureError(const std::string& name, const std::string& looks_like);

// The sources that a command line's inputs stand for, in order: a file or "-" for itself, a
// directory for its files in name order (not those whose names begin with a dot, not its
// subdirectories). False with `error` set ("cannot read DIR: ...") when a directory cannot be
// listed; a file that cannot be opened is left to ReadPath.
bool ListSources(const std::vector<std::string>& inputs, std::vector<std::string>* sources,
                 std::string* error);

// What the first bytes of a source are packed in; also what they look like when they are no
// capture at all ("an xz archive"), else "".
Packaging DetectPackaging(std::string_view head, std::string* looks_like);

}  // namespace rsu::log
