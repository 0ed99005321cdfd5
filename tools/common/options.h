// The tools' command lines: one table of options that both drives the parser and writes the help.
//
// A parser of our own rather than getopt_long behind the table, because the tools must accept what
// getopt cannot: a negative number where an argument is expected ("rsu request -1", where getopt
// reads "-1" as the option letters '1'), options before and after the command's own arguments,
// and errors worded in the tools' own voice on our own stream instead of getopt's on stderr. The
// rules are few and the same for every tool:
// - "--name VALUE" or "--name=VALUE" for an option that takes a value (the value may start with
//   '-', as in "--code -1"); "--name" alone for a flag, which takes no "=VALUE";
// - a one-letter short form ("-h") where the table gives one; no bundling of letters;
// - "-", "" and anything not starting with '-' are arguments, and so is a negative number;
// - after "--" everything is an argument;
// - a value option given twice is an error unless its row says the last one wins.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace rsu::tools {

// Bits of Option::scope: which of a tool's commands take the option. A tool with one command
// leaves the default (all).
inline constexpr uint32_t kAllCommands = ~0U;

// One row of a tool's option table. Fields in the order a row reads; the padding of a few
// constant rows does not matter.
struct Option {       // NOLINT(clang-analyzer-optin.performance.Padding)
  int id;             // the tool's own name for it (an enum's value)
  const char* name;   // "--buffer-len"
  char short_name;    // 'h' for "-h", or 0
  const char* value;  // the value's name in the help ("N", "FILE"), or nullptr for a flag
  const char* help;   // its help: one or more lines, '\n' between them; nullptr: not listed
  uint32_t scope = kAllCommands;  // the commands that take it
  bool last_wins = false;         // a value given twice: the last one counts, not an error
  const char* label = nullptr;    // the help's left column, when not "--name VALUE"
};

// A view of a constant table.
class OptionTable {
 public:
  template <size_t N>
  constexpr OptionTable(const Option (&rows)[N]) : begin_(rows), size_(N) {}  // NOLINT
  const Option* begin() const { return begin_; }
  const Option* end() const { return begin_ + size_; }
  // The row with this id, or nullptr.
  const Option* Find(int id) const;

 private:
  const Option* begin_;
  size_t size_;
};

struct GivenOption {
  const Option* option;
  std::string value;  // "" for a flag
};

struct ParseError {
  enum class Kind { kNone, kUnknown, kNeedsValue, kTakesNoValue, kGivenTwice };
  Kind kind = Kind::kNone;
  std::string arg;      // the argument as typed ("--jsn", "--json=yes"), or the option's name
  std::string message;  // "unknown option '--jsn'", "--code needs a value", ...
};

struct ParsedArgs {
  std::vector<GivenOption> options;  // in the order given
  std::vector<std::string> arguments;
  ParseError error;  // kind kNone when the whole line was read

  bool ok() const { return error.kind == ParseError::Kind::kNone; }
  bool Has(int id) const { return Get(id) != nullptr; }
  // The value given for the option (the last one), or nullptr when it was not given.
  const std::string* Get(int id) const;
  // The first option given that none of `commands` takes, or nullptr.
  const Option* OutOfScope(uint32_t commands) const;
};

// Reads `args` (the words after the tool's or the command's name) against the table. Stops at
// the first error, with what was read before it.
ParsedArgs ParseOptions(OptionTable table, const std::vector<std::string>& args);

// The help's option list: one line per listed option that one of `commands` takes,
// "  --name VALUE       help", its help starting `width` columns after the two-space margin and
// its further lines indented under its first.
std::string OptionsHelp(OptionTable table, uint32_t commands = kAllCommands, size_t width = 19);

// The usage line's list of those options: "[--json] [--buffer-len N]".
std::string OptionsSynopsis(OptionTable table, uint32_t commands = kAllCommands);

}  // namespace rsu::tools
