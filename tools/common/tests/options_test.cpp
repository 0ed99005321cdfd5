/*
 * Checks the option parser and the help writer against one small table whose rows differ in kind:
 * flag or value, short name, scope, last one wins, no help. Read flattens a parse into one line,
 * so a parsing rule takes one row to state. The other tests look at what that line leaves out,
 * such as the error's kind, the scope and the row pointers.
 */
#include "tools/common/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rsu::tools {
namespace {

// Ids are searched for, not used as indexes: kTrace is 4, but its row has index 3.
enum Id { kJson, kCount, kName, kHelp, kTrace };
// Scopes are bit masks tested with '&', so each command needs a bit of its own.
constexpr uint32_t kFirst = 1;
constexpr uint32_t kSecond = 2;

// Only --count and --name belong to one command; the other rows keep the default scope.
constexpr Option kTable[] = {
    {kJson, "--json", 0, nullptr, "one JSON object"},
    {kCount, "--count", 0, "N", "how many,\nat most 9", kFirst},
    {kName, "--name", 0, "NAME", "a name; the last one counts", kSecond, true},
    {kTrace, "--trace", 0, "FILE", nullptr},
    {kHelp, "--help", 'h', nullptr, "this text"},
};

using Args = std::vector<std::string>;

// What was read, as one line: "json count=3 | arg1 arg2" or the error's message.
std::string Read(const Args& args) {
  const ParsedArgs parsed = ParseOptions(kTable, args);
  if (!parsed.ok()) return "error: " + parsed.error.message;
  std::string text;
  for (const GivenOption& given : parsed.options) {
    // Skips the leading "--", which each name in kTable has. The name comes from the row, so "-h"
    // reads as "help" too.
    text += given.option->name + 2;
    if (given.option->value != nullptr) text += "=" + given.value;
    text += ' ';
  }
  // Added even when nothing was read, so an empty line gives "|". The brackets make an empty
  // argument visible as "[]".
  text += '|';
  for (const std::string& arg : parsed.arguments) text += " [" + arg + "]";
  return text;
}

TEST(ToolsOptions, ReadsTheTableRules) {
  struct Case {
    Args args;
    std::string read;
  };
  // Near neighbours show where a rule ends: "-9x" is an argument because of its digit while "-x"
  // is an unknown option, and a repeated --json passes while a repeated --count does not.
  const std::vector<Case> cases = {
      {{}, "|"},
      {{"run", "--json", "x"}, "json | [run] [x]"},
      {{"--count", "3", "run"}, "count=3 | [run]"},
      {{"--count=3"}, "count=3 |"},
      {{"--count="}, "count= |"},
      {{"--count", "-1"}, "count=-1 |"},
      {{"--count", "--json"}, "count=--json |"},
      {{"--name=a=b"}, "name=a=b |"},
      {{"-1", "-", "", "-9x"}, "| [-1] [-] [] [-9x]"},
      {{"--json", "--", "--json", "-h"}, "json | [--json] [-h]"},
      {{"-h", "--help"}, "help help |"},
      {{"--json", "--json"}, "json json |"},
      {{"--name", "a", "--name", "b"}, "name=a name=b |"},
      {{"--trace", "t"}, "trace=t |"},
      {{"--jsn"}, "error: unknown option '--jsn'"},
      {{"-x"}, "error: unknown option '-x'"},
      {{"-hh"}, "error: unknown option '-hh'"},
      {{"-h=1"}, "error: unknown option '-h=1'"},
      {{"--json=yes"}, "error: --json takes no value"},
      {{"--count"}, "error: --count needs a value"},
      {{"--count", "1", "--count=2"}, "error: --count given twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(c.read, Read(c.args));
  }
}

TEST(ToolsOptions, ErrorsNameTheArgumentAndStopTheReading) {
  const ParsedArgs parsed = ParseOptions(kTable, {"a", "--json=1", "b"});
  EXPECT_EQ(ParseError::Kind::kTakesNoValue, parsed.error.kind);
  EXPECT_EQ("--json=1", parsed.error.arg);
  // "a" came before the error and is kept; "b" came after it and was not read.
  EXPECT_EQ(Args{"a"}, parsed.arguments);
  EXPECT_EQ(ParseError::Kind::kGivenTwice,
            ParseOptions(kTable, {"--count=1", "--count=1"}).error.kind);
  EXPECT_EQ(ParseError::Kind::kNeedsValue, ParseOptions(kTable, {"--count"}).error.kind);
  EXPECT_EQ(ParseError::Kind::kUnknown, ParseOptions(kTable, {"--what"}).error.kind);
}

TEST(ToolsOptions, GivenValuesAndScope) {
  const ParsedArgs parsed = ParseOptions(kTable, {"--name", "a", "--json", "--name=b"});
  ASSERT_TRUE(parsed.ok());
  ASSERT_NE(nullptr, parsed.Get(kName));
  EXPECT_EQ("b", *parsed.Get(kName));
  EXPECT_TRUE(parsed.Has(kJson));
  EXPECT_FALSE(parsed.Has(kCount));
  EXPECT_EQ(nullptr, parsed.Get(kCount));
  // --name carries the kSecond bit and --json carries all bits, so nothing is out of scope; for
  // kFirst, --name is.
  EXPECT_EQ(nullptr, parsed.OutOfScope(kSecond));
  ASSERT_NE(nullptr, parsed.OutOfScope(kFirst));
  EXPECT_STREQ("--name", parsed.OutOfScope(kFirst)->name);
  // Compares addresses: Find must return the table's own row, not a copy.
  EXPECT_EQ(&kTable[1], OptionTable(kTable).Find(kCount));
  EXPECT_EQ(nullptr, OptionTable(kTable).Find(99));
}

TEST(ToolsOptions, HelpAndSynopsisListWhatEachCommandTakes) {
  // The default width of 19 after the two-space margin puts the help, and the second line of
  // --count, at column 21.
  EXPECT_EQ(
      "  --json             one JSON object\n"
      "  --count N          how many,\n"
      "                     at most 9\n"
      "  --name NAME        a name; the last one counts\n"
      "  -h, --help         this text\n",
      OptionsHelp(kTable));
  // Scope 8 shares no bit with kFirst or kSecond, which leaves the rows of default scope. Width 9
  // is too narrow for "-h, --help", so a single space follows it.
  EXPECT_EQ(
      "  --json   one JSON object\n"
      "  -h, --help this text\n",
      OptionsHelp(kTable, 8, 9));
  EXPECT_EQ("[--json] [--count N]", OptionsSynopsis(kTable, kFirst));
  EXPECT_EQ("[--json] [--name NAME]", OptionsSynopsis(kTable, kSecond));
  EXPECT_EQ("[--json] [--count N] [--name NAME]", OptionsSynopsis(kTable));
}

}  // namespace
}  // namespace rsu::tools
