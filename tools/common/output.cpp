#include "tools/common/output.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

namespace rsu::tools {

std::string CannotWriteStdout(const char* tool, int error) {
  return std::string(tool) + ": cannot write to standard output: " +
         strerror(error != 0 ? error : EIO) + "\n";
}

bool WriteStdout(const char* tool, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      const std::string message = CannotWriteStdout(tool, n < 0 ? errno : EIO);
      (void)!write(STDERR_FILENO, message.data(), message.size());
      return false;
    }
  }
  return true;
}

}  // namespace rsu::tools
