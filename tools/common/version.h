// The project's version, as CMake's project(VERSION) states it, for every tool's --version.
#pragma once

#include <string>

namespace rsu::tools {

const char* ProjectVersion();

// "rsu 1.0.0\n": what `TOOL --version` prints.
std::string VersionText(const char* tool);

}  // namespace rsu::tools
