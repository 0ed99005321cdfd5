// The reply forms, decoded once by the plain functions and once end to end through an exchange
// against the fake daemon; the frame-level faults (short, negative, split, huge); and the
// redaction of the received body. Built twice: plainly, and playing a debuggable build.
#include "simlock_ipc/reply.h"

#include <android-base/file.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "debuggable_build.h"
#include "protocol/hex.h"
#include "protocol/operations.h"
#include "ril_client_adaptor/command.h"
#include "rsu_simlock/rsu_simlock_cause.h"
#include "service_fixture.h"

namespace rsu::test {
namespace {

// liblog cuts a message at about 1 KiB; a body line is compared up to this many characters.
constexpr size_t kClip = 512;

std::vector<LogLine> Clipped(std::vector<LogLine> lines) {
  for (auto& line : lines) {
    if (line.text.size() > kClip) line.text.resize(kClip);
  }
  return lines;
}

ExpectedLine Clipped(ExpectedLine line) {
  if (line.text.size() > kClip) line.text.resize(kClip);
  return line;
}

// The text of a body: up to its first zero byte.
std::string TextOf(const std::string& body) { return std::string(body.c_str()); }

// The line that shows the received body, for a reply to a request of `type`.
ExpectedLine ReceivedLine(const std::string& body, int type) {
  const bool shown = kDebuggableBuild && type != 1;
  return {4, RSU_TAG_SIMLOCK, "(recv-2). received data: " + (shown ? TextOf(body) : "***")};
}

std::string Repeat(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

struct DecodeLine {
  int priority;
  std::string text;
};

struct ReplyForm {
  const char* name;
  std::string body;  // as the peer sends it; may hold zero bytes
  uint32_t buffer_len;
  bool hex;  // checkByte accepts it (and it is not empty): hexStringToByteArray decodes it
  int ret;   // of recv_data and DecodeReply
  int32_t recv_length;
  std::vector<uint8_t> written;   // the buffer's first bytes afterwards; the rest keeps its fill
  std::vector<DecodeLine> lines;  // written by the decoding, between "(recv-2)" and the closing
  int kind;        // the cause's, as the decoding finds it and the exchange records it
  int modem_code;  // the cause's: the code after "ERROR:" when a number starts it, else -1
};

// By name: gtest would otherwise print the bytes of the struct, padding and all, when it lists
// the tests (which valgrind reports as uninitialised reads).
void PrintTo(const ReplyForm& form, std::ostream* os) { *os << form.name; }

constexpr uint8_t kFill = 0xEE;

std::string Hex(int digits, int dest) {
  return StringPrintf("hexStringToByteArray: hexString=%d, destLength=%d", digits, dest);
}
const char kTooSmall[] = "hexStringToByteArray: buffer size is too small";
std::string Need(const char* bytes) {
  return std::string("hexStringToByteArray: need data length: ") + bytes;
}
std::string Checked(char c) { return std::string("checkByte Error: ") + c; }
std::string Parsed(int ret) { return StringPrintf("[parse_response]: %d", ret); }

const ReplyForm kForms[] = {
    {"DigitsOfBothCases",
     "0a0B",
     64,
     true,
     0,
     2,
     {0x0A, 0x0B},
     {{4, Hex(4, 64)}},
     RSU_CAUSE_DATA,
     -1},
    {"EveryDigit",
     "0123456789abcdefABCDEF",
     64,
     true,
     0,
     11,
     {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF},
     {{4, Hex(22, 64)}},
     RSU_CAUSE_DATA,
     -1},
    {"ExactFit", "01020304", 4, true, 0, 4, {1, 2, 3, 4}, {{4, Hex(8, 4)}}, RSU_CAUSE_DATA, -1},
    {"OnePairTooMany",
     "0102030405",
     4,
     true,
     -4,
     -1,
     {0x05, 0x00, 0x00, 0x00},
     {{4, Hex(10, 4)}, {6, kTooSmall}, {3, Need("05 00 00 00")}},
     RSU_CAUSE_BUFFER_TOO_SMALL,
     -1},
    {"NeededLengthLeastSignificantFirst",
     Repeat("12", 300),
     4,
     true,
     -4,
     -1,
     {0x2C, 0x01, 0x00, 0x00},
     {{4, Hex(600, 4)}, {6, kTooSmall}, {3, Need("2C 01 00 00")}},
     RSU_CAUSE_BUFFER_TOO_SMALL,
     -1},
    {"BufferBelowFourUntouched",
     "01020304",
     3,
     true,
     -4,
     -1,
     {},
     {{4, Hex(8, 3)}, {6, kTooSmall}},
     RSU_CAUSE_BUFFER_TOO_SMALL,
     -1},
    {"BufferOfNoBytes",
     "00",
     0,
     true,
     -4,
     -1,
     {},
     {{4, Hex(2, 0)}, {6, kTooSmall}},
     RSU_CAUSE_BUFFER_TOO_SMALL,
     -1},
    {"Empty", "", 64, false, 0, 0, {}, {{4, Parsed(0)}}, RSU_CAUSE_EMPTY_REPLY, -1},
    {"Null",
     "(null)",
     64,
     false,
     0,
     0,
     {},
     {{6, Checked('(')}, {4, Parsed(0)}},
     RSU_CAUSE_NULL_REPLY,
     -1},
    {"Error3000",
     "ERROR:3000",
     64,
     false,
     -3,
     0,
     {},
     {{6, Checked('R')}, {4, Parsed(-3)}},
     RSU_CAUSE_MODEM_ERROR_3000,
     3000},
    {"Error3001",
     "ERROR:3001",
     64,
     false,
     1,
     0,
     {},
     {{6, Checked('R')}, {4, Parsed(1)}},
     RSU_CAUSE_MODEM_ERROR_3001,
     3001},
    {"ErrorOtherCode",
     "ERROR:42",
     64,
     false,
     -5,
     0,
     {},
     {{6, Checked('R')}, {4, Parsed(-5)}},
     RSU_CAUSE_MODEM_ERROR_CODE,
     42},
    {"ErrorNoCode",
     "ERROR:",
     64,
     false,
     -5,
     0,
     {},
     {{6, Checked('R')}, {4, Parsed(-5)}},
     RSU_CAUSE_MODEM_ERROR_NO_CODE,
     -1},
    {"ErrorAlone",
     "ERROR",
     64,
     false,
     -5,
     0,
     {},
     {{6, Checked('R')}, {4, Parsed(-5)}},
     RSU_CAUSE_MODEM_ERROR_NO_CODE,
     -1},
    {"ErrorNotANumber",
     "ERROR:x",
     64,
     false,
     -5,
     0,
     {},
     {{6, Checked('R')}, {4, Parsed(-5)}},
     RSU_CAUSE_MODEM_ERROR_NO_CODE,
     -1},
    {"ErrorNegativeCode",
     "ERROR:-3000",
     64,
     false,
     -5,
     0,
     {},
     {{6, Checked('R')}, {4, Parsed(-5)}},
     RSU_CAUSE_MODEM_ERROR_CODE,
     -3000},
    {"ErrorCodeThenLetters",
     "ERROR:3001x",
     64,
     false,
     1,
     0,
     {},
     {{6, Checked('R')}, {4, Parsed(1)}},
     RSU_CAUSE_MODEM_ERROR_3001,
     3001},
    {"ErrorBlankBeforeCode",
     "ERROR: 3000",
     64,
     false,
     -3,
     0,
     {},
     {{6, Checked('R')}, {4, Parsed(-3)}},
     RSU_CAUSE_MODEM_ERROR_3000,
     3000},
    {"ErrorLeadingSeparators",
     "::ERROR:3000",
     64,
     false,
     -3,
     0,
     {},
     {{6, Checked(':')}, {4, Parsed(-3)}},
     RSU_CAUSE_MODEM_ERROR_3000,
     3000},
    {"ErrorTrailingPieces",
     "ERROR:3000:extra",
     64,
     false,
     -3,
     0,
     {},
     {{6, Checked('R')}, {4, Parsed(-3)}},
     RSU_CAUSE_MODEM_ERROR_3000,
     3000},
    {"ErrorsIsOtherText",
     "ERRORS:3000",
     64,
     false,
     11,
     0,
     {},
     {{6, Checked('R')}, {4, Parsed(11)}},
     RSU_CAUSE_TEXT_REPLY,
     -1},
    {"LowerCaseErrorIsOtherText",
     "error:3000",
     64,
     false,
     10,
     0,
     {},
     {{6, Checked('r')}, {4, Parsed(10)}},
     RSU_CAUSE_TEXT_REPLY,
     -1},
    {"OtherTextOK",
     "OK",
     64,
     false,
     2,
     0,
     {},
     {{6, Checked('O')}, {4, Parsed(2)}},
     RSU_CAUSE_TEXT_REPLY,
     -1},
    {"OtherTextDigitsFirst",
     "12G4",
     64,
     false,
     4,
     0,
     {},
     {{6, Checked('G')}, {4, Parsed(4)}},
     RSU_CAUSE_TEXT_REPLY,
     -1},
    {"ZeroByteInside",
     std::string("AB\0CD", 5),
     64,
     true,
     0,
     1,
     {0xAB},
     {{4, Hex(2, 64)}},
     RSU_CAUSE_DATA,
     -1},
    {"ZeroByteFirst",
     std::string("\0AB", 3),
     64,
     false,
     0,
     0,
     {},
     {{4, Parsed(0)}},
     RSU_CAUSE_EMPTY_REPLY,
     -1},
    // The unpaired last digit is dropped: index 1 keeps its fill, and no toByte line appears.
    {"OddDigitCount", "ABC", 64, true, 0, 1, {0xAB}, {{4, Hex(3, 64)}}, RSU_CAUSE_DATA, -1},
    // Here index 1 lies past the buffer: the guard bytes show it stays unwritten.
    {"OddDigitCountFillsBuffer",
     "ABC",
     1,
     true,
     0,
     1,
     {0xAB},
     {{4, Hex(3, 1)}},
     RSU_CAUSE_DATA,
     -1},
};

std::vector<uint8_t> ExpectedContents(const ReplyForm& form) {
  std::vector<uint8_t> out(form.buffer_len, kFill);
  std::copy(form.written.begin(), form.written.end(), out.begin());
  return out;
}

std::vector<ExpectedLine> ExpectedDecodeLines(const ReplyForm& form) {
  std::vector<ExpectedLine> out;
  for (const auto& line : form.lines) out.push_back({line.priority, RSU_TAG_SIMLOCK, line.text});
  return out;
}

class ReplyFormTest : public ServiceTest, public ::testing::WithParamInterface<ReplyForm> {};

// The body as recv_data holds it: its bytes, then one zero byte.
std::vector<char> BodyBuffer(const std::string& body) {
  std::vector<char> out(body.size() + 1, '\0');
  memcpy(out.data(), body.data(), body.size());
  return out;
}

TEST_P(ReplyFormTest, DecodedWithoutSocket) {
  const ReplyForm& form = GetParam();
  GuardedBuffer& out = Buffer(form.buffer_len, kFill);
  std::vector<char> body = BodyBuffer(form.body);
  int32_t recv_length = 12345;
  const Decoded decoded = DecodeReply(body.data(), out.data(), form.buffer_len, &recv_length);
  EXPECT_EQ(form.ret, decoded.ret);
  EXPECT_EQ(form.kind, decoded.kind) << rsu_cause_name(decoded.kind);
  EXPECT_EQ(form.modem_code, decoded.modem_code);
  EXPECT_EQ(form.recv_length, recv_length);
  EXPECT_EQ(ExpectedContents(form), out.contents());
  EXPECT_TRUE(LinesAre(LogCapture::Lines(), ExpectedDecodeLines(form)));
}

TEST_P(ReplyFormTest, StepsWithoutSocket) {
  const ReplyForm& form = GetParam();
  const std::string text = TextOf(form.body);
  EXPECT_EQ(form.hex, !text.empty() && checkByte(text.c_str()));
  LogCapture::Clear();
  GuardedBuffer& out = Buffer(form.buffer_len, kFill);
  if (form.hex) {
    int32_t recv_length = 12345;
    EXPECT_EQ(form.ret,
              hexStringToByteArray(text.c_str(), out.data(), form.buffer_len, &recv_length));
    EXPECT_EQ(form.recv_length, recv_length);
    EXPECT_TRUE(LinesAre(LogCapture::Lines(), ExpectedDecodeLines(form)));
  } else {
    std::vector<char> copy = BodyBuffer(text);
    EXPECT_EQ(form.ret, parse_response(copy.data()));
    EXPECT_EQ(0, form.recv_length);
    EXPECT_TRUE(LinesAre(LogCapture::Lines(), {{4, RSU_TAG_SIMLOCK, Parsed(form.ret)}}));
  }
  EXPECT_EQ(ExpectedContents(form), out.contents());
}

TEST_P(ReplyFormTest, EndToEnd) {
  const ReplyForm& form = GetParam();
  rild().Push(PeerScript::Reply(form.body));
  GuardedBuffer& buff = Buffer(form.buffer_len, kFill);
  const int len = static_cast<int>(form.buffer_len);
  const int result = form.ret != 0 ? form.ret : form.recv_length;

  rsu_cause cause{};
  EXPECT_EQ(result, CallReturning([&] {
              const int ret = rsu_get_modem_status(100, buff.data(), len);
              rsu_last_cause(&cause, sizeof(cause));  // on the thread that made the call
              return ret;
            }));
  EXPECT_EQ(form.kind, cause.kind) << rsu_cause_name(cause.kind);
  EXPECT_EQ(RSU_STEP_DECODE, cause.step);
  EXPECT_EQ(form.modem_code, cause.modem_code);

  EXPECT_EQ(ExpectedContents(form), buff.contents());
  const auto records = rild().WaitForConnections(1);
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ(RequestFrame(Command(0, 100, 5)), records[0].received);
  EXPECT_TRUE(records[0].client_closed);

  const Operation& op = OperationOfType(5);
  std::vector<ExpectedLine> expected = {
      {3, RSU_TAG_SIMLOCK, op.EntryLine(100, 0, len)},
      {3, RSU_TAG_SIMLOCK, "try lock returns 0"},
      {4, RSU_TAG_SIMLOCK, "s_mutex_operation lock Successful"},
      {4, RSU_TAG_SIMLOCK,
       StringPrintf("(recv-1). recv data length: %d, buffer length: %d",
                    static_cast<int>(form.body.size()), len)},
      Clipped(ReceivedLine(form.body, 5)),
  };
  for (const auto& line : ExpectedDecodeLines(form)) expected.push_back(line);
  const std::vector<uint8_t> after = buff.contents();
  expected.insert(
      expected.end(),
      {{4, RSU_TAG_SIMLOCK,
        StringPrintf("[recv_data] ret=%d, recv_length=%d.", form.ret, form.recv_length)},
       {4, RSU_TAG_SIMLOCK, "s_mutex_operation unlock Successful: 0"},
       {4, RSU_TAG_SIMLOCK, StringPrintf("executeRequest: ret: %d", result)},
       {3, RSU_TAG_SIMLOCK, op.ExitLine(result, after.data(), len)}});
  EXPECT_TRUE(LinesAre(Clipped(WithTag(LogCapture::Lines(), RSU_TAG_SIMLOCK)), expected));
}

INSTANTIATE_TEST_SUITE_P(Forms, ReplyFormTest, ::testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.name); });

using ReplyStepTest = ServiceTest;

TEST_F(ReplyStepTest, ToByteOfEveryCharacter) {
  for (int c = 1; c < 256; ++c) {
    SCOPED_TRACE(c);
    int expected = -1;
    if (c >= '0' && c <= '9') expected = c - '0';
    if (c >= 'A' && c <= 'F') expected = c - 'A' + 10;
    if (c >= 'a' && c <= 'f') expected = c - 'a' + 10;
    LogCapture::Clear();
    const uint8_t value = toByte(static_cast<char>(c));
    if (expected >= 0) {
      EXPECT_EQ(expected, value);
      EXPECT_TRUE(LinesAre(LogCapture::Lines(), {}));
    } else {
      EXPECT_EQ(0, value);
      EXPECT_TRUE(LinesAre(LogCapture::Lines(),
                           {{6, RSU_TAG_SIMLOCK, "toByte Error: " + std::string(1, char(c))}}));
    }
  }
}

TEST_F(ReplyStepTest, CheckByteNamesTheFirstOffendingCharacter) {
  const struct {
    const char* text;
    bool accepted;
    char reported;
  } kCases[] = {
      {"", true, 0},
      {"0a0B", true, 0},
      {"(null)", false, '('},
      {"ERROR:3000", false, 'R'},
      {"12G4", false, 'G'},
      {"0102 ", false, ' '},
      {"0g", false, 'g'},
      {"+1", false, '+'},
      {"AB:CD:XY", false, ':'},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    LogCapture::Clear();
    EXPECT_EQ(c.accepted, checkByte(c.text));
    std::vector<ExpectedLine> lines;
    if (!c.accepted) lines.push_back({6, RSU_TAG_SIMLOCK, Checked(c.reported)});
    EXPECT_TRUE(LinesAre(LogCapture::Lines(), lines));
  }
}

// Long texts go through the check and the decoding in blocks of digits; each must answer exactly
// as a character-by-character reading would, wherever a block or its tail begins or ends.
uint8_t NibbleOf(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  return 0;
}

std::string HexText(size_t digits) {
  static const char kDigits[] = "0123456789abcdefABCDEF";
  std::string text;
  for (size_t i = 0; i < digits; ++i) text += kDigits[(i * 7 + i / 22) % 22];
  return text;
}

// Decodes into a buffer of exactly the needed length, with guard bytes behind it.
std::vector<uint8_t> Decoded(const std::string& text, int* ret) {
  const uint32_t needed = static_cast<uint32_t>(text.size() / 2);
  std::vector<uint8_t> out(needed + 4, 0xEE);
  int32_t length = 0;
  *ret = hexStringToByteArray(text.c_str(), out.data(), needed, &length);
  EXPECT_EQ(*ret == 0 ? static_cast<int32_t>(needed) : -1, length);
  EXPECT_EQ(std::vector<uint8_t>(4, 0xEE), std::vector<uint8_t>(out.end() - 4, out.end()));
  out.resize(needed);
  return out;
}

std::vector<uint8_t> PairByPair(const std::string& text) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(NibbleOf(text[i]) << 4 | NibbleOf(text[i + 1])));
  }
  return bytes;
}

