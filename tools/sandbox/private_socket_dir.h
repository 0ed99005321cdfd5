// A private /dev/socket for programs that play the RIL daemon on a workstation.
//
// The calling process moves into a mount namespace of its own (and, when it is not root, a user
// namespace), where /dev/socket is a fresh tmpfs. Sockets made there are invisible to the machine,
// and the machine's own /dev/socket (if it has one) is never touched. Must be called while the
// process has a single thread.
#pragma once

#include <string>

namespace rsu {

// Returns false, with the reason in `error`, when the namespace cannot be made.
bool EnterPrivateSocketDir(std::string* error);

}  // namespace rsu
