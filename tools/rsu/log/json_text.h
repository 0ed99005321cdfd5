// JSON text as rsu log writes it, fast: the --json lines and the trace's events, a value at a
// time into a buffer that is reused.
#pragma once

#include <json/json.h>

#include <string>

namespace rsu::log {

// Compact JSON text of a value, without a newline: byte for byte what jsoncpp's StreamWriter
// writes without indentation (members in name order, non-ASCII text as \u escapes), appended to a
// buffer the caller reuses, with no stream in between.
void AppendJson(const Json::Value& value, std::string* out);
std::string WriteJson(const Json::Value& value);

}  // namespace rsu::log