TEST_F(ReplyStepTest, LongHexTextsDecodeAsPairByPair) {
  for (const size_t digits : {31, 32, 33, 34, 63, 64, 65, 95, 96, 97, 200, 4096}) {
    SCOPED_TRACE(digits);
    const std::string text = HexText(digits);
    LogCapture::Clear();
    EXPECT_TRUE(checkByte(text.c_str()));
    int ret = -1;
    EXPECT_EQ(PairByPair(text), Decoded(text, &ret));
    EXPECT_EQ(0, ret);
    EXPECT_TRUE(LinesAre(LogCapture::Lines(),
                         {{4, RSU_TAG_SIMLOCK,
                           "hexStringToByteArray: hexString=" + std::to_string(digits) +
                               ", destLength=" + std::to_string(digits / 2)}}));
  }
}

TEST_F(ReplyStepTest, OneBadCharacterInALongTextIsFoundWhereverItIs) {
  // Neighbours of the digit ranges, their case-folded twins, and bytes with the high bit set over
  // a digit or a letter.
  const char kBad[] = {'/', ':', '@', 'G', '`', 'g', ' ', '\x7f', '\x80', '\xb0', '\xc1', '\xe6'};
  for (const size_t position : {0, 5, 31, 32, 33, 63, 64, 65, 94, 95}) {
    for (const char bad : kBad) {
      SCOPED_TRACE(testing::Message() << "position " << position << ", byte "
                                      << static_cast<int>(static_cast<uint8_t>(bad)));
      std::string text = HexText(96);
      text[position] = bad;
      LogCapture::Clear();
      EXPECT_FALSE(checkByte(text.c_str()));
      EXPECT_TRUE(LinesAre(LogCapture::Lines(), {{6, RSU_TAG_SIMLOCK, Checked(bad)}}));
      // Unchecked, the decoder still gives every other pair and reports the character.
      LogCapture::Clear();
      int ret = -1;
      EXPECT_EQ(PairByPair(text), Decoded(text, &ret));
      EXPECT_EQ(0, ret);
      const std::vector<LogLine> lines = LogCapture::Lines();
      ASSERT_EQ(2u, lines.size());
      EXPECT_EQ(6, lines[1].priority);
      EXPECT_EQ(std::string("toByte Error: ") + bad, lines[1].text);
    }
  }
}

