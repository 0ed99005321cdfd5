// The SIMMELOCK_COMMON command and its request frame: the pure codec, then sendRequest and
// sendResponse against the fake rild-oem. Built twice: as a release build (the command line is
// redacted) and with RSU_TEST_DEBUGGABLE (ro.debuggable is 1, the command is logged in full).
#include "ril_client_adaptor/command.h"

#include <android-base/stringprintf.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <climits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "adaptor_fixture.h"
#include "debuggable_build.h"
#include "expect_lines.h"
#include "fake_rild.h"
#include "log_capture.h"
#include "peer/command_parser.h"
#include "protocol/limits.h"
#include "protocol/log_lines.h"
#include "rsu_simlock/rsu_simlock.h"

namespace rsu::test {
namespace {

// Armed by FailSend: the send on this descriptor that fails, counted from 0.
std::atomic<int> gFailingFd{-1};
std::atomic<int> gSendsBeforeTheFailure{0};

// The next `sends` sends on `fd` go through; the one after fails as on a peer gone away.
void FailSend(int fd, int sends) {
  gSendsBeforeTheFailure = sends;
  gFailingFd = fd;
}

}  // namespace
}  // namespace rsu::test

// The library's sends reach send() through here (-Wl,--wrap=send, tests/CMakeLists.txt), so a test
// can fail any one of the three sends of a frame. The names are the linker's.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" ssize_t __real_send(int fd, const void* data, size_t size, int flags);
extern "C" ssize_t __wrap_send(int fd, const void* data, size_t size, int flags) {
  if (fd == rsu::test::gFailingFd && rsu::test::gSendsBeforeTheFailure-- == 0) {
    rsu::test::gFailingFd = -1;
    errno = EPIPE;
    return -1;
  }
  return __real_send(fd, data, size, flags);
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace rsu::test {
namespace {

using android::base::StringPrintf;

const std::string kTag = RSU_TAG_ADAPTOR;

// Expected bytes are written out here rather than taken from BuildCommand, so that the codec is
// checked against the wire format and not against itself.
std::string Int32Bytes(int32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return std::string(reinterpret_cast<const char*>(bytes), sizeof(bytes));
}

// The request frame for a command text given without its zero byte.
std::string Frame(const std::string& text) {
  return Int32Bytes(1) + Int32Bytes(static_cast<int32_t>(text.size() + 1)) + text +
         std::string(1, '\0');
}

std::string Hex(const std::string& bytes) {
  std::string out;
  for (unsigned char byte : bytes) out += StringPrintf("%02X", byte);
  return out;
}

std::string Bytes(size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out.push_back(static_cast<char>(i * 37 + 11));
  return out;
}

std::vector<ExpectedLine> FirstLine(int slot, int type, int dataSize) {
  return ExpectLines().SendStart(type, dataSize, slot);
}

// The lines of a whole frame sent on `fd`, after the first line and any connect lines.
std::vector<ExpectedLine> SentLines(int fd, const std::string& text) {
  return ExpectLines().Sent(fd, static_cast<int>(text.size() + 1),
                            kDebuggableBuild ? text : std::string("***"));
}

const char* DataOf(const std::optional<std::string>& data) { return data ? data->data() : nullptr; }

TEST(AdaptorTag, IsTheSocketClientTag) { EXPECT_EQ("[RSU]RIL_C_ADAPTOR", kTag); }

// ---- The pure codec -------------------------------------------------------------------------

struct BuildCase {
  const char* name;
  int slot;
  int code;
  int type;
  std::string payload;
  std::string text;  // without the zero byte
};

// Failure messages name the case rather than dump its bytes.
void PrintTo(const BuildCase& c, std::ostream* os) { *os << c.name; }

class BuildCommandTest : public ::testing::TestWithParam<BuildCase> {};

TEST_P(BuildCommandTest, WritesExactlyTheCommandString) {
  const BuildCase& c = GetParam();
  const int64_t length = CommandLength(static_cast<int64_t>(c.payload.size()));
  ASSERT_EQ(static_cast<int64_t>(c.text.size() + 1), length);
  // One guard byte behind the command: BuildCommand must write exactly `length` bytes.
  std::string out(static_cast<size_t>(length) + 1, '\x5A');
  BuildCommand(c.slot, c.code, c.type, reinterpret_cast<const uint8_t*>(c.payload.data()),
               static_cast<int64_t>(c.payload.size()), out.data());
  EXPECT_EQ(c.text + std::string(1, '\0'), out.substr(0, static_cast<size_t>(length)));
  EXPECT_EQ('\x5A', out.back());
}

INSTANTIATE_TEST_SUITE_P(
    Table, BuildCommandTest,
    ::testing::Values(
        BuildCase{"ApiVersion", 0, 100, 7, "", "SIMMELOCK_COMMON,0,6407"},
        BuildCase{"Slot9", 9, 100, 7, "", "SIMMELOCK_COMMON,9,6407"},
        BuildCase{"Header255", 0, 255, 255, "", "SIMMELOCK_COMMON,0,FFFF"},
        BuildCase{"HeaderZero", 0, 0, 0, "", "SIMMELOCK_COMMON,0,0000"},
        BuildCase{"NegativeHeaderLow8Bits", 0, -1, -156, "", "SIMMELOCK_COMMON,0,FF64"},
        BuildCase{"IntMinHeader", 0, INT_MIN, INT_MIN, "", "SIMMELOCK_COMMON,0,0000"},
        BuildCase{"PayloadUpperCase", 0, 100, 2, "\x0A\xFF", "SIMMELOCK_COMMON,0,64020AFF"},
        BuildCase{"PayloadUnsigned", 1, 100, 2, "\x80\x05", "SIMMELOCK_COMMON,1,64028005"},
        BuildCase{"PayloadZeroBytes", 2, 100, 2, std::string("\x00\x7F\x00", 3),
                  "SIMMELOCK_COMMON,2,6402007F00"},
        BuildCase{"LongestPayload", 0, 100, 2, Bytes(372),
                  "SIMMELOCK_COMMON,0,6402" + Hex(Bytes(372))}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLength, CountsPrefixHeaderDigitsAndZeroByte) {
  struct Case {
    int64_t payloadBytes;
    int64_t length;
  };
  for (const Case& c : std::vector<Case>{{0, 24},
                                         {1, 26},
                                         {2, 28},
                                         {372, 768},
                                         {373, 770},
                                         // Never wraps below the limit, however large.
                                         {INT_MAX, 24 + 2 * static_cast<int64_t>(INT_MAX)}}) {
    EXPECT_EQ(c.length, CommandLength(c.payloadBytes)) << "payload bytes " << c.payloadBytes;
  }
  EXPECT_LT(CommandLength(protocol::kMaxPayloadBytes), protocol::kCommandLengthLimit);
  EXPECT_GE(CommandLength(protocol::kMaxPayloadBytes + 1), protocol::kCommandLengthLimit);
}

TEST(PayloadBytes, OnlyNonNullDataWithPositiveSize) {
  const char data[1] = {1};
  struct Case {
    const char* name;
    const void* data;
    int dataSize;
    int64_t bytes;
  };
  for (const Case& c : std::vector<Case>{{"data and size 5", data, 5, 5},
                                         {"data and size 1", data, 1, 1},
                                         {"null data and size 5", nullptr, 5, 0},
                                         {"data and size 0", data, 0, 0},
                                         {"data and size -1", data, -1, 0},
                                         {"data and INT_MIN", data, INT_MIN, 0},
                                         {"data and INT_MAX", data, INT_MAX, INT_MAX}}) {
    EXPECT_EQ(c.bytes, PayloadBytes(c.data, c.dataSize)) << c.name;
  }
}

TEST(HeaderValuesInRange, RefusesAbove255Only) {
  struct Case {
    int code;
    int type;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{{255, 255, true},
                                         {0, 0, true},
                                         {-1, -156, true},
                                         {INT_MIN, INT_MIN, true},
                                         {256, 0, false},
                                         {0, 256, false},
                                         {256, 256, false},
                                         {INT_MAX, 7, false},
                                         {100, INT_MAX, false}}) {
    EXPECT_EQ(c.ok, HeaderValuesInRange(c.code, c.type)) << c.code << ", " << c.type;
  }
}

TEST(SlotInRange, OnlyTheOneDigitSlots) {
  struct Case {
    int slot;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{{0, true},
                                         {1, true},
                                         {9, true},
                                         {10, false},
                                         {-1, false},
                                         {INT_MIN, false},
                                         {INT_MAX, false}}) {
    EXPECT_EQ(c.ok, SlotInRange(c.slot)) << c.slot;
  }
}

struct ParseCase {
  const char* name;
  std::string bytes;  // terminator included where there is one
  bool ok;
  ParsedCommand parsed;  // when ok
  std::string error;     // when not
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseCommandTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseCommandTest, AcceptsOnlyWhatTheLibraryBuilds) {
  const ParseCase& c = GetParam();
  ParsedCommand parsed;
  std::string error;
  ASSERT_EQ(c.ok, ParseCommand(c.bytes.data(), c.bytes.size(), &parsed, &error)) << error;
  if (c.ok) {
    EXPECT_EQ(c.parsed.slot, parsed.slot);
    EXPECT_EQ(c.parsed.requestCode, parsed.requestCode);
    EXPECT_EQ(c.parsed.requestType, parsed.requestType);
    EXPECT_EQ(c.parsed.payload, parsed.payload);
  } else {
    EXPECT_EQ(c.error, error);
  }
}

std::string Z(const std::string& text) { return text + std::string(1, '\0'); }

INSTANTIATE_TEST_SUITE_P(
    Table, ParseCommandTest,
    ::testing::Values(
        ParseCase{"ApiVersion", Z("SIMMELOCK_COMMON,0,6407"), true, {0, 100, 7, ""}, ""},
        ParseCase{
            "Slot9Payload", Z("SIMMELOCK_COMMON,9,FFFF0A80"), true, {9, 255, 255, "\x0A\x80"}, ""},
        ParseCase{"Longest",
                  Z("SIMMELOCK_COMMON,0,6402" + Hex(Bytes(372))),
                  true,
                  {0, 100, 2, Bytes(372)},
                  ""},
        ParseCase{"TooShort", Z("SIMMELOCK_COMMON,0,64"), false, {}, "command too short"},
        ParseCase{"TooLong",
                  Z("SIMMELOCK_COMMON,0,6402" + Hex(Bytes(373))),
                  false,
                  {},
                  "command too long"},
        ParseCase{"NotTerminated", "SIMMELOCK_COMMON,0,6407X", false, {}, "command not terminated"},
        ParseCase{"ZeroInside",
                  Z(std::string("SIMMELOCK_COMMON,0,64\0"
                                "07",
                                24)),
                  false,
                  {},
                  "zero byte inside command"},
        ParseCase{"WrongKeyword", Z("SIMMELOCK_COMMOM,0,6407"), false, {}, "wrong keyword"},
        ParseCase{"NoCommaAfterKeyword", Z("SIMMELOCK_COMMON;0,6407"), false, {}, "wrong keyword"},
        ParseCase{"SlotNotDigit", Z("SIMMELOCK_COMMON,A,6407"), false, {}, "bad slot"},
        ParseCase{"TwoDigitSlot", Z("SIMMELOCK_COMMON,10,6407"), false, {}, "bad slot"},
        ParseCase{"OddDigits", Z("SIMMELOCK_COMMON,0,64070"), false, {}, "odd number of digits"},
        ParseCase{"LowerCaseDigits",
                  Z("SIMMELOCK_COMMON,0,64ab"),
                  false,
                  {},
                  "not an upper-case hex digit"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- sendRequest and sendResponse against the fake daemon -----------------------------------

struct FrameCase {
  const char* name;
  int slot;
  int code;
  int type;
  std::optional<std::string> data;  // nullopt: a null pointer
  int dataSize;
  std::string text;  // the command string the peer must receive, without its zero byte
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class SendRequestFrameTest : public AdaptorSocketTest,
                             public ::testing::WithParamInterface<FrameCase> {};

TEST_P(SendRequestFrameTest, ConnectsAndSendsTheExactFrame) {
  const FrameCase& c = GetParam();
  FakeRild& rild = StartRild();
  EXPECT_EQ(0, sendRequest(c.slot, c.code, c.type, DataOf(c.data), c.dataSize));
  const int fd = getClientFd();
  EXPECT_GE(fd, 0) << "a sent request keeps the connection open for the reply";

  std::vector<ExpectedLine> lines = FirstLine(c.slot, c.type, c.dataSize);
  Append(&lines, ConnectLines(fd));
  Append(&lines, SentLines(fd, c.text));
  EXPECT_TRUE(LinesAre(LogCapture::Lines(), lines));

  disconnectTarget();
  const auto records = rild.WaitForConnections(1);
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ(Frame(c.text), records[0].received);
  EXPECT_TRUE(records[0].client_closed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SendRequestFrameTest,
    ::testing::Values(
        FrameCase{"ApiVersionEmptyData", 0, 100, 7, "\x01", 0, "SIMMELOCK_COMMON,0,6407"},
        FrameCase{"Slot9", 9, 100, 7, std::nullopt, 0, "SIMMELOCK_COMMON,9,6407"},
        FrameCase{"Header255", 0, 255, 255, std::nullopt, 0, "SIMMELOCK_COMMON,0,FFFF"},
        FrameCase{"NegativeHeaderLow8Bits", 0, -1, -156, std::nullopt, 0,
                  "SIMMELOCK_COMMON,0,FF64"},
        FrameCase{"IntMinHeader", 0, INT_MIN, INT_MIN, std::nullopt, 0, "SIMMELOCK_COMMON,0,0000"},
        FrameCase{"PayloadUpperCase", 0, 100, 2, "\x0A\xFF", 2, "SIMMELOCK_COMMON,0,64020AFF"},
        FrameCase{"PayloadUnsigned", 0, 100, 2, "\x80\x05", 2, "SIMMELOCK_COMMON,0,64028005"},
        FrameCase{"PayloadZeroBytes", 0, 100, 2, std::string("\x00\x01\x00", 3), 3,
                  "SIMMELOCK_COMMON,0,6402000100"},
        FrameCase{"OnlyDataSizeBytes", 0, 100, 2, "\x11\x22\x33", 2, "SIMMELOCK_COMMON,0,64021122"},
        FrameCase{"NullDataWithSize5", 0, 100, 2, std::nullopt, 5, "SIMMELOCK_COMMON,0,6402"},
        FrameCase{"NullDataWithSize373", 0, 100, 2, std::nullopt, 373, "SIMMELOCK_COMMON,0,6402"},
        FrameCase{"NegativeSize", 0, 100, 2, "\x11\x22", -1, "SIMMELOCK_COMMON,0,6402"},
        FrameCase{"IntMinSize", 0, 100, 2, "\x11\x22", INT_MIN, "SIMMELOCK_COMMON,0,6402"},
        FrameCase{"Longest372Bytes", 0, 100, 2, Bytes(372), 372,
                  "SIMMELOCK_COMMON,0,6402" + Hex(Bytes(372))}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
  const char* name;
  int slot;
  int code;
  int type;
  std::optional<std::string> data;
  int dataSize;
  std::string line;  // the refusal line, at error priority
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class SendRequestRefusalTest : public AdaptorSocketTest,
                               public ::testing::WithParamInterface<RefusalCase> {};

// Refusals come after the connect: whatever the state before, the adaptor ends up connected, and
// nothing at all goes out on the connection.
TEST_P(SendRequestRefusalTest, SendsNothingAndLeavesTheConnectionOpen) {
  const RefusalCase& c = GetParam();
  FakeRild& rild = StartRild();
  for (const bool connected_before : {false, true}) {
    SCOPED_TRACE(connected_before ? "connected before" : "not connected before");
    int fd_before = -1;
    if (connected_before) {
      ASSERT_EQ(0, connectTarget());
      fd_before = getClientFd();
    }
    LogCapture::Clear();
    EXPECT_EQ(-1, sendRequest(c.slot, c.code, c.type, DataOf(c.data), c.dataSize));
    const int fd = getClientFd();
    ASSERT_GE(fd, 0);
    if (connected_before) {
      EXPECT_EQ(fd_before, fd);
    }

    std::vector<ExpectedLine> lines = FirstLine(c.slot, c.type, c.dataSize);
    if (!connected_before) Append(&lines, ConnectLines(fd));
    lines.push_back({6, kTag, c.line});
    EXPECT_TRUE(LinesAre(LogCapture::Lines(), lines));
    disconnectTarget();
  }
  const auto records = rild.WaitForConnections(2);
  ASSERT_EQ(2u, records.size());
  for (const auto& record : records) {
    EXPECT_EQ("", record.received);
    EXPECT_TRUE(record.client_closed);
  }
  EXPECT_EQ(2u, rild.accepted());
}

INSTANTIATE_TEST_SUITE_P(
    Table, SendRequestRefusalTest,
    ::testing::Values(RefusalCase{"Code256", 0, 256, 7, std::nullopt, 0,
                                  "[sendRequest] invalid request: 256, 7!"},
                      RefusalCase{"Type256", 0, 100, 256, std::nullopt, 0,
                                  "[sendRequest] invalid request: 100, 256!"},
                      RefusalCase{"CodeIntMax", 0, INT_MAX, 7, std::nullopt, 0,
                                  "[sendRequest] invalid request: 2147483647, 7!"},
                      RefusalCase{"Slot10", 10, 100, 7, std::nullopt, 0,
                                  "[sendRequest] sprint tempbuff error!"},
                      RefusalCase{"SlotMinus1", -1, 100, 7, std::nullopt, 0,
                                  "[sendRequest] sprint tempbuff error!"},
                      RefusalCase{"SlotIntMin", INT_MIN, 100, 7, std::nullopt, 0,
                                  "[sendRequest] sprint tempbuff error!"},
                      RefusalCase{"Payload373Bytes", 0, 100, 2, Bytes(373), 373,
                                  "[sendRequest] data is too long: 770!"},
                      // The checks run in order: header values, then slot, then length.
                      RefusalCase{"BadHeaderBeforeBadSlot", 10, 256, 7, std::nullopt, 0,
                                  "[sendRequest] invalid request: 256, 7!"},
                      RefusalCase{"BadSlotBeforeTooLong", 10, 100, 2, Bytes(373), 373,
                                  "[sendRequest] sprint tempbuff error!"}),
    [](const auto& info) { return std::string(info.param.name); });

// A size near INT_MAX must not wrap the length below the limit, and the data must not be read.
TEST_F(AdaptorSocketTest, HugeDataSizeIsRefusedBeforeReadingData) {
  FakeRild& rild = StartRild();
  const char data[1] = {0x42};
  EXPECT_EQ(-1, sendRequest(0, 100, 2, data, INT_MAX));
  const auto lines = LogCapture::Lines();
  ASSERT_EQ(4u, lines.size()) << Describe(lines);
  EXPECT_EQ(6, lines[3].priority);
  EXPECT_EQ(kTag, lines[3].tag);
  EXPECT_EQ(0u, lines[3].text.rfind("[sendRequest] data is too long: ", 0)) << lines[3].text;
  EXPECT_GE(getClientFd(), 0);
  disconnectTarget();
  EXPECT_EQ("", rild.WaitForConnections(1)[0].received);
}

TEST_F(AdaptorSocketTest, AlreadyConnectedSendsOnTheHeldConnection) {
  FakeRild& rild = StartRild();
  ASSERT_EQ(0, connectTarget());
  const int fd = getClientFd();
  LogCapture::Clear();

  EXPECT_EQ(0, sendRequest(0, 100, 7, nullptr, 0));
  EXPECT_EQ(0, sendRequest(3, 1, 2, "\xAB", 1));
  EXPECT_EQ(fd, getClientFd());
  std::vector<ExpectedLine> lines = FirstLine(0, 7, 0);
  Append(&lines, SentLines(fd, "SIMMELOCK_COMMON,0,6407"));
  Append(&lines, FirstLine(3, 2, 1));
  Append(&lines, SentLines(fd, "SIMMELOCK_COMMON,3,0102AB"));
  EXPECT_TRUE(LinesAre(LogCapture::Lines(), lines));

  disconnectTarget();
  const auto records = rild.WaitForConnections(1);
  EXPECT_EQ(1u, rild.accepted());
  EXPECT_EQ(Frame("SIMMELOCK_COMMON,0,6407") + Frame("SIMMELOCK_COMMON,3,0102AB"),
            records[0].received);
}

TEST_F(AdaptorSocketTest, MemberReportsTrueOrFalse) {
  FakeRild& rild = StartRild();
  RilAdaptor* adaptor = RilAdaptor::getInstance();
  EXPECT_TRUE(adaptor->sendRequest(0, 100, 7, nullptr, 0));
  EXPECT_FALSE(adaptor->sendRequest(10, 100, 7, nullptr, 0));
  EXPECT_GE(adaptor->getClientFd(), 0);
  disconnectTarget();
  EXPECT_EQ(Frame("SIMMELOCK_COMMON,0,6407"), rild.WaitForConnections(1)[0].received);
}

TEST_F(AdaptorSocketTest, NobodyListeningFailsTheConnectAndLeavesNotConnected) {
  // No fake: /dev/socket/rild-oem does not exist in this test's namespace.
  EXPECT_EQ(-1, sendRequest(0, 100, 7, nullptr, 0));
  // The connect comes before the range check, so a bad request fails the same way.
  EXPECT_EQ(-1, sendRequest(10, 256, 7, nullptr, 0));
  EXPECT_EQ(-1, getClientFd());
  std::vector<ExpectedLine> lines;
  for (const auto& first : {FirstLine(0, 7, 0), FirstLine(10, 7, 0)}) {
    Append(&lines, first);
    Append(&lines, {{4, kTag, "connect..."},
                    {6, kTag, "Fail to connect to socket rild-oem. return code: -1"},
                    {6, kTag, "[sendRequest] not connected!"}});
  }
  EXPECT_TRUE(LinesAre(LogCapture::Lines(), lines));
}

// The peer has gone away before the first send. With SIGPIPE at its default action a plain send
// would kill the test process here; the library's send must fail instead.
TEST_F(AdaptorSocketTest, PeerClosedBeforeSendFailsWithoutSigpipe) {
  struct sigaction saved;
  ASSERT_EQ(0, sigaction(SIGPIPE, nullptr, &saved));
  ASSERT_NE(SIG_ERR, signal(SIGPIPE, SIG_DFL));

  FakeRild& rild = StartRild();
  rild.Push(PeerScript::CloseAtOnce());
  ASSERT_EQ(0, connectTarget());
  const int fd = getClientFd();
  rild.WaitForConnections(1);  // the fake has closed its end
  LogCapture::Clear();

  EXPECT_EQ(-1, sendRequest(0, 100, 7, nullptr, 0));
  EXPECT_EQ(-1, getClientFd());
  std::vector<ExpectedLine> lines = FirstLine(0, 7, 0);
  Append(&lines, {{4, kTag, StringPrintf("[sendRequest]-1 arg count: 1 to %d", fd)},
                  {6, kTag, "[sendRequest] send arg count failed"},
                  {6, kTag, "[sendRequest] disconnect for send failed"}});
  Append(&lines, DisconnectLines(fd));
  EXPECT_TRUE(LinesAre(LogCapture::Lines(), lines));

  // Already disconnected by the failed send.
  LogCapture::Clear();
  disconnectTarget();
  EXPECT_TRUE(LinesAre(LogCapture::Lines(), NotConnectedDisconnectLines()));
  ASSERT_EQ(0, sigaction(SIGPIPE, &saved, nullptr));
}

// Each send of the frame failing in turn: sendRequest stops at the failed one, logs which it was,
// and closes the connection.
struct SendFailureCase {
  const char* name;
  int sends_before;     // sends that go through first
  const char* failure;  // the failed send's line
};

// By name: gtest would otherwise print the case's bytes, padding included.
void PrintTo(const SendFailureCase& c, std::ostream* os) { *os << c.name; }

class SendFailureTest : public AdaptorSocketTest,
                        public ::testing::WithParamInterface<SendFailureCase> {};

TEST_P(SendFailureTest, StopsAtTheFailedSendAndDisconnects) {
  const SendFailureCase& c = GetParam();
  StartRild();
  ASSERT_EQ(0, connectTarget());
  const int fd = getClientFd();
  LogCapture::Clear();
  FailSend(fd, c.sends_before);

  EXPECT_EQ(-1, sendRequest(0, 100, 7, nullptr, 0));

  EXPECT_EQ(-1, getClientFd());
  // The lines of the sends up to the failed one, its own line, and the command's release when
  // the command had been built.
  const std::vector<ExpectedLine> sent = SentLines(fd, "SIMMELOCK_COMMON,0,6407");
  std::vector<ExpectedLine> lines = FirstLine(0, 7, 0);
  lines.insert(lines.end(), sent.begin(), sent.begin() + c.sends_before + 1);
  lines.push_back({6, kTag, c.failure});
  if (c.sends_before == 2) lines.push_back(sent.back());
  Append(&lines, {{6, kTag, "[sendRequest] disconnect for send failed"}});
  Append(&lines, DisconnectLines(fd));
  EXPECT_TRUE(LinesAre(LogCapture::Lines(), lines));
}

INSTANTIATE_TEST_SUITE_P(
    EachSend, SendFailureTest,
    ::testing::Values(SendFailureCase{"ArgCount", 0, "[sendRequest] send arg count failed"},
                      SendFailureCase{"CommandLength", 1,
                                      "[sendRequest] send command length failed"},
                      SendFailureCase{"Command", 2, "[sendRequest] send command failed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AdaptorSocketTest, CommandIsLoggedInFullOnlyOnADebuggableBuild) {
  FakeRild& rild = StartRild();
  ASSERT_EQ(kDebuggableBuild, is_debuggable());
  EXPECT_EQ(0, sendRequest(3, 1, 2, "\x12\x34", 2));
  std::vector<LogLine> debug_lines;
  for (const auto& line : LogCapture::Lines()) {
    if (line.priority == 3) debug_lines.push_back(line);
    if (!kDebuggableBuild) {
      EXPECT_EQ(std::string::npos, line.text.find("SIMMELOCK")) << Describe(line);
      EXPECT_EQ(std::string::npos, line.text.find("1234")) << Describe(line);
    }
  }
  EXPECT_TRUE(LinesAre(
      debug_lines, {{3, kTag,
                     kDebuggableBuild ? "[sendRequest]-3 send command: SIMMELOCK_COMMON,3,01021234"
                                      : "[sendRequest]-3 send command: ***"}}));
  disconnectTarget();
  EXPECT_EQ(Frame("SIMMELOCK_COMMON,3,01021234"), rild.WaitForConnections(1)[0].received);
}

struct ResponseCase {
  const char* name;
  std::optional<std::string> buffer;  // nullopt: a null buffer
  int length;
  std::string sent;                 // what the peer receives
  std::optional<std::string> line;  // the one log line, if any
};

// sendResponse writes raw bytes on the connected descriptor: no frame, no connect or disconnect.
TEST_F(AdaptorSocketTest, SendResponseWritesRawBytes) {
  const std::string raw("raw\0bytes", 9);
  const std::vector<ResponseCase> cases = {
      {"null buffer", std::nullopt, 5, "", std::nullopt},
      {"raw bytes", raw, 9, raw, "RilAdaptor::sendResponse: sendLen = 9"},
      {"first bytes only", std::string("abcdef"), 3, "abc",
       "RilAdaptor::sendResponse: sendLen = 3"},
      {"zero length", std::string("abc"), 0, "", "RilAdaptor::sendResponse: sendLen = 0"},
      {"negative length", std::string("abc"), -1, "", "RilAdaptor::sendResponse: sendLen = -1"},
      {"INT_MIN length", std::string("abc"), INT_MIN, "", "RilAdaptor::sendResponse: sendLen = -1"},
  };
  FakeRild& rild = StartRild();
  for (const ResponseCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, connectTarget());
    const int fd = getClientFd();
    LogCapture::Clear();
    RilAdaptor::getInstance()->sendResponse(DataOf(c.buffer), c.length);
    std::vector<ExpectedLine> lines;
    if (c.line) lines.push_back({4, kTag, *c.line});
    EXPECT_TRUE(LinesAre(LogCapture::Lines(), lines));
    EXPECT_EQ(fd, getClientFd());
    disconnectTarget();
  }
  const auto records = rild.WaitForConnections(cases.size());
  ASSERT_EQ(cases.size(), records.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].sent, records[i].received) << cases[i].name;
  }
}

TEST_F(AdaptorSocketTest, SendResponseWithoutAConnectionFails) {
  RilAdaptor never_connected;
  never_connected.sendResponse("abc", 3);
  never_connected.sendResponse(nullptr, 3);
  EXPECT_TRUE(LinesAre(LogCapture::Lines(), {{4, kTag, "RilAdaptor::sendResponse: sendLen = -1"}}));
  EXPECT_EQ(-1, never_connected.getClientFd());

  // The process adaptor after a disconnect is in the same state.
  LogCapture::Clear();
  RilAdaptor::getInstance()->sendResponse("abc", 3);
  EXPECT_TRUE(LinesAre(LogCapture::Lines(), {{4, kTag, "RilAdaptor::sendResponse: sendLen = -1"}}));
  EXPECT_EQ(-1, getClientFd());
}

}  // namespace
}  // namespace rsu::test
