// What `rsu log` writes: a text line per exchange and a summary, JSON lines, and a Chrome
// trace-event file (Perfetto's UI and chrome://tracing open it as a timeline).
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

#include "log/exchanges.h"

namespace rsu::log {

// One line, without the newline.
std::string FormatText(const Exchange& exchange);
// Exchanges per operation and result, the slowest, the longest lock wait, the skipped lines.
std::string FormatSummary(const Analysis& analysis, const std::vector<const Exchange*>& shown);

Json::Value ToJson(const Exchange& exchange);
// One JSON object per line.
std::string FormatJsonLines(const std::vector<const Exchange*>& shown);

// The trace-event JSON: a complete ("X") event per exchange and per lock wait, one track per
// thread, named by metadata events. Exchanges whose lines carry no time are left out (their
// count is in "otherData").
Json::Value ToTrace(const std::vector<const Exchange*>& shown);

// Compact JSON text of a value, without a newline.
std::string WriteJson(const Json::Value& value);

const char* ReplyKindName(ReplyKind kind);

}  // namespace rsu::log