std::string Int32Bytes(int32_t value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof(value));
}

// Replies that never make a whole frame: each fails with -1 and leaves the buffer as it was.
struct BrokenFrame {
  const char* name;
  PeerScript script;
  std::vector<ExpectedLine> lines;  // of recv_data, errno masked
};

PeerScript LengthOnlyThenWait(int32_t length) {
  // The fake keeps the connection open: a client that tried to read a body would hang here.
  PeerScript script;
  script.pieces = {Int32Bytes(length)};
  return script;
}

const char kLengthError[] = "recv_data: recv data length error, ret=%d, error=*";

std::vector<BrokenFrame> BrokenFrames() {
  return {
      {"CloseBeforeLength",
       PeerScript::RawThenClose(""),
       {{6, RSU_TAG_SIMLOCK, StringPrintf(kLengthError, 0)},
        {4, RSU_TAG_SIMLOCK, "[recv_data] ret=-1, recv_length=0."}}},
      // The two bytes that did arrive land in the received length: 0x1234.
      {"CloseWithinLength",
       PeerScript::RawThenClose(std::string("\x34\x12", 2)),
       {{6, RSU_TAG_SIMLOCK, StringPrintf(kLengthError, 2)},
        {4, RSU_TAG_SIMLOCK, "[recv_data] ret=-1, recv_length=4660."}}},
      {"CloseAfterLength",
       PeerScript::RawThenClose(Int32Bytes(8)),
       {{4, RSU_TAG_SIMLOCK, "(recv-1). recv data length: 8, buffer length: 64"},
        {6, RSU_TAG_SIMLOCK, StringPrintf(kLengthError, 0)},
        {4, RSU_TAG_SIMLOCK, "[recv_data] ret=-1, recv_length=8."}}},
      {"CloseWithinBody",
       PeerScript::RawThenClose(Int32Bytes(8) + "012"),
       {{4, RSU_TAG_SIMLOCK, "(recv-1). recv data length: 8, buffer length: 64"},
        {6, RSU_TAG_SIMLOCK, StringPrintf(kLengthError, 3)},
        {4, RSU_TAG_SIMLOCK, "[recv_data] ret=-1, recv_length=8."}}},
      {"NegativeLength",
       LengthOnlyThenWait(-1),
       {{4, RSU_TAG_SIMLOCK, "(recv-1). recv data length: -1, buffer length: 64"},
        {6, RSU_TAG_SIMLOCK, "recv_data: alloc outBuffer failed!"},
        {4, RSU_TAG_SIMLOCK, "[recv_data] ret=-1, recv_length=-1."}}},
      {"MostNegativeLength",
       LengthOnlyThenWait(INT32_MIN),
       {{4, RSU_TAG_SIMLOCK, "(recv-1). recv data length: -2147483648, buffer length: 64"},
        {6, RSU_TAG_SIMLOCK, "recv_data: alloc outBuffer failed!"},
        {4, RSU_TAG_SIMLOCK, "[recv_data] ret=-1, recv_length=-2147483648."}}},
  };
}

