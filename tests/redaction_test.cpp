// What the log shows of the traffic, for every operation and the dispatcher, with recognisable
// payload and reply data. Built twice: as a build that is not debuggable, where no line may carry
// the command text or reply data, and with RSU_TEST_DEBUGGABLE, where the shared key still never
// appears in any line, in hex or as its bytes, while the other traffic does (which shows that the
// search would see a leak).
//
// By design the exit lines of the get operations other than the shared key show the first four
// buffer bytes, that is the first eight digits of a hexadecimal reply. So for those replies the
// search looks for the whole body and for the digits past the first eight, which no line shows.
#include <ctype.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "debuggable_build.h"
#include "service_fixture.h"

namespace rsu::test {
namespace {

constexpr uint8_t kFill = 0xEE;
// Printable on purpose: a line that printed the decoded key as text would show it.
const std::string kSharedKey = "Zq7#Wx9!Kp3$Lm5&";
const std::vector<uint8_t> kPayload = {0x13, 0x57, 0x9B, 0xDF, 0x24, 0x68, 0xAC, 0xE0};

std::string Lower(std::string text) {
  for (char& ch : text) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  return text;
}

std::vector<uint8_t> BytesOf(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Every way a line could show the key: each run of four of its bytes in hex of either case, with
// or without blanks between the bytes, and as the bytes themselves.
std::vector<std::string> KeyNeedles() {
  std::vector<std::string> needles;
  for (size_t at = 0; at + 4 <= kSharedKey.size(); ++at) {
    const std::string window = kSharedKey.substr(at, 4);
    const std::string hex = HexDigits(BytesOf(window));
    std::string spaced;
    for (size_t i = 0; i < hex.size(); i += 2) spaced += (i > 0 ? " " : "") + hex.substr(i, 2);
    for (const std::string& needle : {hex, Lower(hex), spaced, Lower(spaced), window}) {
      needles.push_back(needle);
    }
  }
  return needles;
}

struct Exchange {
  const char* name;
  std::function<int(GuardedBuffer&)> call;
  std::string reply;
  bool shared_key;
  // The exit line shows the first four buffer bytes (the first eight digits of a hex reply).
  bool exit_line_shows_bytes;
  std::string command_digits;  // the header and payload digits of the command it sends
};

std::string UpdateCommandDigits() { return "6402" + HexDigits(kPayload); }

int Update(GuardedBuffer& b) {
  std::copy(kPayload.begin(), kPayload.end(), b.data());
  return rsu_update_simlock_settings(100, b.data(), static_cast<int>(kPayload.size()), b.length());
}

int DispatchUpdate(GuardedBuffer& b) {
  std::copy(kPayload.begin(), kPayload.end(), b.data());
  return ModemAPI_Send_request(MODEM_REQUEST_UPDATE_SIMLOCK_SETTINGS, b.data(), b.length(),
                               static_cast<int>(kPayload.size()));
}

const std::vector<Exchange>& Exchanges() {
  const std::string key_hex = HexDigits(BytesOf(kSharedKey));
  static const std::vector<Exchange> kExchanges = {
      {"shared key", [](GuardedBuffer& b) { return rsu_get_shared_key(100, b.data(), b.length()); },
       key_hex, true, false, "6401"},
      {"shared key, lower case",
       [](GuardedBuffer& b) { return rsu_get_shared_key(100, b.data(), b.length()); },
       Lower(key_hex), true, false, "6401"},
      {"shared key through the dispatcher",
       [](GuardedBuffer& b) {
         return ModemAPI_Send_request(MODEM_REQUEST_GET_SHARED_KEY, b.data(), b.length(), 0);
       },
       key_hex, true, false, "6401"},
      // A shared-key reply that is not hexadecimal is kept from the log just the same.
      {"shared key as text",
       [](GuardedBuffer& b) { return rsu_get_shared_key(100, b.data(), b.length()); }, kSharedKey,
       true, false, "6401"},
      {"update", Update, "C0FFEE1122334455667788AA", false, false, UpdateCommandDigits()},
      {"update through the dispatcher", DispatchUpdate, "D00DFEED99887766554433BB", false, false,
       UpdateCommandDigits()},
      {"simlock version",
       [](GuardedBuffer& b) { return rsu_get_simlock_version(100, b.data(), b.length()); },
       "A1B2C3D4E5F60718293A4B5C", false, true, "6403"},
      {"reset", [](GuardedBuffer&) { return rsu_reset_simlock_settings(100); },
       "0E0D0C0B0A09F8E7D6C5", false, false, "6404"},
      {"modem status",
       [](GuardedBuffer& b) { return rsu_get_modem_status(100, b.data(), b.length()); },
       "STATUS_TEXT_7731", false, true, "6405"},
      {"modem config",
       [](GuardedBuffer& b) { return rsu_get_modem_config(100, b.data(), b.length()); },
       "C0A1F1E2D3C4B5A69788796A", false, true, "6406"},
      {"api version",
       [](GuardedBuffer& b) { return rsu_get_api_version(100, b.data(), b.length()); },
       "7E57AB1EF00DBA5EBA11CAFE", false, true, "6407"},
      {"api version through the dispatcher",
       [](GuardedBuffer& b) {
         return ModemAPI_Send_request(MODEM_REQUEST_GET_API_VERSION, b.data(), b.length(), 0);
       },
       "0DDBA11C0C0AB0A710FA5E12", false, true, "6407"},
      {"sim slots", [](GuardedBuffer& b) { return rsu_get_sim_slots(100, b.data(), b.length()); },
       "5107A0B1C2D3E4F5A6B7C8D9", false, true, "6408"},
  };
  return kExchanges;
}

bool IsHex(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos;
}

// The pieces of the reply that no line may show on a build that is not debuggable.
std::vector<std::string> ReplyNeedles(const Exchange& e) {
  if (!IsHex(e.reply)) return {e.reply};
  std::vector<std::string> needles = {e.reply, Lower(e.reply)};
  if (e.exit_line_shows_bytes) {
    const std::string hidden = e.reply.substr(8);
    needles.push_back(hidden);
    needles.push_back(Lower(hidden));
  }
  return needles;
}

// The lines that contain `needle`, for the failure message.
std::string Containing(const std::vector<LogLine>& lines, const std::string& needle) {
  std::string out;
  for (const auto& line : lines) {
    if (line.text.find(needle) != std::string::npos) out += "  " + Describe(line) + "\n";
  }
  return out;
}

class RedactionTest : public ServiceTest {};

TEST_F(RedactionTest, LinesShowOnlyWhatTheBuildAllows) {
  ASSERT_EQ(kDebuggableBuild, is_debuggable());
  for (const auto& e : Exchanges()) rild().Push(PeerScript::Reply(e.reply));
  for (const auto& e : Exchanges()) {
    SCOPED_TRACE(e.name);
    GuardedBuffer& buffer = Buffer(64, kFill);
    const int result = e.call(buffer);
    EXPECT_EQ(
        IsHex(e.reply) ? static_cast<int>(e.reply.size() / 2) : static_cast<int>(e.reply.size()),
        result);
    if (e.shared_key && IsHex(e.reply)) {
      // The key did reach the caller: the library had it in hand.
      EXPECT_EQ(BytesOf(kSharedKey),
                std::vector<uint8_t>(buffer.data(), buffer.data() + kSharedKey.size()));
    }
  }
  const auto lines = LogCapture::Lines();
  ASSERT_FALSE(lines.empty());

  for (const std::string& needle : KeyNeedles()) {
    EXPECT_EQ("", Containing(lines, needle)) << "the shared key shows as \"" << needle << "\"";
  }

  for (const auto& e : Exchanges()) {
    if (e.shared_key) continue;
    SCOPED_TRACE(e.name);
    if (kDebuggableBuild) {
      // The body is logged in full, so what the other build searches for is there to be found.
      EXPECT_NE("", Containing(lines, "(recv-2). received data: " + e.reply));
      for (const std::string& needle : ReplyNeedles(e)) {
        if (e.reply.find(needle) != std::string::npos) {
          EXPECT_NE("", Containing(lines, needle));
        }
      }
    } else {
      for (const std::string& needle : ReplyNeedles(e)) {
        EXPECT_EQ("", Containing(lines, needle)) << "reply data shows as \"" << needle << "\"";
      }
    }
  }

  const std::string keyword = "SIMMELOCK_COMMON";
  for (const auto& e : Exchanges()) {
    SCOPED_TRACE(e.name);
    const std::string command = keyword + ",0," + e.command_digits;
    if (kDebuggableBuild) {
      EXPECT_NE("", Containing(lines, "[sendRequest]-3 send command: " + command));
    }
  }
  const auto redacted_bodies = std::count_if(lines.begin(), lines.end(), [](const LogLine& line) {
    return line.text == "(recv-2). received data: ***";
  });
  if (kDebuggableBuild) {
    // Only the shared key's bodies.
    EXPECT_EQ(std::count_if(Exchanges().begin(), Exchanges().end(),
                            [](const Exchange& e) { return e.shared_key; }),
              redacted_bodies);
  } else {
    EXPECT_EQ(static_cast<long>(Exchanges().size()), redacted_bodies);
    EXPECT_EQ("", Containing(lines, keyword)) << "the command text is logged";
    EXPECT_EQ("", Containing(lines, HexDigits(kPayload))) << "the payload digits are logged";
    EXPECT_EQ(Exchanges().size(), static_cast<size_t>(std::count_if(
                                      lines.begin(), lines.end(), [](const LogLine& line) {
                                        return line.text == "[sendRequest]-3 send command: ***";
                                      })));
  }
}

TEST_F(RedactionTest, SharedKeyTooLongForTheBufferStaysHidden) {
  // Only the needed length is stored and logged, never a byte of the key.
  rild().Push(PeerScript::Reply(HexDigits(BytesOf(kSharedKey))));
  GuardedBuffer& buffer = Buffer(4, kFill);
  EXPECT_EQ(-4, rsu_get_shared_key(100, buffer.data(), buffer.length()));
  EXPECT_EQ((std::vector<uint8_t>{16, 0, 0, 0}), buffer.contents());
  const auto lines = LogCapture::Lines();
  EXPECT_NE("", Containing(lines, "hexStringToByteArray: need data length: 10 00 00 00"));
  for (const std::string& needle : KeyNeedles()) {
    EXPECT_EQ("", Containing(lines, needle)) << "the shared key shows as \"" << needle << "\"";
  }
}

}  // namespace
}  // namespace rsu::test
