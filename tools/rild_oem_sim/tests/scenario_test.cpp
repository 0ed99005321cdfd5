// The scenario parser: good files give the values and rules they say; bad ones are refused with
// the line and the reason.
#include "scenario.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "protocol/operations.h"

namespace rsu::sim {
namespace {

using Reply = Rule::Reply;

// Feeds scenario text to ParseScenario and files to LoadScenarioFile, then compares the values and
// the per-type rules that come out. A good case describes only how its text differs from a default
// Scenario, so anything it does not mention is checked to have stayed at its default. A bad case
// checks the start of the error message and that the caller's Scenario was left alone. Rules are
// kept by request type number, and RuleFor is the lookup that gives null where there is none to
// apply. The helper here builds the expected rules, with the text left empty for replies that
// carry none.
Rule MakeRule(int delay_ms, Reply reply, std::string text = "") {
  Rule rule;
  rule.delay_ms = delay_ms;
  rule.reply = reply;
  rule.text = std::move(text);
  return rule;
}

// One text that must parse. The expect function edits a fresh default Scenario into the wanted
// result, so an empty function means that the text changes nothing.
struct GoodCase {
  const char* name;
  std::string text;
  // Changes to the default scenario that the text should make.
  std::function<void(Scenario*)> expect;
};

TEST(SimScenarioParse, GoodFiles) {
  const std::vector<GoodCase> cases = {
      {"empty file", "", [](Scenario*) {}},
      {"comments and blank lines", "# a comment\n\n   \t\n  # indented comment\n",
       [](Scenario*) {}},
      {"values in either case",
       "shared_key 00ff10\napi_version 0200\nsim_slots AbCd\nmodem_status 01\n"
       "modem_config 0A\nsimlock_version 00000100\nsimlock_settings 0102\n",
       [](Scenario* s) {
         // The length is given because the bytes include a zero, at which a plain literal would
         // end: without the 3, this key would be empty. The values below without zero bytes do not
         // need it.
         s->values.shared_key = std::string("\x00\xFF\x10", 3);
         s->values.api_version = std::string("\x02\x00", 2);
         s->values.sim_slots = "\xAB\xCD";
         s->values.modem_status = "\x01";
         s->values.modem_config = "\x0A";
         s->values.simlock_version = std::string("\x00\x00\x01\x00", 4);
         s->values.simlock_settings = "\x01\x02";
       }},
      {"a key alone empties its value", "api_version\nshared_key   \n",
       [](Scenario* s) {
         // A key with no value is not an error and does not keep the default; it sets the value to
         // empty.
         s->values.api_version.clear();
         s->values.shared_key.clear();
       }},
      {"blanks and CRLF", "\tapi_version\t 0A0B \r\non   5   close\r\n",
       [](Scenario* s) {
         s->values.api_version = "\x0A\x0B";
         s->rules[5] = MakeRule(0, Reply::kClose);
       }},
      {"every reply by name",
       "on shared-key modem\non update-settings error 3000\non simlock-version error 3001\n"
       "on reset close\non modem-status silence\non modem-config text OK\n"
       "on api-version error -7\non sim-slots text (null)\n",
       [](Scenario* s) {
         // Naming the modem's own reply still creates a rule, with no delay, which is not the same
         // as having no rule for the type.
         s->rules[1] = MakeRule(0, Reply::kModem);
         s->rules[2] = MakeRule(0, Reply::kError, "3000");
         s->rules[3] = MakeRule(0, Reply::kError, "3001");
         s->rules[4] = MakeRule(0, Reply::kClose);
         s->rules[5] = MakeRule(0, Reply::kSilence);
         s->rules[6] = MakeRule(0, Reply::kText, "OK");
         s->rules[7] = MakeRule(0, Reply::kError, "-7");
         s->rules[8] = MakeRule(0, Reply::kText, "(null)");
       }},
      {"reset and raw bytes", "on modem-status reset\non 7 delay 5 raw FFffFFff\n",
       [](Scenario* s) {
         s->rules[5] = MakeRule(0, Reply::kReset);
         // The reply is held as decoded bytes, not as hex digits, and the digits may mix cases.
         s->rules[7] = MakeRule(5, Reply::kRaw, "\xFF\xFF\xFF\xFF");
       }},
      {"types by number", "on 1 error 42\non 8 close\n",
       [](Scenario* s) {
         s->rules[1] = MakeRule(0, Reply::kError, "42");
         s->rules[8] = MakeRule(0, Reply::kClose);
       }},
      {"delays alone and with a reply",
       "on 7 delay 250\non 6 delay 0 error 3000\non 5 delay 600000 silence\n",
       [](Scenario* s) {
         // A delay with no reply after it falls back to the modem's own answer. The 600000 below
         // is the longest delay accepted; the bad cases refuse 600001.
         s->rules[7] = MakeRule(250, Reply::kModem);
         s->rules[6] = MakeRule(0, Reply::kError, "3000");
         s->rules[5] = MakeRule(600000, Reply::kSilence);
       }},
      {"text keeps inner blanks and # but not trailing ones",
       "on 7 text   ERROR: 3000  # not a comment   \n",
       [](Scenario* s) {
         // Blanks between the word text and the reply are skipped and those at the line's end are
         // cut, but a # inside the text does not start a comment.
         s->rules[7] = MakeRule(0, Reply::kText, "ERROR: 3000  # not a comment");
       }},
      {"text alone is the empty reply", "on 7 text\n",
       [](Scenario* s) { s->rules[7] = MakeRule(0, Reply::kText, ""); }},
      {"no newline at the end", "on 3 close",
       [](Scenario* s) { s->rules[3] = MakeRule(0, Reply::kClose); }},
  };
  for (const GoodCase& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario expected;
    c.expect(&expected);
    Scenario parsed;
    // The target starts with a rule that no case expects unless it sets type 2 itself, so a parser
    // that merged into the old contents instead of replacing them would fail here.
    parsed.rules[2] = MakeRule(1, Reply::kClose);  // must not survive the parse
    std::string error;
    ASSERT_TRUE(ParseScenario(c.text, &parsed, &error)) << error;
    EXPECT_EQ(expected.values, parsed.values);
    // Starts at 0, which is not a request type, to show that a parse leaves that slot empty too.
    for (int type = 0; type <= protocol::kLastRequestType; ++type) {
      SCOPED_TRACE(type);
      // Has to be an ASSERT: if only one side had a rule, the comparison below would dereference
      // an empty optional.
      ASSERT_EQ(expected.rules[type].has_value(), parsed.rules[type].has_value());
      if (expected.rules[type]) {
        EXPECT_EQ(*expected.rules[type], *parsed.rules[type]);
      }
    }
  }
}

TEST(SimScenarioParse, BadFiles) {
  struct BadCase {
    const char* name;
    std::string text;
    std::string error;
  };
  // Line numbers count from 1 and include blank and comment lines. The long key is one byte over
  // the limit: 2 * 4096 + 2 digits make 4097 bytes. The zero byte case passes the length 14
  // because the literal would otherwise end after the A. The rule given twice uses 7 and then
  // api-version, which are the same type.
  const std::vector<BadCase> cases = {
      {"unknown key", "# fine\nsharedkey 00\n", "line 2: unknown key 'sharedkey'"},
      {"odd digits", "api_version 012\n", "line 1: api_version: odd number of hex digits"},
      {"not hex", "sim_slots 0G\n", "line 1: sim_slots: not a hex digit: 'G'"},
      {"0x prefix", "sim_slots 0x01\n", "line 1: sim_slots: not a hex digit: 'x'"},
      {"value too long", "shared_key " + std::string(2 * kMaxValueBytes + 2, 'A') + "\n",
       "line 1: shared_key: longer than 4096 bytes"},
      {"two words", "api_version 01 02\n", "line 1: api_version takes one hex value"},
      {"key twice", "api_version 01\n\napi_version 02\n",
       "line 3: api_version already set on line 1"},
      {"on alone", "on\n", "line 1: 'on' needs a request type"},
      {"unknown type name", "on api_version close\n", "line 1: unknown request type 'api_version'"},
      {"type 0", "on 0 close\n", "line 1: unknown request type '0'"},
      {"type 9", "on 9 close\n", "line 1: unknown request type '9'"},
      {"rule twice", "on 7 close\non api-version error 3000\n",
       "line 2: a rule for api-version already given on line 1"},
      {"type alone", "on reset\n", "line 1: 'on reset' needs a delay or a reply"},
      {"delay without ms", "on 7 delay\n", "line 1: delay needs milliseconds from 0 to 600000"},
      {"negative delay", "on 7 delay -1\n", "line 1: delay needs milliseconds"},
      {"delay too long", "on 7 delay 600001\n", "line 1: delay needs milliseconds"},
      {"delay not a number", "on 7 delay soon\n", "line 1: delay needs milliseconds"},
      {"delay with unit", "on 7 delay 5ms\n", "line 1: delay needs milliseconds"},
      {"delay twice", "on 7 delay 1 delay 2\n", "line 1: delay given twice"},
      {"delay after the reply", "on 7 close delay 5\n",
       "line 1: unexpected 'delay' after the reply"},
      {"error without code", "on 7 error\n", "line 1: error needs a decimal code"},
      {"error code not a number", "on 7 error abc\n", "line 1: error needs a decimal code"},
      {"error code too big", "on 7 error 99999999999\n", "line 1: error needs a decimal code"},
      {"error with more", "on 7 error 3000 now\n", "line 1: unexpected 'now' after the reply"},
      {"close with more", "on 7 close now\n", "line 1: unexpected 'now' after the reply"},
      {"unknown reply", "on 7 explode\n", "line 1: unknown reply 'explode'"},
      {"raw without bytes", "on 7 raw\n",
       "line 1: raw needs the reply's bytes as hex digits, an even number of them"},
      {"raw odd digits", "on 7 raw 012\n",
       "line 1: raw needs the reply's bytes as hex digits, an even number of them"},
      {"zero byte", std::string("on 7 text A\0B\n", 14), "line 1: zero byte in the line"},
      {"text too long", "on 7 text " + std::string(kMaxTextChars + 1, 'x') + "\n",
       "line 1: text longer than 8192 characters"},
      {"error on a later line after CRLF", "api_version 01\r\n\r\nbogus\r\n",
       "line 3: unknown key 'bogus'"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario untouched;
    // A marker that no parse could be expected to produce, so that a half-applied file would be
    // noticed.
    untouched.values.api_version = "keep";
    std::string error;
    EXPECT_FALSE(ParseScenario(c.text, &untouched, &error));
    // Only the start has to match, so a case may give a shortened message, as most of the delay
    // cases do.
    EXPECT_EQ(0u, error.find(c.error)) << error;
    EXPECT_EQ("keep", untouched.values.api_version);  // a refused file changes nothing
  }
}

TEST(SimScenarioFile, TheExampleFileParses) {
  Scenario scenario;
  std::string error;
  // The directory is a string literal supplied as a macro, joined with the file name at compile
  // time.
  ASSERT_TRUE(LoadScenarioFile(RSU_SIM_EXAMPLES_DIR "/example.scenario", &scenario, &error))
      << error;
  EXPECT_EQ(std::string("\x02\x00", 2), scenario.values.api_version);
  EXPECT_EQ(16u, scenario.values.shared_key.size());
  // Stops the test here if the rule is missing, since the next line dereferences the pointer.
  ASSERT_NE(nullptr, scenario.RuleFor(5));
  EXPECT_EQ(MakeRule(0, Reply::kError, "3000"), *scenario.RuleFor(5));
  ASSERT_NE(nullptr, scenario.RuleFor(6));
  EXPECT_EQ(250, scenario.RuleFor(6)->delay_ms);
  // The silence is left commented out, so the example never hangs a client.
  EXPECT_EQ(nullptr, scenario.RuleFor(4));
}

TEST(SimScenarioFile, UnreadableFilesAndBadContentNameThePath) {
  Scenario scenario;
  std::string error;
  EXPECT_FALSE(LoadScenarioFile("/nonexistent/x.scenario", &scenario, &error));
  EXPECT_EQ("/nonexistent/x.scenario: cannot read: No such file or directory", error);
  // A directory can be opened for reading, and the error then comes from the read itself, so this
  // covers a different failure from the missing file above.
  EXPECT_FALSE(LoadScenarioFile("/", &scenario, &error));
  EXPECT_EQ("/: cannot read: Is a directory", error);

  // A writable array, because mkstemp puts the name it chose in place of the six X characters.
  char path[] = "/tmp/rild_oem_sim_test_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Nine characters and no newline, so the faulty line is also the last one and unterminated.
  ASSERT_EQ(9, write(fd, "on 7 oops", 9));
  close(fd);
  EXPECT_FALSE(LoadScenarioFile(path, &scenario, &error));
  // Anything from the first " (" on is cut off before comparing. If there is none, find gives npos
  // and substr keeps the whole message.
  EXPECT_EQ(std::string(path) + ": line 1: unknown reply 'oops'",
            error.substr(0, error.find(" (")));
  unlink(path);
}

TEST(SimScenario, RuleForIgnoresTypesOutOfRange) {
  Scenario scenario;
  // Filled by hand so that the null below proves a range check and not just an empty slot.
  scenario.rules[0] = MakeRule(0, Reply::kClose);  // never reached by a parse
  EXPECT_EQ(nullptr, scenario.RuleFor(0));
  EXPECT_EQ(nullptr, scenario.RuleFor(-1));
  EXPECT_EQ(nullptr, scenario.RuleFor(9));
  // Type 7 is in range but has no rule, which gives null as well.
  EXPECT_EQ(nullptr, scenario.RuleFor(7));
}

}  // namespace
}  // namespace rsu::sim