class BrokenFrameTest : public ServiceTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(BrokenFrameTest, FailsWithoutTouchingTheBuffer) {
  const BrokenFrame frame = BrokenFrames()[GetParam()];
  rild().Push(frame.script);
  GuardedBuffer& buff = Buffer(64, kFill);

  EXPECT_EQ(-1, rsu_get_modem_status(100, buff.data(), 64));

  EXPECT_EQ(std::vector<uint8_t>(64, kFill), buff.contents());
  std::vector<LogLine> lines = WithTag(LogCapture::Lines(), RSU_TAG_SIMLOCK);
  // Keep recv_data's lines: after the lock line, before the unlock line.
  ASSERT_GE(lines.size(), 6u) << Describe(lines);
  EXPECT_EQ("s_mutex_operation lock Successful", lines[2].text);
  EXPECT_EQ("s_mutex_operation unlock Successful: 0", lines[lines.size() - 3].text);
  EXPECT_EQ("executeRequest: ret: -1", lines[lines.size() - 2].text);
  EXPECT_EQ("rsu_get_modem_status: ret=-1, [status_buffer]EEEEEEEE", lines.back().text);
  lines = std::vector<LogLine>(lines.begin() + 3, lines.end() - 3);
  EXPECT_TRUE(LinesAre(MaskPlatformValues(lines), frame.lines));
}

