// The peer's side of the command: taking apart a command string as the library builds it. For
// the programs that answer the library (the simulator, the tests, the fuzzers); the device
// library itself never parses a command, so it does not carry this code.
#pragma once

#include <stddef.h>

#include <string>

#include "ril_client_adaptor/command.h"

namespace rsu {

// A command string taken apart.
struct ParsedCommand {
  int slot = -1;
  int requestCode = -1;  // 0 to 255
  int requestType = -1;  // 0 to 255
  std::string payload;   // decoded payload bytes
};

// Parses `size` bytes of a command string as the library builds it (terminator included).
// Returns false, with a reason in `error` when it is non-null, for anything else.
bool ParseCommand(const char* bytes, size_t size, ParsedCommand* out, std::string* error);

}  // namespace rsu
