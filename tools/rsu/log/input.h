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

#include "log/capture.h"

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

// Opens `path` and reads it so; "-" reads `standard_input` (named "standard input"), through fd 0
// with read(2) when `standard_input` is std::cin, so a pipe is read as fast as a file.
ReadResult ReadPath(const std::string& path, std::istream& standard_input, CaptureSink* sink,
                    const ReadOptions& options = ReadOptions());

// Reads a source that ReadPath read, with `rereadable` set, once more from its start: the same
// lines, numbered the same, to another sink (a second pass, say for what comes after what it
// explains). A file changed in between is read as it is now.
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