INSTANTIATE_TEST_SUITE_P(Frames, BrokenFrameTest,
                         ::testing::Range<size_t>(0, BrokenFrames().size()), [](const auto& info) {
                           return std::string(BrokenFrames()[info.param].name);
                         });

// The lines of recv_data for a hexadecimal reply that fits.
std::vector<ExpectedLine> FittingReplyLines(const std::string& body, int buffer_len, int type) {
  const int digits = static_cast<int>(body.size());
  return {{4, RSU_TAG_SIMLOCK,
           StringPrintf("(recv-1). recv data length: %d, buffer length: %d", digits, buffer_len)},
          Clipped(ReceivedLine(body, type)),
          {4, RSU_TAG_SIMLOCK, Hex(digits, buffer_len)},
          {4, RSU_TAG_SIMLOCK, StringPrintf("[recv_data] ret=0, recv_length=%d.", digits / 2)}};
}

std::vector<LogLine> RecvDataLines() {
  std::vector<LogLine> out;
  for (const auto& line : WithTag(LogCapture::Lines(), RSU_TAG_SIMLOCK)) {
    if (line.text.rfind("(recv-", 0) == 0 || line.text.rfind("hexStringToByteArray", 0) == 0 ||
        line.text.rfind("[recv_data]", 0) == 0 || line.text.rfind("recv_data", 0) == 0) {
      out.push_back(line);
    }
  }
  return Clipped(out);
}

