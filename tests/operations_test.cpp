// The eight SIM lock operations and the dispatcher, end to end against the fake daemon: request
// types, entry and exit lines, the buffer guard and the refused lengths, the update's payload, the
// reset's scratch area, and the dispatcher's table.
#include <gtest/gtest.h>
#include <limits.h>

#include <string>
#include <vector>

#include "protocol/calls.h"
#include "service_fixture.h"

namespace rsu::test {
namespace {

// Test buffers start out full of this byte, so comparing the whole contents afterwards also shows
// that the bytes past the reply were left alone.
constexpr uint8_t kFill = 0xEE;

std::string Bytes(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The capture keeps growing during a test, so a loop notes the line count before each call and
// reads from there. The min keeps the start inside the vector: a mark past the end gives an empty
// result.
std::vector<LogLine> LinesSince(size_t mark) {
  const auto lines = LogCapture::Lines();
  return std::vector<LogLine>(lines.begin() + static_cast<long>(std::min(mark, lines.size())),
                              lines.end());
}

// The lines of the library's own service (not of the socket client) for an exchange whose reply
// is `digits` hex digits that fit into `dest` bytes.
std::vector<ExpectedLine> FittingExchange(const std::string& entry, int digits, int dest,
                                          const std::string& exit) {
  // Two hex digits make one byte, so a reply of 8 digits is expected to unlock with 4. The digit
  // count has to be even and the decoded bytes must fit into dest, as no error line is built in
  // here.
  return ExpectLines()
      .Line(3, RSU_TAG_SIMLOCK, entry)
      .Lock()
      .ReceivedHex(digits, dest)
      .Unlocked(digits / 2)
      .Line(3, RSU_TAG_SIMLOCK, exit);
}

std::string OperationName(const ::testing::TestParamInfo<Operation>& info) {
  return info.param.name;
}

// Runs over Operations(). The branches on op.kind cover the two that differ: the update takes a
// payload, and the reset leaves the caller's buffer alone.
class OperationTest : public ServiceTest, public ::testing::WithParamInterface<Operation> {};

TEST_P(OperationTest, SendsItsTypeAndWritesItsLines) {
  const Operation& op = GetParam();
  // Queued before the call, because the call connects, sends and reads its reply before it
  // returns.
  rild().Push(PeerScript::Reply("0A0B0C0D"));
  GuardedBuffer& buff = Buffer(16, kFill);

  EXPECT_EQ(4, op.call(100, buff.data(), 0, 16));

  // The fake serves on its own thread and records a connection once it has ended. Waiting for that
  // record is what makes the received bytes complete and client_closed final.
  const auto records = rild().WaitForConnections(1);
  EXPECT_EQ(RequestFrame(Command(0, 100, op.type)), records[0].received);
  EXPECT_TRUE(records[0].client_closed);
  std::vector<uint8_t> expected(16, kFill);
  // The 8 digits decode to four bytes, so 12 bytes of the fill remain behind them. For the reset
  // all 16 stay as they were, although the result is 4 there too.
  if (op.kind != Operation::kReset) {
    expected[0] = 0x0A, expected[1] = 0x0B, expected[2] = 0x0C, expected[3] = 0x0D;
  }
  EXPECT_EQ(expected, buff.contents());
  // The reset decodes into its own 15 bytes.
  const int dest = op.kind == Operation::kReset ? 15 : 16;
  // The exit line is built from the expected bytes, not from the buffer, so the line is checked
  // independently of what the call wrote. Filtering by tag leaves out the socket client's lines.
  EXPECT_TRUE(LinesAre(
      WithTag(LogCapture::Lines(), RSU_TAG_SIMLOCK),
      FittingExchange(op.EntryLine(100, 0, 16), 8, dest, op.ExitLine(4, expected.data(), 16))));
}

// The call table that rsu, the JNI natives and the benchmarks share: each row runs its own
// operation, with the payload length where the update takes it, and writes that operation's lines.
TEST_P(OperationTest, CallTableRowRunsThisOperation) {
  const Operation& op = GetParam();
  rild().Push(PeerScript::Reply("0A0B"));
  GuardedBuffer& buff = Buffer(16, kFill);
  // Only the update is given a payload length. The three 'p' bytes below lie in the buffer for
  // every operation, so a row that sent them by mistake would show up in the request frame.
  const int payload = op.kind == Operation::kUpdate ? 3 : 0;
  std::fill(buff.data(), buff.data() + 3, 'p');

  // The request code is 77 here, not the usual 100, which shows that the table passes the caller's
  // code through to both the frame and the entry line.
  EXPECT_EQ(2, protocol::CallOperation(op.type, 77, buff.data(), 16, payload));

  const auto records = rild().WaitForConnections(1);
  EXPECT_EQ(RequestFrame(Command(0, 77, op.type, std::string(payload, 'p'))),
            records[0].received);
  const auto lines = WithTag(LogCapture::Lines(), RSU_TAG_SIMLOCK);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(op.EntryLine(77, payload, 16), lines.front().text);
}

TEST(CallTable, NumbersThatNameNoOperationCallNothing) {
  // Zero and one past the last type lie just outside the two ends of the table, and -1 stands for
  // negative numbers. Each must give a null entry and a failed status.
  for (int type : {0, protocol::kLastRequestType + 1, -1}) {
    EXPECT_EQ(nullptr, protocol::CallOf(type)) << type;
    EXPECT_EQ(MODEM_STATUS_FAILED, protocol::CallOperation(type, 100, nullptr, 0, 0)) << type;
  }
  // An operation writes its entry line first, so an empty log shows that none was entered.
  EXPECT_TRUE(LogCapture::Lines().empty());
}

// A call straight with request code 256, which the command cannot carry.
TEST_P(OperationTest, RequestCode256Fails) {
  // The code travels as two hex digits, 100 being sent as 64. 256 is 0x100 and would need a third
  // digit, so it has to be refused and not cut down to 00.
  const Operation& op = GetParam();
  GuardedBuffer& buff = Buffer(16, kFill);

  EXPECT_EQ(-1, op.call(256, buff.data(), 0, 16));

  const auto lines = LogCapture::Lines();
  EXPECT_EQ(1, std::count_if(lines.begin(), lines.end(),
                             [&](const LogLine& line) {
                               return line.text ==
                                      StringPrintf("[sendRequest] invalid request: 256, %d!",
                                                   op.type);
                             }))
      << Describe(lines);
  const auto simlock = WithTag(lines, RSU_TAG_SIMLOCK);
  ASSERT_FALSE(simlock.empty());
  EXPECT_EQ(op.EntryLine(256, 0, 16), simlock.front().text);
  EXPECT_EQ(op.ExitLine(-1, buff.data(), 16), simlock.back().text);
  EXPECT_EQ(std::vector<uint8_t>(16, kFill), buff.contents());
  // The refusal comes after connecting: the fake sees one connection, and it ends without a single
  // request byte.
  EXPECT_EQ("", rild().WaitForConnections(1)[0].received);
}

INSTANTIATE_TEST_SUITE_P(All, OperationTest, ::testing::ValuesIn(Operations()), OperationName);

class BufferOperationTest : public ServiceTest, public ::testing::WithParamInterface<Operation> {};

TEST_P(BufferOperationTest, NullBufferMakesNoConnection) {
  const Operation& op = GetParam();
  // The update gets a payload length that would be valid with a real buffer, so the null pointer
  // is the one thing wrong with the call.
  const int payload_len = op.kind == Operation::kUpdate ? 4 : 0;

  // The log is compared unfiltered below: entry, error and exit, with no lock line and none from
  // the socket client. The null check therefore has to come before the lock is taken.
  EXPECT_EQ(-4, op.call(100, nullptr, payload_len, 16));

  EXPECT_TRUE(
      LinesAre(LogCapture::Lines(), {{3, RSU_TAG_SIMLOCK, op.EntryLine(100, payload_len, 16)},
                                     {6, RSU_TAG_SIMLOCK, "rsu_op_buff: buff is NULL"},
                                     {3, RSU_TAG_SIMLOCK, op.ExitLine(-4, nullptr, 16)}}));
  EXPECT_EQ(0u, rild().accepted());
}

TEST_P(BufferOperationTest, ShortBuffersShowNoBytes) {
  const Operation& op = GetParam();
  // The exit line shows buffer bytes from a length of 4 upwards. The cases are that boundary, one
  // below it, an empty reply into no buffer, and a four-byte reply that does not fit into three
  // bytes and gives -4.
  const struct {
    int buffer_len;
    std::string reply;
    int result;
  } kCases[] = {{4, "01020304", 4}, {3, "010203", 3}, {0, "", 0}, {3, "01020304", -4}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.buffer_len);
    rild().Push(PeerScript::Reply(c.reply));
    GuardedBuffer& buff = Buffer(c.buffer_len, kFill);
    // Taken before the call, so that front and back below are this round's entry and exit lines
    // and not those of an earlier round.
    const size_t mark = LogCapture::Lines().size();

    EXPECT_EQ(c.result, CallReturning([&] { return op.call(100, buff.data(), 0, c.buffer_len); }));

    const auto lines = WithTag(LinesSince(mark), RSU_TAG_SIMLOCK);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(op.EntryLine(100, 0, c.buffer_len), lines.front().text);
    EXPECT_EQ(3, lines.back().priority);
    EXPECT_EQ(op.ExitLine(c.result, buff.data(), c.buffer_len), lines.back().text);
    // Below four bytes the text is also spelled out here in full, so the check that no bytes are
    // shown does not rest on ExitLine alone.
    if (c.buffer_len < 4) {
      EXPECT_EQ(StringPrintf("%s: ret=%d", op.name, c.result), lines.back().text);
    }
    ExpectSettled();
  }
}

// Lengths that cannot be right are refused before any exchange.
struct BadLengths {
  const char* name;
  // Set where payload_len is the wrong value. RefusedCases then pairs the row with the update
  // alone, as the other operations take no payload.
  bool update_only;
  int payload_len;
  int buffer_len;
};

// The parameter structs print by name: gtest would otherwise print their bytes, padding and all,
// when it lists the tests (which valgrind reports as uninitialised reads).
void PrintTo(const BadLengths& bad, std::ostream* os) { *os << bad.name; }

// Each row has one fault. Negative lengths are tried at -1 and at INT_MIN, the two ends of the
// negative range. In the last two rows both numbers are valid alone, but the payload is one byte
// longer than the buffer: 17 against 16, and 1 against 0.
const BadLengths kBadLengths[] = {
    {"NegativeBufferLen", false, 0, -1},  {"MostNegativeBufferLen", false, 0, INT_MIN},
    {"NegativePayloadLen", true, -1, 16}, {"MostNegativePayloadLen", true, INT_MIN, 16},
    {"PayloadAboveBuffer", true, 17, 16}, {"PayloadIntoNoBuffer", true, 1, 0},
};

class RefusedLengthsTest : public ServiceTest,
                           public ::testing::WithParamInterface<std::tuple<Operation, BadLengths>> {
};

TEST_P(RefusedLengthsTest, RefusedBeforeAnyExchange) {
  const auto& [op, bad] = GetParam();
  // Were the lengths taken, this reply would run far past the 16 bytes.
  rild().Push(PeerScript::Reply(std::string(200, 'A')));
  // The real buffer has 16 bytes whatever length the case claims, so the contents can be compared
  // in full after the call.
  GuardedBuffer& buff = Buffer(16, kFill);

  EXPECT_EQ(-4, op.call(100, buff.data(), bad.payload_len, bad.buffer_len));

  const auto lines = LogCapture::Lines();
  // Exactly entry, error and exit. The middle line's wording is left open, since it depends on
  // which length was refused; its priority and tag are checked on their own further down.
  ASSERT_EQ(3u, lines.size()) << Describe(lines);
  EXPECT_TRUE(LinesAre({lines[0], lines[2]},
                       {{3, RSU_TAG_SIMLOCK, op.EntryLine(100, bad.payload_len, bad.buffer_len)},
                        {3, RSU_TAG_SIMLOCK, op.ExitLine(-4, buff.data(), bad.buffer_len)}}));
  EXPECT_EQ(6, lines[1].priority);
  EXPECT_EQ(RSU_TAG_SIMLOCK, lines[1].tag);
  EXPECT_EQ(std::vector<uint8_t>(16, kFill), buff.contents());
  EXPECT_EQ(0u, rild().accepted());
}

// Every buffer operation with every bad buffer_len; the payload cases with the update alone.
std::vector<std::tuple<Operation, BadLengths>> RefusedCases() {
  // The update gets all six rows of kBadLengths, and every other buffer operation gets the two
  // with a bad buffer_len.
  std::vector<std::tuple<Operation, BadLengths>> out;
  for (const auto& op : BufferOperations()) {
    for (const auto& bad : kBadLengths) {
      if (!bad.update_only || op.kind == Operation::kUpdate) out.emplace_back(op, bad);
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(All, RefusedLengthsTest, ::testing::ValuesIn(RefusedCases()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).name;
                         });

INSTANTIATE_TEST_SUITE_P(All, BufferOperationTest, ::testing::ValuesIn(BufferOperations()),
                         OperationName);

using OperationCaseTest = ServiceTest;

TEST_F(OperationCaseTest, SharedKeyNeverInAnyLine) {
  // The same key is served twice, once for the direct call and once for the call through the
  // dispatcher, so both paths are searched for it.
  const std::vector<uint8_t> key = {0xC0, 0xFF, 0xEE, 0x5A, 0x91, 0x3D, 0x77, 0xB4};
  rild().Push(PeerScript::Reply(HexDigits(key)));
  rild().Push(PeerScript::Reply(HexDigits(key)));
  GuardedBuffer& direct = Buffer(16, kFill);
  GuardedBuffer& dispatched = Buffer(16, kFill);

  EXPECT_EQ(8, rsu_get_shared_key(100, direct.data(), 16));
  EXPECT_EQ(8, ModemAPI_Send_request(MODEM_REQUEST_GET_SHARED_KEY, dispatched.data(), 16, 0));

  EXPECT_EQ(key, std::vector<uint8_t>(direct.data(), direct.data() + 8));
  EXPECT_EQ(key, std::vector<uint8_t>(dispatched.data(), dispatched.data() + 8));
  const auto lines = LogCapture::Lines();
  // Lines of every tag are searched, the socket client's included. The patterns cover the first
  // half of the key in upper and lower case, joined and spaced, and the second half as joined
  // upper-case digits.
  for (const auto& line : lines) {
    for (const char* shown : {"C0FFEE5A", "c0ffee5a", "C0 FF EE 5A", "c0 ff ee 5a", "913D77B4"}) {
      EXPECT_EQ(std::string::npos, line.text.find(shown)) << Describe(line);
    }
  }
  const auto simlock = WithTag(lines, RSU_TAG_SIMLOCK);
  // Both calls must end with this bare line: the result alone, without the buffer bytes that other
  // operations add. Finding it twice also shows that the dispatched call ran the same operation.
  EXPECT_EQ(2, std::count_if(simlock.begin(), simlock.end(),
                             [](const LogLine& line) {
                               return line.priority == 3 &&
                                      line.text == "rsu_get_shared_key: ret=8";
                             }))
      << Describe(simlock);
}

TEST_F(OperationCaseTest, SimlockVersionExitLineShowsTheKeyBuffer) {
  rild().Push(PeerScript::Reply("0A0B0C0D"));
  GuardedBuffer& buff = Buffer(16, kFill);

  EXPECT_EQ(4, rsu_get_simlock_version(100, buff.data(), 16));

  const auto simlock = WithTag(LogCapture::Lines(), RSU_TAG_SIMLOCK);
  ASSERT_FALSE(simlock.empty());
  // The line shows the first four bytes of the buffer, which here are the whole reply, under the
  // label key_buffer.
  EXPECT_TRUE(
      LinesAre({simlock.back()},
               {{3, RSU_TAG_SIMLOCK, "rsu_get_simlock_version: ret=4, [key_buffer]0A0B0C0D"}}));
}

// Five bytes do not fit into four. The call returns -4 and writes the needed length into the
// buffer as a little-endian 32-bit number, so 5 becomes 05 00 00 00, and the exit line shows those
// bytes.
TEST_F(OperationCaseTest, ModemStatusShowsTheNeededLength) {
  rild().Push(PeerScript::Reply("0102030405"));
  GuardedBuffer& buff = Buffer(4, kFill);

  EXPECT_EQ(-4, rsu_get_modem_status(100, buff.data(), 4));

  EXPECT_EQ((std::vector<uint8_t>{0x05, 0x00, 0x00, 0x00}), buff.contents());
  const auto simlock = WithTag(LogCapture::Lines(), RSU_TAG_SIMLOCK);
  ASSERT_FALSE(simlock.empty());
  EXPECT_TRUE(
      LinesAre({simlock.back()},
               {{3, RSU_TAG_SIMLOCK, "rsu_get_modem_status: ret=-4, [status_buffer]05000000"}}));
}

TEST_F(OperationCaseTest, ModemStatusFailingBeforeAnyReplyShowsTheCallersBytes) {
  // With the daemon gone the call fails before anything is decoded, so the buffer still holds what
  // the caller put there. The exit line prints its first four bytes all the same.
  StopRild();
  GuardedBuffer& buff = Buffer(8, kFill);
  // These differ from the fill and from each other, so the expected line can come only from the
  // caller's own bytes in their order.
  const uint8_t mine[] = {0x11, 0x22, 0x33, 0x44};
  std::copy(mine, mine + 4, buff.data());

  EXPECT_EQ(-1, rsu_get_modem_status(100, buff.data(), 8));

  const auto simlock = WithTag(LogCapture::Lines(), RSU_TAG_SIMLOCK);
  ASSERT_FALSE(simlock.empty());
  EXPECT_TRUE(
      LinesAre({simlock.back()},
               {{3, RSU_TAG_SIMLOCK, "rsu_get_modem_status: ret=-1, [status_buffer]11223344"}}));
}

TEST_F(OperationCaseTest, UpdateSendsThePayloadAndTakesTheReplyInPlace) {
  rild().Push(PeerScript::Reply("CAFE"));
  GuardedBuffer& buff = Buffer(16, kFill);
  const std::vector<uint8_t> payload = {0x0A, 0xFF, 0x80, 0x05};
  std::copy(payload.begin(), payload.end(), buff.data());

  EXPECT_EQ(2, rsu_update_simlock_settings(100, buff.data(), 4, 16));

  const auto records = rild().WaitForConnections(1);
  EXPECT_EQ(RequestFrame(Command(0, 100, 2, Bytes(payload))), records[0].received);
  // The same frame spelled out, so that a mistake in Command() cannot hide one in the library.
  // After the slot come 64 for code 100, 02 for the type and the payload digits. The length 32 is
  // 31 characters plus the closing NUL.
  EXPECT_EQ(RequestFrame(std::string("SIMMELOCK_COMMON,0,64020AFF8005", 32)), records[0].received);
  std::vector<uint8_t> expected(16, kFill);
  // The reply goes into the buffer that held the payload. CA FE replaces its first two bytes,
  // while 80 05 is left over from the payload.
  expected[0] = 0xCA, expected[1] = 0xFE, expected[2] = 0x80, expected[3] = 0x05;
  EXPECT_EQ(expected, buff.contents());
  EXPECT_TRUE(LinesAre(WithTag(LogCapture::Lines(), RSU_TAG_SIMLOCK),
                       FittingExchange("rsu_update_simlock_settings: 0, 100, 4", 4, 16,
                                       "rsu_update_simlock_settings: ret=2")));
}

TEST_F(OperationCaseTest, UpdateWithoutPayloadDiffersFromAGetOnlyInItsType) {
  rild().Push(PeerScript::Reply(""));
  GuardedBuffer& buff = Buffer(16, kFill);

  EXPECT_EQ(0, CallReturning([&] { return rsu_update_simlock_settings(100, buff.data(), 0, 16); }));

  const auto records = rild().WaitForConnections(1);
  EXPECT_EQ(RequestFrame(std::string("SIMMELOCK_COMMON,0,6402", 24)), records[0].received);
  std::string get = Command(0, 100, 7);
  // Index 22 is the second digit of the type: 19 characters of prefix, two digits of code, then
  // 07. Turning that 7 into a 2 must give the update's request exactly.
  get[22] = '2';
  EXPECT_EQ(RequestFrame(get), records[0].received);
  EXPECT_EQ(std::vector<uint8_t>(16, kFill), buff.contents());
}

class UpdateLimitTest : public ServiceTest, public ::testing::WithParamInterface<int> {};

TEST_P(UpdateLimitTest, LongestPayload) {
  const int payload_len = GetParam();
  // The command has 23 characters before the payload, two digits for each payload byte and a
  // closing NUL. 372 bytes make 23 + 744 + 1 = 768, and 373 make 770, the number in the error line
  // below.
  const bool fits = payload_len <= 372;
  rild().Push(PeerScript::Reply("01"));
  // Larger than either payload, so the check of payload against buffer passes and the failure at
  // 373 comes from sending.
  GuardedBuffer& buff = Buffer(400, kFill);
  std::vector<uint8_t> payload(payload_len);
  // 37 is odd, so the values repeat only after 256 bytes and a lost or shifted byte changes the
  // frame.
  for (int i = 0; i < payload_len; ++i) payload[i] = static_cast<uint8_t>(i * 37 + 1);
  std::copy(payload.begin(), payload.end(), buff.data());

  EXPECT_EQ(fits ? 1 : -1, rsu_update_simlock_settings(100, buff.data(), payload_len, 400));

  const auto lines = LogCapture::Lines();
  const auto records = rild().WaitForConnections(1);
  if (fits) {
    EXPECT_EQ(RequestFrame(Command(0, 100, 2, Bytes(payload))), records[0].received);
    // 8 bytes of frame header in front of the 768-byte command.
    EXPECT_EQ(8u + 768u, records[0].received.size());
    EXPECT_EQ(0x01, buff.data()[0]);
  } else {
    EXPECT_EQ("", records[0].received) << "no byte of the frame may go out";
    EXPECT_EQ(1, std::count_if(lines.begin(), lines.end(),
                               [](const LogLine& line) {
                                 return line.priority == 6 &&
                                        line.text == "[sendRequest] data is too long: 770!";
                               }))
        << Describe(lines);
    // A failed send leaves the payload in place, so the caller still has its data.
    EXPECT_EQ(payload, std::vector<uint8_t>(buff.data(), buff.data() + payload_len));
  }
  const auto simlock = WithTag(lines, RSU_TAG_SIMLOCK);
  ASSERT_FALSE(simlock.empty());
  EXPECT_EQ(StringPrintf("rsu_update_simlock_settings: 0, 100, %d", payload_len),
            simlock.front().text);
  EXPECT_EQ(StringPrintf("rsu_update_simlock_settings: ret=%d", fits ? 1 : -1),
            simlock.back().text);
}

INSTANTIATE_TEST_SUITE_P(Limit, UpdateLimitTest, ::testing::Values(372, 373),
                         [](const auto& info) { return "Payload" + std::to_string(info.param); });

struct ResetCase {
  const char* name;
  int reply_bytes;
  int result;
  std::vector<ExpectedLine> decode;  // after "(recv-2)", before the closing line
  // What recv_data logs as its length: the decoded byte count, or -1 when the reply did not fit.
  int32_t recv_length;
};

void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.name; }

class ResetScratchTest : public ServiceTest, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(ResetScratchTest, FifteenBytesOfItsOwn) {
  const ResetCase& c = GetParam();
  std::vector<uint8_t> reply(c.reply_bytes);
  // Neighbouring bytes differ, so the first eight digits form a pattern that can be searched for
  // in the log at the end of the test.
  for (int i = 0; i < c.reply_bytes; ++i) reply[i] = static_cast<uint8_t>(0x71 + 3 * i);
  const std::string digits = HexDigits(reply);
  rild().Push(PeerScript::Reply(digits));

  EXPECT_EQ(c.result, rsu_reset_simlock_settings(100));

  const auto records = rild().WaitForConnections(1);
  EXPECT_EQ(RequestFrame(Command(0, 100, 4)), records[0].received);
  std::vector<ExpectedLine> expected = {
      {3, RSU_TAG_SIMLOCK, "rsu_reset_simlock_settings: 0, 100"},
      {3, RSU_TAG_SIMLOCK, "try lock returns 0"},
      {4, RSU_TAG_SIMLOCK, "s_mutex_operation lock Successful"},
      {4, RSU_TAG_SIMLOCK,
       StringPrintf("(recv-1). recv data length: %d, buffer length: 15", 2 * c.reply_bytes)},
      {4, RSU_TAG_SIMLOCK, "(recv-2). received data: ***"}};
  expected.insert(expected.end(), c.decode.begin(), c.decode.end());
  // The result is logged in two forms. For 15 bytes recv_data reports ret=0 with recv_length=15,
  // and executeRequest then returns 15. For 16 bytes recv_data reports -4 and -1, and
  // executeRequest passes on the -4.
  const std::vector<ExpectedLine> tail = {
      {4, RSU_TAG_SIMLOCK,
       StringPrintf("[recv_data] ret=%d, recv_length=%d.", c.result < 0 ? c.result : 0,
                    c.recv_length)},
      {4, RSU_TAG_SIMLOCK, "s_mutex_operation unlock Successful: 0"},
      {4, RSU_TAG_SIMLOCK, StringPrintf("executeRequest: ret: %d", c.result)},
      {3, RSU_TAG_SIMLOCK, StringPrintf("rsu_reset_simlock_settings: ret=%d", c.result)}};
  expected.insert(expected.end(), tail.begin(), tail.end());
  const auto lines = LogCapture::Lines();
  EXPECT_TRUE(LinesAre(WithTag(lines, RSU_TAG_SIMLOCK), expected));
  // The reply stays in the scratch area: no line shows its bytes.
  for (const auto& line : lines) {
    EXPECT_EQ(std::string::npos, line.text.find(digits.substr(0, 8))) << Describe(line);
  }
}

// 30 digits fill the 15 bytes exactly. 32 digits need one byte more, so the call fails with -4,
// and the needed length 16 appears in the log as 10 00 00 00.
INSTANTIATE_TEST_SUITE_P(
    Replies, ResetScratchTest,
    ::testing::Values(
        ResetCase{"ThirtyDigits",
                  15,
                  15,
                  {{4, RSU_TAG_SIMLOCK, "hexStringToByteArray: hexString=30, destLength=15"}},
                  15},
        ResetCase{"ThirtyTwoDigits",
                  16,
                  -4,
                  {{4, RSU_TAG_SIMLOCK, "hexStringToByteArray: hexString=32, destLength=15"},
                   {6, RSU_TAG_SIMLOCK, "hexStringToByteArray: buffer size is too small"},
                   {3, RSU_TAG_SIMLOCK, "hexStringToByteArray: need data length: 10 00 00 00"}},
                  -1}),
    [](const auto& info) { return std::string(info.param.name); });

// The dispatcher's table: request ID, the line it writes, the operation it runs.
struct Dispatch {
  int request_ID;
  // Kept apart from request_ID, though the two are equal in every row, since one is what the
  // caller passes and the other is what goes into the request.
  int type;
  const char* line;  // formatted with buffer_len and payload_len
};

// Some formats take buffer_len alone. The test passes both lengths to every row, which is fine
// because printf-style formatting ignores surplus arguments.
const Dispatch kDispatch[] = {
    {1, 1, "MODEM_REQUEST_GET_SHARED_KEY: buffer_length:%d"},
    {2, 2, "MODEM_REQUEST_UPDATE_SIMLOCK_SETTINGS: buffer_len:%d, payload_len:%d"},
    {3, 3, "MODEM_REQUEST_GET_SIMLOCK_VERSION: buffer_len:%d"},
    {4, 4, "MODEM_REQUEST_RESET_SIMLOCK_SETTINGS: buffer_len:%d"},
    {5, 5, "MODEM_REQUEST_GET_MODEM_STATUS: buffer_len:%d"},
    {6, 6, "MODEM_REQUEST_GET_MODEM_CONFIG: buffer_len:%d, payload_len:%d"},
    {7, 7, "MODEM_REQUEST_GET_API_VERSION: buffer_len:%d, payload_len:%d"},
};

class DispatcherTest : public ServiceTest, public ::testing::WithParamInterface<Dispatch> {};

TEST_P(DispatcherTest, RunsItsOperationWithCode100) {
  const Dispatch& d = GetParam();
  const Operation& op = OperationOfType(d.type);
  // Only the update takes the payload; the others must ignore the 3 given here.
  constexpr int kPayloadLen = 3;
  const std::vector<uint8_t> payload = {0x21, 0x43, 0x65};
  rild().Push(PeerScript::Reply("0A0B"));
  GuardedBuffer& buff = Buffer(16, kFill);
  std::copy(payload.begin(), payload.end(), buff.data());

  EXPECT_EQ(2, ModemAPI_Send_request(d.request_ID, buff.data(), 16, kPayloadLen));

  const auto records = rild().WaitForConnections(1);
  // The update sends the three payload bytes; for the rest the frame must end after the type,
  // although the same payload length was passed in.
  const std::string sent = op.kind == Operation::kUpdate ? Bytes(payload) : "";
  EXPECT_EQ(RequestFrame(Command(0, 100, d.type, sent)), records[0].received);
  const auto lines = LogCapture::Lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_TRUE(LinesAre({lines[0]}, {{3, RSU_TAG_DISPATCH, StringPrintf(d.line, 16, kPayloadLen)}}));
  // The check before this one puts the dispatcher's line first in the log; this one shows that it
  // writes no other.
  EXPECT_TRUE(LinesAre(WithTag(lines, RSU_TAG_DISPATCH),
                       {{3, RSU_TAG_DISPATCH, StringPrintf(d.line, 16, kPayloadLen)}}));
  // The operation's entry line comes next, and its exit line is the last line of the call.
  const std::vector<uint8_t> after = buff.contents();
  EXPECT_TRUE(
      LinesAre({lines[1], lines.back()}, {{3, RSU_TAG_SIMLOCK, op.EntryLine(100, kPayloadLen, 16)},
                                          {3, RSU_TAG_SIMLOCK, op.ExitLine(2, after.data(), 16)}}));
  std::vector<uint8_t> expected(16, kFill);
  // The payload lies in the buffer first and the two reply bytes then cover its start, which
  // leaves 0x65 in third place. The reset writes nothing here, so all three payload bytes survive.
  std::copy(payload.begin(), payload.end(), expected.begin());
  if (op.kind != Operation::kReset) expected[0] = 0x0A, expected[1] = 0x0B;
  EXPECT_EQ(expected, after);
}

INSTANTIATE_TEST_SUITE_P(Table, DispatcherTest, ::testing::ValuesIn(kDispatch),
                         [](const auto& info) {
                           return "Id" + std::to_string(info.param.request_ID);
                         });

TEST_F(OperationCaseTest, DispatcherSwapsTheLengthsForTheUpdate) {
  std::vector<uint8_t> reply(64);
  for (int i = 0; i < 64; ++i) reply[i] = static_cast<uint8_t>(0xF0 - i);
  rild().Push(PeerScript::Reply(HexDigits(reply)));
  GuardedBuffer& buff = Buffer(64, kFill);
  std::vector<uint8_t> payload(10);
  for (int i = 0; i < 10; ++i) payload[i] = static_cast<uint8_t>(0x10 + i);
  std::copy(payload.begin(), payload.end(), buff.data());

  // The dispatcher takes buffer_len before payload_len, the update the other way round. With 64
  // and 10 a missing swap would show: the update would see a payload of 64 bytes in a buffer of
  // 10.
  EXPECT_EQ(64, ModemAPI_Send_request(MODEM_REQUEST_UPDATE_SIMLOCK_SETTINGS, buff.data(), 64, 10));

  const auto records = rild().WaitForConnections(1);
  // Ten payload bytes give 20 digits, so 19 + 4 + 20 characters and the closing NUL make 44.
  EXPECT_EQ(RequestFrame(std::string("SIMMELOCK_COMMON,0,640210111213141516171819", 44)),
            records[0].received);
  EXPECT_EQ(reply, buff.contents());
  std::vector<ExpectedLine> expected = {
      {3, RSU_TAG_DISPATCH,
       "MODEM_REQUEST_UPDATE_SIMLOCK_SETTINGS: buffer_len:64, payload_len:10"}};
  for (const auto& line : FittingExchange("rsu_update_simlock_settings: 0, 100, 10", 128, 64,
                                          "rsu_update_simlock_settings: ret=64")) {
    expected.push_back(line);
  }
  const auto lines = LogCapture::Lines();
  // Dropping the socket client's tag, instead of picking one tag, keeps the dispatcher's and the
  // service's lines together in the order they were written.
  std::vector<LogLine> service;
  for (const auto& line : lines) {
    if (line.tag != RSU_TAG_ADAPTOR) service.push_back(line);
  }
  EXPECT_TRUE(LinesAre(service, expected));
  EXPECT_EQ(1, std::count_if(lines.begin(), lines.end(),
                             [](const LogLine& line) {
                               return line.text ==
                                      "[sendRequest]: slotId: 0, reqType = 2, dataSize = 10";
                             }))
      << Describe(lines);
}

TEST_F(OperationCaseTest, DispatcherRunsTheResetWithoutABuffer) {
  rild().Push(PeerScript::Reply("0102"));

  // The reset decodes into its own 15 bytes, so a null buffer must not stop it. The 16 given here
  // shows up in the dispatcher's line and nowhere else.
  EXPECT_EQ(2, ModemAPI_Send_request(MODEM_REQUEST_RESET_SIMLOCK_SETTINGS, nullptr, 16, 0));

  EXPECT_EQ(RequestFrame(Command(0, 100, 4)), rild().WaitForConnections(1)[0].received);
  std::vector<ExpectedLine> expected = {
      {3, RSU_TAG_DISPATCH, "MODEM_REQUEST_RESET_SIMLOCK_SETTINGS: buffer_len:16"}};
  for (const auto& line : FittingExchange("rsu_reset_simlock_settings: 0, 100", 4, 15,
                                          "rsu_reset_simlock_settings: ret=2")) {
    expected.push_back(line);
  }
  std::vector<LogLine> service;
  for (const auto& line : LogCapture::Lines()) {
    if (line.tag != RSU_TAG_ADAPTOR) service.push_back(line);
  }
  EXPECT_TRUE(LinesAre(service, expected));
}

class UnsupportedIdTest : public ServiceTest, public ::testing::WithParamInterface<int> {};

TEST_P(UnsupportedIdTest, RefusedWithoutTouchingAnything) {
  const int request_ID = GetParam();
  GuardedBuffer& buff = Buffer(16, kFill);

  // The unfiltered log must hold the one warning and no entry line, so the ID is refused before
  // any operation starts.
  EXPECT_EQ(-2, ModemAPI_Send_request(request_ID, buff.data(), 16, 4));

  EXPECT_TRUE(
      LinesAre(LogCapture::Lines(),
               {{5, RSU_TAG_DISPATCH,
                 StringPrintf("MODEM_STATUS_UNSUPPORTED_COMMAND: request_ID:%d", request_ID)}}));
  EXPECT_EQ(std::vector<uint8_t>(16, kFill), buff.contents());
  EXPECT_EQ(0u, rild().accepted());
}

// 0 and 8 lie next to the valid range of 1 to 7. 100 is the request code the dispatcher sends,
// which must not pass for an ID.
INSTANTIATE_TEST_SUITE_P(Ids, UnsupportedIdTest, ::testing::Values(0, 8, 100, -1, INT_MIN),
                         [](const auto& info) {
                           // Test names may not contain a minus sign, so it is spelled out. The
                           // value is widened before it is negated because INT_MIN has no positive
                           // counterpart in int.
                           return info.param < 0 ? "Minus" + std::to_string(-(long)info.param)
                                                 : std::to_string(info.param);
                         });

}  // namespace
}  // namespace rsu::test
