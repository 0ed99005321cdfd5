#include "log/sources.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string_view>
#include <tuple>
#include <utility>

#include "log/input.h"
#include "log/report.h"

namespace rsu::log {
namespace {

// Up to `size` bytes at `offset`; "" when they cannot be read.
std::string ReadAt(int fd, off_t offset, size_t size) {
  std::string bytes(size, '\0');
  size_t got = 0;
  while (got < size) {
    const ssize_t n = pread(fd, bytes.data() + got, size - got, offset + static_cast<off_t>(got));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

// What tells one source from another: the device and inode of what it opens, or, for what
// cannot be looked at (it is left to the reading to say why), its name.
struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  std::string name;
  bool operator<(const Identity& other) const {
    return std::tie(dev, ino, name) < std::tie(other.dev, other.ino, other.name);
  }
};

Identity IdentityOf(const std::string& path, bool stdin_is_fd0) {
  struct stat st = {};
  if (path == "-") {
    if (stdin_is_fd0 && fstat(STDIN_FILENO, &st) == 0) return Identity{st.st_dev, st.st_ino, ""};
    return Identity{0, 0, "-"};
  }
  if (stat(path.c_str(), &st) == 0) return Identity{st.st_dev, st.st_ino, ""};
  return Identity{0, 0, path};
}

bool EndsWith(const std::string& text, std::string_view end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string Named(const std::string& path) { return path == "-" ? "standard input" : path; }

// Whether two paths name one file: the same device and inode, or (for one that does not exist
// yet) the same resolved path.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa = {};
  struct stat sb = {};
  if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0) {
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }
  char* ra = realpath(a.c_str(), nullptr);
  char* rb = realpath(b.c_str(), nullptr);
  const bool same = ra != nullptr && rb != nullptr && strcmp(ra, rb) == 0;
  free(ra);
  free(rb);
  return same;
}

}  // namespace

bool IsTraceOfRsuLog(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st = {};
  bool trace = false;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const std::string head = TraceWriter::Head();
    // The tail's last members, in the name order AppendJson writes them: "tool" is the last.
    const std::string_view tail = ",\"tool\":\"rsu log\"}}\n";
    const auto size = static_cast<size_t>(st.st_size);
    trace = size >= head.size() + tail.size() && ReadAt(fd, 0, head.size()) == head &&
            ReadAt(fd, static_cast<off_t>(size - tail.size()), tail.size()) == tail;
  }
  close(fd);
  return trace;
}

bool DistinctSources(const std::vector<std::string>& inputs, bool stdin_is_fd0, SourceList* list,
                     std::string* error) {
  std::map<Identity, std::string> seen;  // each source's first name
  for (const std::string& input : inputs) {
    std::vector<std::string> paths;
    if (!ListSources({input}, &paths, error)) return false;
    const bool folder = paths.size() != 1 || paths[0] != input;
    for (std::string& path : paths) {
      if (folder && EndsWith(path, ".json") && IsTraceOfRsuLog(path)) {
        list->warnings.push_back(path + " is a trace that rsu log wrote, not a capture: skipped");
        continue;
      }
      const auto [first, fresh] = seen.emplace(IdentityOf(path, stdin_is_fd0), path);
      if (!fresh) {
        list->warnings.push_back(
            Named(path) + (first->second == path ? " is named more than once"
                                                 : " is the same file as " + Named(first->second)) +
            ": read once");
        continue;
      }
      list->paths.push_back(std::move(path));
    }
  }
  return true;
}

std::string TraceReplacesInput(const std::string& trace, const std::vector<std::string>& sources,
                               bool stdin_is_fd0) {
  for (const std::string& source : sources) {
    if (source != "-" && SameFile(source, trace)) return source;
  }
  struct stat st = {};
  struct stat trace_st = {};
  if (stdin_is_fd0 && std::find(sources.begin(), sources.end(), "-") != sources.end() &&
      fstat(STDIN_FILENO, &st) == 0 && stat(trace.c_str(), &trace_st) == 0 &&
      st.st_dev == trace_st.st_dev && st.st_ino == trace_st.st_ino) {
    return "standard input";
  }
  return "";
}

}  // namespace rsu::log
