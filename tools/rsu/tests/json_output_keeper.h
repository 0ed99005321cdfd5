// For the schema check (tests/log_json_schema.sh): with RSU_LOG_JSON_OUT set to a folder, every
// `rsu log --json` output that a test makes is kept there, to be checked against
// schema/rsu-log.schema.json. Without it, nothing.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace rsu::log::test {

inline void KeepJsonOutput(const std::vector<std::string>& args, const std::string& out) {
  const char* dir = getenv("RSU_LOG_JSON_OUT");
  const auto options_end = std::find(args.begin(), args.end(), "--");
  if (dir == nullptr || std::find(args.begin(), options_end, "--json") == options_end) return;
  std::ofstream(std::string(dir) + "/" + std::to_string(getpid()) + ".jsonl", std::ios::app)
      << out;
}

}  // namespace rsu::log::test
