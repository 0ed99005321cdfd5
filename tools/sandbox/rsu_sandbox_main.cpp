// rsu-sandbox: runs a command where /dev/socket is private to it and its children, so a simulated
// rild-oem and its clients never meet the machine's own sockets.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "private_socket_dir.h"
#include "tools/common/output.h"
#include "tools/common/version.h"

namespace {

// As shells do: 126 for a command found but not run, 127 for one not found.
constexpr int kExitUsage = 2;
constexpr int kExitNoSandbox = 125;
constexpr int kExitCannotRun = 126;
constexpr int kExitNotFound = 127;

constexpr char kHelp[] =
    "usage: rsu-sandbox COMMAND [ARG...]\n"
    "       rsu-sandbox -- COMMAND [ARG...]\n"
    "       rsu-sandbox --help | --version\n"
    "Runs COMMAND in a private mount namespace whose /dev/socket is an empty tmpfs.\n"
    "Works as root, and as a normal user where user namespaces are allowed.\n"
    "\n"
    "Every word after COMMAND is COMMAND's own. Before it, a word that begins with '-' is an\n"
    "option of rsu-sandbox's; '--' ends them, for a COMMAND whose name begins with '-'.\n"
    "\n"
    "Exit codes: COMMAND's own; 2 without a COMMAND or for an unknown option; 125 when the\n"
    "private /dev/socket cannot be made; 126 when COMMAND is found but cannot be run (not\n"
    "executable, a directory); 127 when COMMAND is not found; 74 when its own help or version cannot be\n"
    "written to standard output.\n";

int Print(const std::string& text) {
  return rsu::tools::WriteStdout("rsu-sandbox", text) ? 0 : rsu::tools::kExitIoError;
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
  int command = 1;
  if (strcmp(argv[1], "--") == 0) {
    command = 2;
  } else if (argv[1][0] == '-') {
    // A mistyped option would otherwise be looked up as a command ("cannot run --bogus").
    (void)fprintf(stderr, "rsu-sandbox: unknown option: %s\n", argv[1]);
    (void)fputs(kHelp, stderr);
    return kExitUsage;
  }
  if (command >= argc) {
    (void)fputs(kHelp, stderr);
    return kExitUsage;
  }
  std::string error;
  if (!rsu::EnterPrivateSocketDir(&error)) {
    (void)fprintf(stderr, "rsu-sandbox: cannot make a private /dev/socket: %s\n", error.c_str());
    return kExitNoSandbox;
  }
  execvp(argv[command], argv + command);
  const int saved = errno;
  (void)fprintf(stderr, "rsu-sandbox: cannot run %s: %s\n", argv[command], strerror(saved));
  return saved == ENOENT || saved == ENOTDIR ? kExitNotFound : kExitCannotRun;
}
