#include "tools/common/version.h"

// Given by the build (CMake's project(VERSION)): a file of its own, so that a new version
// rebuilds nothing else.
#ifndef RSU_VERSION
#error "RSU_VERSION must be defined by the build"
#endif

namespace rsu::tools {

const char* ProjectVersion() { return RSU_VERSION; }

std::string VersionText(const char* tool) {
  return std::string(tool) + " " + RSU_VERSION + "\n";
}

}  // namespace rsu::tools
