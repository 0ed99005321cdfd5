/*
 * Turns exchange results into text for people by looking each code up in the protocol's result
 * table, with fixed words when no row matches. The exit-code help walks the same table.
 */
#include "tools/common/names.h"

#include <stdio.h>

#include "protocol/causes.h"

namespace rsu::tools {

const char* ResultName(int result) {
  // Decided before the lookup, so a positive code that has a row of its own still reads "OK".
  if (result >= 0) return "OK";
  const rsu::protocol::Result* row = rsu::protocol::FindResult(result);
  return row != nullptr ? row->name : "UNKNOWN";
}

std::string ResultMeaning(int result) {
  // The table goes first here, unlike in ResultName: a code of 0 or more that has a row gets that
  // row's meaning, not the byte count.
  if (const rsu::protocol::Result* row = rsu::protocol::FindResult(result)) return row->meaning;
  if (result == 0) return "the exchange completed, an empty reply";
  if (result > 0) return "the exchange completed, " + std::to_string(result) + " reply bytes";
  return "a result the library does not document";
}

std::string ResultExitLines() {
  std::string text;
  for (const rsu::protocol::Result& row : rsu::protocol::kResults) {
    if (row.code >= 0) continue;  // ERROR:3001's 1 is a count too: the exit code of success
    // snprintf cuts a row at 159 characters, newline included, so a longer meaning needs a bigger
    // buffer.
    char line[160];
    (void)snprintf(line, sizeof(line), "  %2d  %d %s: %s\n", row.exit_code, row.code, row.name,
                   row.meaning);
    text += line;
  }
  char cause_lines[256];
  (void)snprintf(cause_lines, sizeof(cause_lines),
                 "  %2d   1 MODEM_STATUS_MODEM_ERROR_3001: the modem replied ERROR:3001 (the cause\n"
                 "        tells it from one reply byte)\n"
                 "  %2d   n a text reply to shared-key: no key\n",
                 rsu::protocol::kExitModemError3001, rsu::protocol::kExitTextReplyForKey);
  text += cause_lines;
  char line[96];
  (void)snprintf(line, sizeof(line), "  %2d  any other negative result (%s)\n",
                 rsu::protocol::kExitUnknownResult, ResultMeaning(INT32_MIN).c_str());
  return text + line;
}

}  // namespace rsu::tools
