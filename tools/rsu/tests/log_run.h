// What the rsu log tests share: a run of `rsu log` in-process with its exit code and both outputs,
// and a temporary folder of files made for one test.
#pragma once

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "json_output_keeper.h"
#include "log/log_command.h"

namespace rsu::log::test {

struct Ran {
  int exit_code;
  std::string out;
  std::string err;
};

// `rsu log ARGS` with `input` as its standard input; a --json run's output is kept for the schema
// check.
inline Ran RunCommand(const std::vector<std::string>& args, const std::string& input = "") {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  const int code = RunLog(args, in, out, err);
  KeepJsonOutput(args, out.str());
  return {code, out.str(), err.str()};
}

// A folder under /tmp, removed with everything in it at the end of its scope.
class TempDir {
 public:
  TempDir() {
    char path[] = "/tmp/rsu_log_test_XXXXXX";
    path_ = mkdtemp(path) != nullptr ? path : "";
  }
  ~TempDir() { (void)system(("rm -rf '" + path_ + "'").c_str()); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // The file `name` in it, holding exactly `bytes`: its path.
  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string file = path_ + "/" + name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace rsu::log::test
