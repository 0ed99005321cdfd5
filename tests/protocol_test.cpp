// The protocol catalogue's lookups and codecs: matching a message to the log-line row that wrote
// it, the operations and results by each of their keys, and the hex codec against the C library.
#include <android/log.h>
#include <ctype.h>
#include <errno.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>

#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/causes.h"
#include "protocol/hex.h"
#include "protocol/log_lines.h"
#include "protocol/log_match.h"
#include "protocol/operations.h"
#include "protocol/results.h"
#include "rsu_simlock/rsu_simlock.h"

namespace rsu::protocol {
namespace {

// Table-driven and catalogue-wide checks for the lookup functions that tie a message, key or code
// back to a static row. Format matching comes first, then the row search built on formats, then
// the log capture that applies the catalogue to lines as they are written. The later tests walk
// the catalogue tables and look each row up by its own keys, comparing addresses, so a lookup must
// return the table's element and not an equal copy. Hex digits are checked singly before whole
// strings.
struct FormatCase {
  const char* format;
  const char* text;
  bool matches;
};

// A match must cover the whole text and allow only what printf can produce. So %d refuses "007"
// and "1x", %02X needs two upper-case digits ("A" fails where "0A" passes), %c takes exactly one
// character, while %s may be empty, as in ": ret=2".
TEST(MatchesFormat, AsPrintfWouldHaveWrittenIt) {
  const FormatCase cases[] = {
      {"executeRequest: ret: %d", "executeRequest: ret: -1", true},
      {"executeRequest: ret: %d", "executeRequest: ret: 372", true},
      {"executeRequest: ret: %d", "executeRequest: ret: ", false},
      {"executeRequest: ret: %d", "executeRequest: ret: 1x", false},
      {"executeRequest: ret: %d", "executeRequest: ret: 007", false},
      {"executeRequest: ret: %d", "executeRequest ret: 1", false},
      {"%s: ret=%d", "rsu_get_api_version: ret=2", true},
      {"%s: ret=%d", ": ret=2", true},
      {"%s: ret=%d, [%s]%02X%02X%02X%02X", "rsu_get_modem_status: ret=-1, [status_buffer]EEEEEEEE",
       true},
      {"%s: ret=%d, [%s]%02X%02X%02X%02X", "rsu_get_modem_status: ret=-1, [status_buffer]eeeeeeee",
       false},
      {"%s: ret=%d, [%s]%02X%02X%02X%02X", "rsu_get_modem_status: ret=-1, [status_buffer]EEEEEE",
       false},
      {"checkByte Error: %c", "checkByte Error: x", true},
      {"checkByte Error: %c", "checkByte Error: xy", false},
      {"checkByte Error: %c", "checkByte Error: ", false},
      {"need: %02X %02X", "need: 0A FF", true},
      {"need: %02X %02X", "need: A FF", false},
      {"connect...", "connect...", true},
      {"connect...", "connect....", false},
  };
  for (const FormatCase& c : cases) {
    EXPECT_EQ(c.matches, MatchesFormat(c.format, c.text)) << c.format << " | " << c.text;
  }
}

// The values each reading takes out of a line, and where the two readings part: printf's %02X
// of a value above a byte has more digits, which the capture reader, reading bytes, does not take.
struct Taken {
  std::vector<int64_t> numbers;
  std::string text;
  char character = 0;
  void Number(int64_t number) { numbers.push_back(number); }
  void Character(char c) { character = c; }
  void Text(std::string_view t) { text = t; }
  size_t Mark() const { return numbers.size(); }
  void Rewind(size_t mark) { numbers.resize(mark); }
};

struct ReadCase {
  const char* format;
  const char* text;
  Reading reading;
  bool matches;
  std::vector<int64_t> numbers;
  const char* text_taken;
};

TEST(ReadAsFormat, EachReadingTakesItsValues) {
  const ReadCase cases[] = {
      {"%02X%02X", "ABCDE", Reading::kPrintf, true, {0xAB, 0xCDE}, ""},
      {"%02X%02X", "ABCDE", Reading::kLongest, false, {}, ""},
      {"[%s]%02X%02X", "[b]0A0B", Reading::kLongest, true, {10, 11}, "b"},
      {"ret=%d", "ret=007", Reading::kLongest, true, {7}, ""},
      {"ret=%d", "ret=007", Reading::kPrintf, false, {}, ""},
      {"%d, %d", "-12, 34", Reading::kPrintf, true, {-12, 34}, ""},
      {"%s: ret=%d, [%s]", "a: b: ret=-1, [x]", Reading::kLongest, true, {-1}, "a: b"},
      {"%s: ret=%d, [%s]", "a: b: ret=-1, [x]", Reading::kPrintf, true, {-1}, "a: b"},
  };
  for (const ReadCase& c : cases) {
    Taken taken;
    const bool matches = c.reading == Reading::kPrintf
                             ? ReadAsFormat<Reading::kPrintf>(c.format, c.text, taken)
                             : ReadAsFormat<Reading::kLongest>(c.format, c.text, taken);
    EXPECT_EQ(c.matches, matches) << c.format << " | " << c.text;
    if (!c.matches) continue;
    EXPECT_EQ(c.numbers, taken.numbers) << c.format << " | " << c.text;
    EXPECT_EQ(c.text_taken, taken.text) << c.format << " | " << c.text;
  }
  Taken taken;
  EXPECT_TRUE(ReadAsFormat<Reading::kLongest>("checkByte Error: %c", "checkByte Error: Q", taken));
  EXPECT_EQ('Q', taken.character);
}

struct LineCase {
  const char* text;
  std::optional<LineId> row;  // nullopt: no row, or two equally specific
};

// Several texts differ only after a shared prefix: "***" must select the redacted row, and "0102"
// after the same prefix the plain one. Likewise "ret=0" after the update function's name must give
// that operation's own exit row, not the general one that serves rsu_get_api_version.
TEST(FindLogLine, TheMostSpecificRowThatMatches) {
  const LineCase cases[] = {
      {"(recv-2). received data: ***", LineId::kRecvDataRedacted},
      {"(recv-2). received data: 0102", LineId::kRecvData},
      {"[sendRequest]-3 send command: ***", LineId::kSendCommandRedacted},
      {"[sendRequest]-3 send command: SIMMELOCK_COMMON,0,6407", LineId::kSendCommand},
      {"rsu_update_simlock_settings: ret=0", LineId::kUpdateExit},
      {"rsu_update_simlock_settings: 0, 100, 5", LineId::kUpdateEntry},
      {"rsu_reset_simlock_settings: 0, 100", LineId::kResetEntry},
      {"rsu_get_api_version: ret=2", LineId::kOperationExit},
      {"rsu_get_api_version: 0, 100, 256", LineId::kOperationEntry},
      {"rsu_get_api_version: ret=2, [status_buffer]0102EEEE", LineId::kOperationExitBuffer},
      {"executeRequest: ret: 2", LineId::kExecuteResult},
      {"executeRequest ret: 2", std::nullopt},
      {"", std::nullopt},
  };
  for (const LineCase& c : cases) {
    const LogLine* row = FindLogLine(c.text);
    if (!c.row) {
      EXPECT_EQ(nullptr, row) << c.text << " | " << (row != nullptr ? row->format : "");
    } else {
      // Stops the test on a missing row, because the next check reads through the pointer.
      ASSERT_NE(nullptr, row) << c.text;
      EXPECT_EQ(*c.row, row->id) << c.text << " | " << row->format;
    }
  }
}

// A debuggable build logs whole reply bodies: a long run of digits is still one row's line.
TEST(FindLogLine, ALongBodyIsTheReceivedDataLine) {
  std::string text = "(recv-2). received data: ";
  // Ten digits 10000 times make a body of 100000 characters, so a matcher whose depth or cost
  // grows badly with length would show here.
  for (int i = 0; i < 10000; ++i) text += "1234567890";
  const LogLine* row = FindLogLine(text);
  ASSERT_NE(nullptr, row);
  EXPECT_EQ(LineId::kRecvData, row->id);
}

// The tests' log capture holds every line under a library tag to the catalogue: a reworded line,
// or a line with another priority or tag than its row's, fails the test that wrote it.
struct CapturedCase {
  const char* name;
  int priority;
  const char* tag;
  const char* text;
  // Only a part of the failure message, looked for as a substring.
  const char* failure;  // nullptr: none
};

// Points into the local table of the test below, so it is valid only while that test's loop runs,
// and must be set before WriteCaptured is called.
const CapturedCase* gCaptured = nullptr;

void WriteCaptured() {
  // The text goes through "%s" so that a percent sign in it would be written as it stands.
  __android_log_print(gCaptured->priority, gCaptured->tag, "%s", gCaptured->text);
}

// The wrong-tag row keeps the right priority and text, so only the tag can cause its failure. The
// last row repeats the reworded text under a foreign tag and must pass, since such lines are not
// held to the catalogue.
TEST(LogCapture, HoldsLibraryLinesToTheirRows) {
  const CapturedCase cases[] = {
      {"reworded", ANDROID_LOG_INFO, RSU_TAG_ADAPTOR, "connecting...", "matches no row"},
      {"other priority", ANDROID_LOG_ERROR, RSU_TAG_ADAPTOR, "connect...", "its row says 4"},
      {"other tag", ANDROID_LOG_INFO, RSU_TAG_SIMLOCK, "connect...", "its row says 4"},
      {"its row", ANDROID_LOG_INFO, RSU_TAG_ADAPTOR, "connect...", nullptr},
      {"not the library's", ANDROID_LOG_INFO, "[RSU]OTHER", "connecting...", nullptr},
  };
  for (const CapturedCase& c : cases) {
    SCOPED_TRACE(c.name);
    gCaptured = &c;
    if (c.failure != nullptr) {
      // Takes the failure out of this test's own result, and passes only if exactly one non-fatal
      // failure was raised and it contains the expected part.
      EXPECT_NONFATAL_FAILURE(WriteCaptured(), c.failure);
    } else {
      WriteCaptured();
      // Looks at the whole test so far. The expected failures above were intercepted and do not
      // count, but a real failure in an earlier row would show here too.
      EXPECT_FALSE(HasNonfatalFailure());
    }
  }
}

TEST(LogLines, EachFormatOnceUnderALibraryTag) {
  std::set<std::string> formats;
  for (const LogLine& row : kLogLines) {
    // insert reports false in second when the format is already in the set.
    EXPECT_TRUE(formats.insert(row.format).second) << "twice: " << row.format;
    EXPECT_TRUE(IsLibraryTag(row.tag)) << row.format;
    EXPECT_GE(row.priority, ANDROID_LOG_DEBUG) << row.format;
    EXPECT_LE(row.priority, ANDROID_LOG_ERROR) << row.format;
    // Two rows sharing an id could not both pass, as LineOf returns one address per id.
    EXPECT_EQ(&row, &LineOf(row.id)) << row.format;
  }
  EXPECT_FALSE(IsLibraryTag("[RSU]OTHER"));
}

TEST(Operations, FoundByEachKey) {
  for (const Operation& op : kOperations) {
    EXPECT_EQ(&op, FindByType(op.type)) << op.function;
    EXPECT_EQ(&op, FindByFunction(op.function)) << op.function;
    EXPECT_EQ(&op, FindByCommand(op.command)) << op.function;
    // A request id of 0 marks an operation without a dispatcher request. Looking up 0 must find
    // nothing, so such a row is left out of the round trip.
    if (op.request_id != 0) {
      EXPECT_EQ(&op, FindByRequestId(op.request_id)) << op.function;
      EXPECT_EQ(Step::kDispatch, LineOf(op.dispatch_line).step) << op.function;
    }
  }
  // Values just outside the tables must give null, not a neighbouring row.
  EXPECT_EQ(nullptr, FindByType(0));
  EXPECT_EQ(nullptr, FindByType(9));
  EXPECT_EQ(nullptr, FindByRequestId(0));
  EXPECT_EQ(nullptr, FindByRequestId(8));
  EXPECT_EQ(nullptr, FindByCommand("request"));
  EXPECT_EQ(nullptr, FindByFunction("ModemAPI_Send_request"));
  // The one operation the dispatcher cannot reach.
  EXPECT_EQ(0, FindByType(kTypeGetSimSlots)->request_id);
}

// A name and an exit code are independent: 5 has no row and MODEM_STATUS_MODEM_ERROR_3001 has one,
// yet both exit with 0. The negative code -6 has no row either, but still gets an exit code of its
// own, 20.
TEST(Results, NamesAndExitCodes) {
  const struct {
    int code;
    const char* name;  // nullptr: no row
    int exit_code;
  } cases[] = {
      {0, nullptr, 0},
      {5, nullptr, 0},
      {MODEM_STATUS_MODEM_ERROR_3001, "MODEM_STATUS_MODEM_ERROR_3001", 0},
      {MODEM_STATUS_FAILED, "MODEM_STATUS_FAILED", 11},
      {MODEM_STATUS_UNSUPPORTED_COMMAND, "MODEM_STATUS_UNSUPPORTED_COMMAND", 12},
      {MODEM_STATUS_MODEM_ERROR_3000, "MODEM_STATUS_MODEM_ERROR_3000", 13},
      {MODEM_STATUS_BUFFER_ERROR, "MODEM_STATUS_BUFFER_ERROR", 14},
      {MODEM_STATUS_MODEM_ERROR, "MODEM_STATUS_MODEM_ERROR", 15},
      {-6, nullptr, 20},
  };
  for (const auto& c : cases) {
    const Result* row = FindResult(c.code);
    if (c.name == nullptr) {
      EXPECT_EQ(nullptr, row) << c.code;
    } else {
      ASSERT_NE(nullptr, row) << c.code;
      EXPECT_STREQ(c.name, row->name);
    }
    // Checked outside the branch, so codes without a row are covered as well.
    EXPECT_EQ(c.exit_code, ExitCodeFor(c.code)) << c.code;
  }
}

TEST(CauseKinds, TheAdviceOfEachKindForAReadAndAnUpdate) {
  // docs/java.md's table, which SimLockExceptionTest holds Java to: kind, how much was sent, errno;
  // then the advice for a read and for an update.
  constexpr Advice kRetry = Advice::kRetry;
  constexpr Advice kGiveUp = Advice::kGiveUp;
  constexpr Advice kUnknown = Advice::kOutcomeUnknown;
  const struct {
    int kind;
    int sent;
    int sys_errno;
    Advice read;
    Advice update;
  } cases[] = {
      {RSU_CAUSE_NONE, RSU_SENT_NOTHING, 0, kGiveUp, kGiveUp},
      {RSU_CAUSE_TEXT_REPLY, RSU_SENT_WHOLE, 0, kGiveUp, kUnknown},
      {RSU_CAUSE_MODEM_ERROR_3001, RSU_SENT_WHOLE, 0, kGiveUp, kGiveUp},
      {RSU_CAUSE_MODEM_ERROR_3000, RSU_SENT_WHOLE, 0, kGiveUp, kGiveUp},
      {RSU_CAUSE_MODEM_ERROR_CODE, RSU_SENT_WHOLE, 0, kGiveUp, kGiveUp},
      {RSU_CAUSE_MODEM_ERROR_NO_CODE, RSU_SENT_WHOLE, 0, kGiveUp, kGiveUp},
      {RSU_CAUSE_BUFFER_TOO_SMALL, RSU_SENT_WHOLE, 0, kGiveUp, kUnknown},
      {RSU_CAUSE_UNSUPPORTED_REQUEST, RSU_SENT_NOTHING, 0, kGiveUp, kGiveUp},
      {RSU_CAUSE_NULL_BUFFER, RSU_SENT_NOTHING, 0, kGiveUp, kGiveUp},
      {RSU_CAUSE_BAD_LENGTH, RSU_SENT_NOTHING, 0, kGiveUp, kGiveUp},
      {RSU_CAUSE_HEADER_OUT_OF_RANGE, RSU_SENT_NOTHING, 0, kGiveUp, kGiveUp},
      {RSU_CAUSE_PAYLOAD_TOO_LONG, RSU_SENT_NOTHING, 0, kGiveUp, kGiveUp},
      {RSU_CAUSE_NO_MEMORY, RSU_SENT_NOTHING, 0, kRetry, kRetry},
      {RSU_CAUSE_NO_MEMORY, RSU_SENT_WHOLE, 0, kRetry, kUnknown},
      {RSU_CAUSE_SETUP_FAILED, RSU_SENT_NOTHING, 0, kRetry, kRetry},
      {RSU_CAUSE_LOCK_BUSY, RSU_SENT_NOTHING, 0, kRetry, kRetry},
      {RSU_CAUSE_CONNECT_FAILED, RSU_SENT_NOTHING, ECONNREFUSED, kRetry, kRetry},
      {RSU_CAUSE_CONNECT_FAILED, RSU_SENT_NOTHING, ENOENT, kRetry, kRetry},
      {RSU_CAUSE_CONNECT_FAILED, RSU_SENT_NOTHING, EACCES, kGiveUp, kGiveUp},
      {RSU_CAUSE_CONNECT_FAILED, RSU_SENT_NOTHING, EPERM, kGiveUp, kGiveUp},
      {RSU_CAUSE_SEND_FAILED, RSU_SENT_NOTHING, EPIPE, kRetry, kRetry},
      {RSU_CAUSE_SEND_FAILED, RSU_SENT_PART, EPIPE, kRetry, kUnknown},
      {RSU_CAUSE_NO_REPLY, RSU_SENT_WHOLE, 0, kRetry, kUnknown},
      {RSU_CAUSE_LENGTH_CUT_SHORT, RSU_SENT_WHOLE, 0, kRetry, kUnknown},
      {RSU_CAUSE_BAD_REPLY_LENGTH, RSU_SENT_WHOLE, 0, kGiveUp, kUnknown},
      {RSU_CAUSE_REPLY_CUT_SHORT, RSU_SENT_WHOLE, 0, kRetry, kUnknown},
      {RSU_CAUSE_DEADLINE, RSU_SENT_NOTHING, 0, kRetry, kRetry},
      {RSU_CAUSE_DEADLINE, RSU_SENT_WHOLE, EAGAIN, kRetry, kUnknown},
  };
  const bool read = ChangesModem(kTypeGetSimlockVersion);
  const bool update = ChangesModem(kTypeUpdateSimlockSettings);
  ASSERT_FALSE(read);
  ASSERT_TRUE(update);
  EXPECT_TRUE(ChangesModem(kTypeResetSimlockSettings));
  EXPECT_FALSE(ChangesModem(0));
  std::set<int> covered;
  for (const auto& c : cases) {
    covered.insert(c.kind);
    const std::string name = std::string(CauseRow(c.kind).name) + " sent " + std::to_string(c.sent);
    EXPECT_STREQ(AdviceName(c.read), AdviceName(AdviceOf(c.kind, read, c.sent, c.sys_errno)))
        << name;
    EXPECT_STREQ(AdviceName(c.update), AdviceName(AdviceOf(c.kind, update, c.sent, c.sys_errno)))
        << name;
    EXPECT_EQ(c.update == kUnknown, ModemMayHaveActed(c.kind, update, c.sent)) << name;
  }
  for (const CauseKind& row : kCauseKinds) {
    if (row.outcome != Outcome::kData) {
      EXPECT_EQ(1U, covered.count(row.kind)) << row.name << " has no case";
    }
  }
}

TEST(CauseKinds, TheReadersQuestions) {
  // Each kind's answer to the questions its readers ask: reply data (the JNI layer), the modem's
  // error (the doctors), a request that went out with no whole reply (rsu's note on an update).
  const struct {
    int kind;
    bool data;
    bool modem_error;
    bool without_a_whole_reply;
  } cases[] = {
      {RSU_CAUSE_NONE, true, false, false},
      {RSU_CAUSE_DATA, true, false, false},
      {RSU_CAUSE_EMPTY_REPLY, true, false, false},
      {RSU_CAUSE_NULL_REPLY, true, false, false},
      {RSU_CAUSE_TEXT_REPLY, false, false, false},
      {RSU_CAUSE_MODEM_ERROR_3001, false, true, false},
      {RSU_CAUSE_MODEM_ERROR_3000, false, true, false},
      {RSU_CAUSE_MODEM_ERROR_CODE, false, true, false},
      {RSU_CAUSE_MODEM_ERROR_NO_CODE, false, true, false},
      {RSU_CAUSE_BUFFER_TOO_SMALL, false, false, false},
      {RSU_CAUSE_UNSUPPORTED_REQUEST, false, false, false},
      {RSU_CAUSE_NULL_BUFFER, false, false, false},
      {RSU_CAUSE_BAD_LENGTH, false, false, false},
      {RSU_CAUSE_HEADER_OUT_OF_RANGE, false, false, false},
      {RSU_CAUSE_PAYLOAD_TOO_LONG, false, false, false},
      {RSU_CAUSE_NO_MEMORY, false, false, true},
      // Never with anything sent: the note never shows for these two.
      {RSU_CAUSE_SETUP_FAILED, false, false, true},
      {RSU_CAUSE_LOCK_BUSY, false, false, true},
      {RSU_CAUSE_CONNECT_FAILED, false, false, false},
      {RSU_CAUSE_SEND_FAILED, false, false, true},
      {RSU_CAUSE_NO_REPLY, false, false, true},
      {RSU_CAUSE_LENGTH_CUT_SHORT, false, false, true},
      {RSU_CAUSE_BAD_REPLY_LENGTH, false, false, true},
      {RSU_CAUSE_REPLY_CUT_SHORT, false, false, true},
      {RSU_CAUSE_DEADLINE, false, false, true},
  };
  ASSERT_EQ(static_cast<size_t>(kCauseKindCount), std::size(cases));
  for (const auto& c : cases) {
    const char* name = CauseRow(c.kind).name;
    EXPECT_EQ(c.data, IsReplyData(c.kind, 0)) << name;
    EXPECT_FALSE(IsReplyData(c.kind, -1)) << name;
    EXPECT_EQ(c.modem_error, IsModemError(c.kind)) << name;
    EXPECT_EQ(c.without_a_whole_reply, EndsWithoutAWholeReply(c.kind)) << name;
  }
  // A number that is no kind reads as none: its result decides.
  EXPECT_TRUE(IsReplyData(kCauseKindCount, 3));
  EXPECT_FALSE(IsModemError(-1));
}

TEST(HexDigitValue, AgreesWithTheCLibraryOnEveryByte) {
  // The counter is an int from 0 to 255, the range isxdigit and islower accept. A plain char may
  // be negative from 128 up, so the cast is made only for the functions under test.
  for (int c = 0; c < 256; ++c) {
    const char text[2] = {static_cast<char>(c), '\0'};
    // strtol gives 0 for text that is no number, the same as for the digit '0', so isxdigit
    // decides first and other bytes expect -1.
    const int expected = isxdigit(c) ? static_cast<int>(strtol(text, nullptr, 16)) : -1;
    EXPECT_EQ(expected, HexDigitValue(static_cast<char>(c))) << c;
    // For 'a' the general function gives 10 and the upper-case one -1; for 'A' both give 10.
    EXPECT_EQ(islower(c) ? -1 : expected, UpperHexDigitValue(static_cast<char>(c))) << c;
  }
}

// "0aFF" decodes when either case is accepted and is refused when only upper case is. An odd digit
// count or a character such as 'G' is refused too, while empty text succeeds with no bytes.
TEST(Hex, DecodesPairsOfTheAcceptedCaseAndEncodesUpperCase) {
  const struct {
    const char* text;
    HexCase accepted;
    std::optional<std::string> bytes;  // nullopt: refused
  } cases[] = {
      {"", HexCase::kEither, std::string()},
      {"0aFF", HexCase::kEither, std::string("\x0a\xff")},
      {"0AFF", HexCase::kUpperOnly, std::string("\x0a\xff")},
      {"0aFF", HexCase::kUpperOnly, std::nullopt},
      {"0AF", HexCase::kEither, std::nullopt},
      {"0G", HexCase::kEither, std::nullopt},
  };
  for (const auto& c : cases) {
    // Filled beforehand so that a decoder which appended, or left the string alone for empty text,
    // would fail the comparison.
    std::string bytes = "left over";
    const bool decoded = DecodeHex(c.text, &bytes, c.accepted);
    EXPECT_EQ(c.bytes.has_value(), decoded) << c.text;
    // After a refusal the output is not compared, so its contents are left open.
    if (c.bytes && decoded) {
      EXPECT_EQ(*c.bytes, bytes) << c.text;
    }
  }
  // The length 6 is needed because the first byte is zero: built from the pointer alone, the
  // string would be empty. The bytes 00 and 05 also show that leading zeros are kept.
  EXPECT_EQ("00057F80ABFF", EncodeHex(std::string("\x00\x05\x7f\x80\xab\xff", 6)));
}

}  // namespace
}  // namespace rsu::protocol
