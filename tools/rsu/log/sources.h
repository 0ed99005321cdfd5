// The sources a command line stands for, each read once: a file named twice, under one name or
// two (a hard link, "./a" and "a", a folder and a file in it), or standard input named twice, is
// read the first time only, and a trace that rsu log wrote into a folder it reads is no source;
// nor may the --trace file be one.
#pragma once

#include <string>
#include <vector>

namespace rsu::log {

struct SourceList {
  std::vector<std::string> paths;     // in order; "-" for standard input
  std::vector<std::string> warnings;  // one line each, without "rsu: warning: " and newline
};

// The sources of `inputs` as ListSources gives them, less the repeats and the traces of rsu log
// found in a folder (a .json file that IsTraceOfRsuLog knows; a file named on the command line
// is read whatever it holds).
// `stdin_is_fd0`: "-" reads the process's standard input, which may be a file also named.
// False with `error` set when a folder cannot be listed.
bool DistinctSources(const std::vector<std::string>& inputs, bool stdin_is_fd0, SourceList* list,
                     std::string* error);

// The source that the trace file `trace` would replace (the same file under any name, or
// standard input when it is that file), or "": checked before anything is opened for writing.
std::string TraceReplacesInput(const std::string& trace, const std::vector<std::string>& sources,
                               bool stdin_is_fd0);

// Whether the file holds a whole trace as rsu log writes one: it begins as TraceWriter::Head()
// and ends as its Tail() with rsu log's name, whatever the file is called.
bool IsTraceOfRsuLog(const std::string& path);

}  // namespace rsu::log
