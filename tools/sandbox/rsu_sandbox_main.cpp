// rsu-sandbox: runs a command where /dev/socket is private to it and its children, so a simulated
// rild-oem and its clients never meet the machine's own sockets.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "private_socket_dir.h"

int main(int argc, char** argv) {
  if (argc < 2 || strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0) {
    (void)fprintf(stderr,
                  "usage: rsu-sandbox COMMAND [ARG...]\n"
                  "Runs COMMAND in a private mount namespace whose /dev/socket is an empty tmpfs.\n"
                  "Works as root, and as a normal user where user namespaces are allowed.\n");
    return argc < 2 ? 2 : 0;
  }
  std::string error;
  if (!rsu::EnterPrivateSocketDir(&error)) {
    (void)fprintf(stderr, "rsu-sandbox: cannot make a private /dev/socket: %s\n", error.c_str());
    return 125;
  }
  execvp(argv[1], argv + 1);
  (void)fprintf(stderr, "rsu-sandbox: cannot run %s: %s\n", argv[1], strerror(errno));
  return 127;
}
