// The simulated modem alone: what each request type answers, and how update and reset change it.
#include "modem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/operations.h"
#include "ril_client_adaptor/command.h"

namespace rsu::sim {
namespace {

// Drives a SimulatedModem directly, with no socket in between: a test passes Answer a request type
// and a payload, then compares the reply and the values that state() holds. Replies come as
// upper-case hex text while the values are raw bytes, so hex inputs and expected values are
// decoded here first. No modem is shared between tests, but inside one the calls build on each
// other, as updates count the version up until a reset. The last two tests check the type names
// and the hex writer as plain functions.
std::string Bytes(const std::string& hex) {
  std::string out;
  // A lone last digit is dropped, and an empty string skips the loop because 1 < 0 is false.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

TEST(SimulatedModem, DefaultModemAnswersEveryReadInUpperCaseHex) {
  struct Case {
    int type;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {protocol::kTypeGetSharedKey,
       "A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF"},
      {protocol::kTypeGetSimlockVersion, "00000001"},
      {protocol::kTypeGetModemStatus, "01000000"},
      {protocol::kTypeGetModemConfig, "00010203"},
      {protocol::kTypeGetApiVersion, "0102"},
      {protocol::kTypeGetSimSlots, "0201"},
  };
  SimulatedModem modem;
  // One modem takes the whole list, so a read that altered a value would show in a later reply or
  // in the final comparison.
  for (const Case& c : cases) {
    SCOPED_TRACE(RequestTypeName(c.type));
    EXPECT_EQ(c.reply, modem.Answer(c.type, ""));
  }
  // Reads change nothing.
  EXPECT_EQ(DefaultModemValues(), modem.state());
}

TEST(SimulatedModem, UpdateThenVersionThenReset) {
  struct Step {
    const char* name;
    int type;
    std::string payload;
    std::string reply;
    std::string settings_after;
    std::string version_after;
  };
  // Order matters, as the steps run on one modem. The version goes 1, 2, 3, 4, 5, up by one even
  // for the empty update; the reset answers with empty text and puts it back to 1.
  const std::vector<Step> steps = {
      {"version at start", protocol::kTypeGetSimlockVersion, "", "00000001", "", "00000001"},
      {"update", protocol::kTypeUpdateSimlockSettings, Bytes("0A0BFF"), "00000002", Bytes("0A0BFF"),
       "00000002"},
      {"version after update", protocol::kTypeGetSimlockVersion, "", "00000002", Bytes("0A0BFF"),
       "00000002"},
      {"second update replaces", protocol::kTypeUpdateSimlockSettings, Bytes("80"), "00000003",
       Bytes("80"), "00000003"},
      {"empty update", protocol::kTypeUpdateSimlockSettings, "", "00000004", "", "00000004"},
      {"update again", protocol::kTypeUpdateSimlockSettings, Bytes("01020304"), "00000005",
       Bytes("01020304"), "00000005"},
      {"reset", protocol::kTypeResetSimlockSettings, "", "", "", "00000001"},
      {"version after reset", protocol::kTypeGetSimlockVersion, "", "00000001", "", "00000001"},
      {"reset of a reset modem", protocol::kTypeResetSimlockSettings, "", "", "", "00000001"},
  };
  SimulatedModem modem;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(step.reply, modem.Answer(step.type, step.payload));
    EXPECT_EQ(step.settings_after, modem.state().simlock_settings);
    EXPECT_EQ(Bytes(step.version_after), modem.state().simlock_version);
    // Nothing else moves.
    EXPECT_EQ(DefaultModemValues().shared_key, modem.state().shared_key);
    EXPECT_EQ(DefaultModemValues().modem_status, modem.state().modem_status);
  }
}

TEST(SimulatedModem, VersionCountsUpAsOneBigEndianNumber) {
  struct Case {
    std::string version;
    std::string after_update;
  };
  // The carry moves left (00FF gives 0100) and the width is kept, so FFFF wraps to 0000 and an
  // empty version stays empty.
  const std::vector<Case> cases = {
      {"00FF", "0100"}, {"01FFFF", "020000"}, {"FFFF", "0000"}, {"7F", "80"}, {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    ModemValues values = DefaultModemValues();
    values.simlock_version = Bytes(c.version);
    SimulatedModem modem(values);
    EXPECT_EQ(c.after_update, modem.Answer(protocol::kTypeUpdateSimlockSettings, Bytes("AA")));
    // The reset goes back to the value the modem started with, not to a default.
    EXPECT_EQ("", modem.Answer(protocol::kTypeResetSimlockSettings, ""));
    EXPECT_EQ(c.version, modem.Answer(protocol::kTypeGetSimlockVersion, ""));
  }
}

TEST(SimulatedModem, GivenValuesAreAnsweredAndEmptyOnesGiveEmptyReplies) {
  ModemValues values;
  values.shared_key = Bytes("00ff10");
  values.api_version = Bytes("0200");
  SimulatedModem modem(values);
  EXPECT_EQ("00FF10", modem.Answer(protocol::kTypeGetSharedKey, ""));
  EXPECT_EQ("0200", modem.Answer(protocol::kTypeGetApiVersion, ""));
  EXPECT_EQ("", modem.Answer(protocol::kTypeGetSimSlots, ""));
  EXPECT_EQ("", modem.Answer(protocol::kTypeGetModemStatus, ""));
}

TEST(SimulatedModem, OtherTypesGetAnEmptyReplyAndChangeNothing) {
  SimulatedModem modem;
  // 0 and 9 lie just outside the known types 1 to 8. The payload is there so that a wrongly stored
  // one would show in the state.
  for (int type : {0, 9, 255, -1}) {
    SCOPED_TRACE(type);
    EXPECT_EQ("", modem.Answer(type, Bytes("01")));
    EXPECT_EQ(DefaultModemValues(), modem.state());
  }
}

TEST(SimRequestTypeNames, NamesAndNumbersBothWays) {
  struct Case {
    std::string name;
    int type;
  };
  // -1 stands for no such type. Names must match exactly, in case and hyphen, and a number is a
  // single digit, so 07 is refused although 7 is known.
  const std::vector<Case> cases = {
      {"shared-key", 1},
      {"update-settings", 2},
      {"simlock-version", 3},
      {"reset", 4},
      {"modem-status", 5},
      {"modem-config", 6},
      {"api-version", 7},
      {"sim-slots", 8},
      {"1", 1},
      {"8", 8},
      {"0", -1},
      {"9", -1},
      {"10", -1},
      {"", -1},
      {"Api-Version", -1},
      {"api_version", -1},
      {"07", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.type, RequestTypeFromName(c.name));
    // Digit inputs are left out because the way back gives the name: 1 gives shared-key, not 1.
    if (c.type > 0 && !isdigit(static_cast<unsigned char>(c.name[0]))) {
      EXPECT_EQ(c.name, RequestTypeName(c.type));
    }
  }
  EXPECT_EQ(nullptr, RequestTypeName(0));
  EXPECT_EQ(nullptr, RequestTypeName(9));
}

TEST(SimToHex, UpperCaseTwoDigitsPerByte) {
  EXPECT_EQ("", ToHex(""));
  // 00 and 05 need their leading zero; 80 and above would go wrong if a signed char were widened
  // with its sign.
  EXPECT_EQ("00057F80ABFF", ToHex(Bytes("00057f80abff")));
}

}  // namespace
}  // namespace rsu::sim
