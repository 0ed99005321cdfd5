#include "tools/common/version.h"

// Given by the build (CMake's project(VERSION)) to this file alone, so that a new version rebuilds
// nothing else; bare (1.0.0 is one preprocessing number), so that no build file quotes it.
#ifndef RSU_VERSION
#error "RSU_VERSION must be defined by the build"
#endif
#define RSU_STRING(x) RSU_STRING_OF(x)
#define RSU_STRING_OF(x) #x

namespace rsu::tools {

const char* ProjectVersion() { return RSU_STRING(RSU_VERSION); }

std::string VersionText(const char* tool) {
  return std::string(tool) + " " + ProjectVersion() + "\n";
}

}  // namespace rsu::tools
