// rsu-sandbox: runs a command where /dev/socket is private to it and its children, so a simulated
// rild-oem and its clients never meet the machine's own sockets.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "private_socket_dir.h"
#include "tools/common/version.h"

namespace {

// As shells do: 126 for a command found but not run, 127 for one not found.
constexpr int kExitUsage = 2;
constexpr int kExitNoSandbox = 125;
constexpr int kExitCannotRun = 126;
constexpr int kExitNotFound = 127;

constexpr char kHelp[] =
    "usage: rsu-sandbox COMMAND [ARG...]\n"
    "       rsu-sandbox --help | --version\n"
    "Runs COMMAND in a private mount namespace whose /dev/socket is an empty tmpfs.\n"
    "Works as root, and as a normal user where user namespaces are allowed.\n"
    "\n"
    "Exit codes: COMMAND's own; 2 without a COMMAND; 125 when the private /dev/socket cannot\n"
    "be made; 126 when COMMAND is found but cannot be run (not executable, a directory);\n"
    "127 when COMMAND is not found.\n";

int Print(const std::string& text) {
  return fputs(text.c_str(), stdout) >= 0 && fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    (void)fputs(kHelp, stderr);
    return kExitUsage;
  }
  // Only the first word is rsu-sandbox's: the rest is the command's own.
  if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0) return Print(kHelp);
  if (strcmp(argv[1], "--version") == 0) return Print(rsu::tools::VersionText("rsu-sandbox"));
  std::string error;
  if (!rsu::EnterPrivateSocketDir(&error)) {
    (void)fprintf(stderr, "rsu-sandbox: cannot make a private /dev/socket: %s\n", error.c_str());
    return kExitNoSandbox;
  }
  execvp(argv[1], argv + 1);
  const int saved = errno;
  (void)fprintf(stderr, "rsu-sandbox: cannot run %s: %s\n", argv[1], strerror(saved));
  return saved == ENOENT || saved == ENOTDIR ? kExitNotFound : kExitCannotRun;
}