class SplitReplyTest : public ServiceTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(SplitReplyTest, ArrivesWhole) {
  const std::string body = "0A0B0C0D0E";
  rild().Push(PeerScript::ReplyInPieces(body, GetParam()));
  GuardedBuffer& buff = Buffer(8, kFill);

  EXPECT_EQ(5, rsu_get_modem_status(100, buff.data(), 8));

  EXPECT_EQ((std::vector<uint8_t>{0x0A, 0x0B, 0x0C, 0x0D, 0x0E, kFill, kFill, kFill}),
            buff.contents());
  EXPECT_TRUE(LinesAre(RecvDataLines(), FittingReplyLines(body, 8, 5)));
}

INSTANTIATE_TEST_SUITE_P(PieceSizes, SplitReplyTest, ::testing::Values(1, 2, 3, 5),
                         [](const auto& info) { return "Pieces" + std::to_string(info.param); });

using LargeReplyTest = ServiceTest;

// 2 MiB of digits cannot pass a local socket's buffer in one receive.
TEST_F(LargeReplyTest, FarLargerThanTheSocketBuffer) {
  constexpr int kBytes = 1 << 20;
  std::vector<uint8_t> expected(kBytes);
  for (int i = 0; i < kBytes; ++i) expected[i] = static_cast<uint8_t>((i * 131) ^ (i >> 8));
  const std::string body = HexDigits(expected);
  rild().Push(PeerScript::Reply(body));
  GuardedBuffer& buff = Buffer(kBytes, kFill);

  EXPECT_EQ(kBytes, rsu_get_modem_status(100, buff.data(), kBytes));

  EXPECT_TRUE(buff.contents() == expected) << "the decoded reply differs";
  EXPECT_TRUE(LinesAre(RecvDataLines(), FittingReplyLines(body, kBytes, 5)));
}

