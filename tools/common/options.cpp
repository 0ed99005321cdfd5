/*
 * Reads a command line against a table of options and writes the help and usage text from the same
 * table. ParseOptions walks the words once and sorts them into arguments and given options;
 * ParsedArgs then answers questions about them. The given options point at the table's rows, so
 * the table must outlive them. Parsing ignores scope: a caller that has commands asks OutOfScope
 * once it knows which one runs.
 */
#include "tools/common/options.h"

#include <string.h>

#include <algorithm>

namespace rsu::tools {
namespace {

// Looks at the first digit only, so "-9x" passes too and ends up an argument. A digit therefore
// cannot serve as a short name.
bool IsNegativeNumber(const std::string& arg) {
  return arg.size() > 1 && arg[0] == '-' && arg[1] >= '0' && arg[1] <= '9';
}

bool IsArgument(const std::string& arg) {
  return arg.empty() || arg[0] != '-' || arg == "-" || IsNegativeNumber(arg);
}

const Option* FindByName(OptionTable table, const std::string& name) {
  for (const Option& option : table) {
    if (name == option.name) return &option;
    if (option.short_name != 0 && name.size() == 2 && name[0] == '-' &&
        name[1] == option.short_name) {
      return &option;
    }
  }
  return nullptr;
}

ParseError Error(ParseError::Kind kind, const std::string& arg, const std::string& message) {
  ParseError error;
  error.kind = kind;
  error.arg = arg;
  error.message = message;
  return error;
}

// A row without help is hidden from the help and the usage line, yet the parser still accepts it.
bool Listed(const Option& option, uint32_t commands) {
  return option.help != nullptr && (option.scope & commands) != 0;
}

std::string Label(const Option& option) {
  if (option.label != nullptr) return option.label;
  std::string label;
  if (option.short_name != 0) label = std::string("-") + option.short_name + ", ";
  label += option.name;
  if (option.value != nullptr) label += std::string(" ") + option.value;
  return label;
}

}  // namespace

const Option* OptionTable::Find(int id) const {
  for (const Option& option : *this) {
    if (option.id == id) return &option;
  }
  return nullptr;
}

// Runs to the end instead of stopping at a match, so the last value wins. The pointer is into
// `options` and lasts only while that vector is unchanged.
const std::string* ParsedArgs::Get(int id) const {
  const std::string* value = nullptr;
  for (const GivenOption& given : options) {
    if (given.option->id == id) value = &given.value;
  }
  return value;
}

const Option* ParsedArgs::OutOfScope(uint32_t commands) const {
  for (const GivenOption& given : options) {
    if ((given.option->scope & commands) == 0) return given.option;
  }
  return nullptr;
}

ParsedArgs ParseOptions(OptionTable table, const std::vector<std::string>& args) {
  ParsedArgs parsed;
  bool only_arguments = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (only_arguments || IsArgument(arg)) {
      parsed.arguments.push_back(arg);
      continue;
    }
    if (arg == "--") {
      only_arguments = true;
      continue;
    }
    // Only long options are split, at the first '=': "--name=a=b" gives the value "a=b". "-h=1"
    // stays whole and is then unknown.
    const size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
    const std::string name = arg.substr(0, equals);
    const Option* option = FindByName(table, name);
    if (option == nullptr) {
      parsed.error = Error(ParseError::Kind::kUnknown, arg, "unknown option '" + arg + "'");
      return parsed;
    }
    GivenOption given{option, ""};
    if (option->value == nullptr) {
      if (equals != std::string::npos) {
        parsed.error = Error(ParseError::Kind::kTakesNoValue, arg, name + " takes no value");
        return parsed;
      }
    } else {
      // "--count=" gives an empty value here and does not reach for the next word.
      if (equals != std::string::npos) {
        given.value = arg.substr(equals + 1);
      } else if (i + 1 < args.size()) {
        // The next word is taken whatever it looks like, even "--json" or "--"; the ++i keeps the
        // loop from reading it again.
        given.value = args[++i];
      } else {
        parsed.error = Error(ParseError::Kind::kNeedsValue, name, name + " needs a value");
        return parsed;
      }
      // Tested before the push below, so Has sees earlier uses only. Flags do not come here and
      // may repeat.
      if (!option->last_wins && parsed.Has(option->id)) {
        parsed.error = Error(ParseError::Kind::kGivenTwice, name, name + " given twice");
        return parsed;
      }
    }
    parsed.options.push_back(std::move(given));
  }
  return parsed;
}

std::string OptionsHelp(OptionTable table, uint32_t commands, size_t width) {
  std::string text;
  const std::string indent(2 + width, ' ');
  for (const Option& option : table) {
    if (!Listed(option, commands)) continue;
    std::string line = "  " + Label(option);
    // At least one space follows the label even when it overruns the column: with width 9, "  -h,
    // --help" has 12 characters and grows to 13, past the column at 11.
    line.resize(std::max(line.size() + 1, 2 + width), ' ');
    text += line;
    for (const char* c = option.help; *c != '\0'; ++c) {
      text += *c;
      if (*c == '\n') text += indent;
    }
    text += '\n';
  }
  return text;
}

std::string OptionsSynopsis(OptionTable table, uint32_t commands) {
  std::string text;
  for (const Option& option : table) {
    // Every command takes --help; the usage line leaves it out.
    if (!Listed(option, commands) || strcmp(option.name, "--help") == 0) continue;
    if (!text.empty()) text += ' ';
    text += std::string("[") + option.name;
    if (option.value != nullptr) text += std::string(" ") + option.value;
    text += ']';
  }
  return text;
}

}  // namespace rsu::tools
