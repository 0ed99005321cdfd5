// rsu's help texts, from its two tables (cli_table.h): the command list, each command's own help
// and the exit codes, their numbers filled in from the catalogue.
#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

#include "cli_table.h"
#include "doctor/doctor_command.h"
#include "log/log_command.h"
#include "protocol/limits.h"
#include "protocol/operations.h"
#include "rsu_simlock/rsu_simlock.h"
#include "tools/common/names.h"
#include "tools/common/options.h"

namespace rsu::cli {
namespace {

// "  1 shared-key, 2 update-settings, ...", four to a line.
std::string RequestIds() {
  std::string text;
  int on_line = 0;
  for (const rsu::protocol::Operation& op : rsu::protocol::kOperations) {
    if (op.request_id == 0) continue;
    if (on_line == 4) {
      text += ",\n";
      on_line = 0;
    }
    text += (on_line == 0 ? "  " : ", ") + std::to_string(op.request_id) + " " + op.command;
    ++on_line;
  }
  return text + "\n";
}

int PastTheIds() {
  int last = 0;
  for (const rsu::protocol::Operation& op : rsu::protocol::kOperations) {
    last = std::max(last, op.request_id);
  }
  return last + 1;
}

// A help text with its {fields} filled in from the catalogue and rsu's limits, for the command of
// `info` ({type}: "" without one).
std::string FillIn(const std::string& text, const CommandInfo* info) {
  const int command = info != nullptr ? static_cast<int>(info->command) : -1;
  const bool operation =
      command >= 0 && command < static_cast<int>(std::size(rsu::protocol::kOperations));
  const struct {
    std::string_view field;
    std::string value;
  } fields[] = {
      {"{type}", operation ? std::to_string(rsu::protocol::kOperations[command].type) : ""},
      {"{payload}", std::to_string(rsu::protocol::kMaxPayloadBytes)},
      {"{scratch}", std::to_string(rsu::protocol::kResetScratchSize)},
      {"{code}", std::to_string(rsu::protocol::kDefaultRequestCode)},
      {"{max_code}", std::to_string(rsu::protocol::kMaxHeaderValue)},
      {"{buffer}", std::to_string(kDefaultBufferLen)},
      {"{max_buffer}", std::to_string(kMaxBufferLen)},
      {"{ids}", RequestIds()},
      {"{past_ids}", std::to_string(PastTheIds())},
      {"{unsupported}", std::to_string(MODEM_STATUS_UNSUPPORTED_COMMAND)},
      {"{update_id}", std::to_string(MODEM_REQUEST_UPDATE_SIMLOCK_SETTINGS)},
      {"{key_id}", std::to_string(MODEM_REQUEST_GET_SHARED_KEY)},
  };
  std::string filled = text;
  for (const auto& f : fields) {
    for (size_t at = filled.find(f.field); at != std::string::npos;
         at = filled.find(f.field, at + f.value.size())) {
      filled.replace(at, f.field.size(), f.value);
    }
  }
  return filled;
}

constexpr char kExitOkText[] =
    "Exit codes:\n"
    "   0  result 0 or more: the exchange completed; n is also what a text reply of n\n"
    "      characters that is not hex gives to a read other than shared-key, with nothing\n"
    "      written (the report says which, from the library's cause)\n";

std::string ExitText() {
  return kExitOkText + rsu::tools::ResultExitLines() +
         "  64  bad arguments: nothing was sent\n"
         "  74  standard output could not be written\n";
}

std::string Usage(const CommandInfo& info) {
  return std::string(info.name) + (info.args[0] != '\0' ? " " : "") + info.args;
}

// "  NAME ARGS   summary", the summaries in one column two spaces after the longest usage, their
// further lines under their first.
std::string CommandList() {
  size_t column = 0;
  for (const CommandInfo& info : kCommands) column = std::max(column, 2 + Usage(info).size() + 2);
  std::string text;
  for (const CommandInfo& info : kCommands) {
    std::string line = "  " + Usage(info);
    line.resize(column, ' ');
    for (char c : FillIn(info.summary, &info)) {
      line += c;
      if (c == '\n') line += std::string(column, ' ');
    }
    text += line + "\n";
  }
  return text;
}

}  // namespace

std::string MainHelp() {
  std::string text =
      "usage: rsu [OPTIONS] COMMAND [ARGS]\n"
      "\n"
      "Runs one SIM lock request through librsu_simlock's exported functions, against the RIL\n"
      "daemon's OEM socket rild-oem, and prints the result code with its meaning and the reply\n"
      "bytes in hex.\n"
      "\n"
      "Commands:\n";
  return text + CommandList() + "\nOptions:\n" +
         FillIn(rsu::tools::OptionsHelp(kOptions, kMainHelp), nullptr) + "\n" + ExitText();
}

std::string CommandHelp(const CommandInfo& info) {
  if (info.command == Command::kLog) return rsu::log::LogHelp();
  if (info.command == Command::kDoctor) return rsu::doctor::DoctorHelp();
  const uint32_t bit = Bit(info.command);
  const std::string options = rsu::tools::OptionsSynopsis(kOptions, bit);
  std::string text = "usage: rsu " + Usage(info) + (options.empty() ? "" : " ") + options + "\n\n" +
                     FillIn(info.detail, &info) + "\nOptions:\n" +
                     FillIn(rsu::tools::OptionsHelp(kOptions, bit), &info);
  if ((bit & kRequests) != 0) text += "\n" + ExitText();
  return text;
}

}  // namespace rsu::cli