// The process's peak resident memory (VmHWM), which Reset lowers to the memory resident now.
struct PeakMemory {
  // False where the kernel does not allow the reset.
  static bool Reset() { return android::base::WriteStringToFile("5", "/proc/self/clear_refs"); }
  static int64_t Kib() {
    std::string status;
    if (!android::base::ReadFileToString("/proc/self/status", &status)) return -1;
    const size_t at = status.find("VmHWM:");
    return at == std::string::npos ? -1 : strtoll(status.c_str() + at + 6, nullptr, 10);
  }
};

constexpr size_t kKiB = 1024;

// What the memory for a body may add to the peak: the bytes that arrived, plus a small constant
// and an eighth of them for a checker's own records (valgrind's); under a sanitizer its shadow
// memory for those bytes counts too. A body that took memory for the length announced would add
// gigabytes. (scripts/peak_memory.sh measures the real figures, in a process of their own.)
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RSU_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RSU_TEST_SANITIZED 1
#endif
#endif
#if defined(RSU_TEST_SANITIZED)
constexpr int64_t kKiBPerReceivedKiB = 16;
constexpr int64_t kBodySlackKib = 4096;
#else
constexpr int64_t kKiBPerReceivedKiB = 1;
constexpr int64_t kBodySlackKib = 1024;
#endif

// Bodies of every size, sent whole or cut short, on both sides of the size at which the body moves
// from one malloc block to a mapping that grows as bytes arrive (64 KiB, then 128 KiB doubling):
// each gives the result of its text, and takes memory for the bytes that came, never for the
// length announced.
struct SizedBody {
  const char* name;
  int32_t announced;
  std::string sent;  // the bytes that follow the length; the peer closes after them when short
};

// `digits` hex digits, varied, so that a misplaced piece shows in the decoded bytes.
std::string VariedDigits(size_t digits) {
  std::string out(digits, '0');
  for (size_t i = 0; i < digits; ++i) out[i] = "0123456789abcdefABCDEF"[(i * 7 + i / 97) % 22];
  return out;
}

const std::vector<SizedBody>& SizedBodies() {
  static const std::vector<SizedBody> kBodies = [] {
    const auto whole = [](const char* name, size_t digits) {
      return SizedBody{name, static_cast<int32_t>(digits), VariedDigits(digits)};
    };
    const auto cut = [](const char* name, int32_t announced, size_t sent) {
      return SizedBody{name, announced, VariedDigits(sent)};
    };
    std::string zero_inside = VariedDigits(300000);
    zero_inside[200001] = '\0';
    return std::vector<SizedBody>{
        whole("Heap64KiB", kKiB * 64),
        whole("MappedFirstRoom", kKiB * 64 + 1),
        whole("MappedFirstRoomFull", kKiB * 128 - 1),
        whole("MappedOneGrowth", kKiB * 128),
        whole("Mapped16MiB", kKiB * 16 * 1024),
        {"MappedZeroInside", 300000, zero_inside},
        cut("HeapCutShort", 64 * 1024, 1000),
        cut("MappedCutAtFirstRoom", 1 << 30, 128 * 1024 - 1),
        cut("MappedCutAfterGrowth", 300000, 200000),
        cut("LargestAnnouncedNothingSent", INT32_MAX, 0),
        cut("HugeAnnouncedFourSent", INT32_MAX - 1, 4),
    };
  }();
  return kBodies;
}

class SizedBodyTest : public ServiceTest,
                      public ::testing::WithParamInterface<std::tuple<size_t, int>> {};

TEST_P(SizedBodyTest, TakesMemoryForTheBytesThatArrive) {
  const SizedBody& body = SizedBodies()[std::get<0>(GetParam())];
  const Operation& op = OperationOfType(std::get<1>(GetParam()));
  const bool whole = body.sent.size() == static_cast<size_t>(body.announced);
  const std::string text = TextOf(body.sent);
  const int len = std::max<int>(16, static_cast<int>(text.size() / 2));
  rild().Push(PeerScript::Reply("00"));
  rild().Push(whole ? PeerScript::Reply(body.sent)
                    : PeerScript::RawThenClose(Int32Bytes(body.announced) + body.sent));
  GuardedBuffer& buff = Buffer(len, kFill);
  // One small exchange first, so the first call's own costs (the adaptor, the lazy binding, a
  // checker's first allocations) are not counted. The call is made on this thread: a new one
  // would add its own memory.
  ASSERT_EQ(1, op.call(100, buff.data(), 0, len));
  std::fill(buff.data(), buff.data() + len, kFill);
  rild().WaitForConnections(1);
  LogCapture::Clear();
  if (!PeakMemory::Reset()) GTEST_SKIP() << "the kernel does not reset the peak resident memory";
  const int64_t before = PeakMemory::Kib();

  const int result = op.call(100, buff.data(), 0, len);

  const int64_t added = PeakMemory::Kib() - before;
  const auto received_kib = static_cast<int64_t>(body.sent.size() / kKiB);
  EXPECT_LE(added, received_kib * kKiBPerReceivedKiB + received_kib / 8 + kBodySlackKib)
      << "KiB added to the peak for " << body.sent.size() << " bytes received";
  std::vector<ExpectedLine> expected = {
      {4, RSU_TAG_SIMLOCK,
       StringPrintf("(recv-1). recv data length: %d, buffer length: %d", body.announced, len)}};
  std::vector<uint8_t> contents(len, kFill);
  if (whole) {
    const int decoded = static_cast<int>(text.size() / 2);
    EXPECT_EQ(decoded, result);
    for (int k = 0; k < decoded; ++k) {
      const size_t at = 2 * static_cast<size_t>(k);
      contents[k] = static_cast<uint8_t>(protocol::HexDigitValue(text[at]) << 4 |
                                         protocol::HexDigitValue(text[at + 1]));
    }
    expected.insert(
        expected.end(),
        {Clipped(ReceivedLine(body.sent, op.type)),
         {4, RSU_TAG_SIMLOCK, Hex(static_cast<int>(text.size()), len)},
         {4, RSU_TAG_SIMLOCK, StringPrintf("[recv_data] ret=0, recv_length=%d.", decoded)}});
  } else {
    EXPECT_EQ(-1, result);
    expected.insert(
        expected.end(),
        {{6, RSU_TAG_SIMLOCK, StringPrintf(kLengthError, static_cast<int>(body.sent.size()))},
         {4, RSU_TAG_SIMLOCK,
          StringPrintf("[recv_data] ret=-1, recv_length=%d.", body.announced)}});
  }
  EXPECT_TRUE(buff.contents() == contents) << "the caller's buffer differs";
  EXPECT_TRUE(LinesAre(MaskPlatformValues(RecvDataLines()), expected));
  rild().WaitForConnections(2);  // the log, which the fixture counts them by, shows only the last
}

INSTANTIATE_TEST_SUITE_P(Sizes, SizedBodyTest,
                         ::testing::Combine(::testing::Range<size_t>(0, SizedBodies().size()),
                                            ::testing::Values(protocol::kTypeGetSharedKey,
                                                              protocol::kTypeGetModemStatus)),
                         [](const auto& info) {
                           return std::string(SizedBodies()[std::get<0>(info.param)].name) +
                                  (std::get<1>(info.param) == protocol::kTypeGetSharedKey
                                       ? "SharedKey"
                                       : "ModemStatus");
                         });

// The body line of every request type: the shared key's never shows the body; the others only
// on a debuggable build.
class ReceivedBodyTest : public ServiceTest, public ::testing::WithParamInterface<Operation> {};

TEST_P(ReceivedBodyTest, RedactedByBuildAndType) {
  ASSERT_EQ(kDebuggableBuild, is_debuggable()) << "the binary does not play the build it claims";
  const Operation& op = GetParam();
  const std::string body = "DEADBEEF5A";
  rild().Push(PeerScript::Reply(body));
  GuardedBuffer& buff = Buffer(16, kFill);

  EXPECT_EQ(5, op.call(100, buff.data(), 0, 16));

  std::vector<LogLine> shown;
  for (const auto& line : RecvDataLines()) {
    if (line.text.rfind("(recv-2)", 0) == 0) shown.push_back(line);
  }
  EXPECT_TRUE(LinesAre(shown, {ReceivedLine(body, op.type)}));
  if (op.type == 1) {
    for (const auto& line : LogCapture::Lines()) {
      EXPECT_EQ(std::string::npos, line.text.find("DEADBEEF")) << Describe(line);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Types, ReceivedBodyTest, ::testing::ValuesIn(Operations()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rsu::test
