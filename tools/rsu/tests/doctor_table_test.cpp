// rsu doctor against the table of connect failures: its own connect's verdict is the table's on
// what the socket check saw, and every check that names a gate says that gate's mend.
#include "doctor_fixture.h"
#include "protocol/connect_failures.h"

namespace rsu::doctor {
namespace {

using namespace rsu::doctor::test_support;  // NOLINT(google-build-using-namespace): the fixture
using rsu::protocol::ConnectFailure;
using rsu::protocol::ConnectFailureMend;
using rsu::protocol::ConnectSeen;

// The table's verdict on the shell's connect, from the report's own data.
std::optional<ConnectFailure> TableGate(const Report& report) {
  const Check socket = Find(report, "socket");
  const Check connect = Find(report, "shell_connect");
  ConnectSeen seen;
  const std::string error = connect.data["errno"].asString();
  seen.error = error == "ENOENT"         ? ENOENT
               : error == "ECONNREFUSED" ? ECONNREFUSED
               : error == "EACCES"       ? EACCES
                                         : -1;
  const std::string type = socket.data["type"].asString();
  seen.path = type == "socket" ? ConnectSeen::Path::kSocket
              : type.empty()   ? ConnectSeen::Path::kUnseen
                               : ConnectSeen::Path::kOther;
  struct stat st {};
  if (lstat(kSocket, &st) == 0) seen.may_write = DacWrite(st, getuid(), getgid(), {}).may_write;
  return JudgeConnect(seen).Gate();
}

void ExpectTheTablesMends(const Report& report) {
  for (const Check& check : report.checks) {
    if (!check.failure) continue;
    SCOPED_TRACE(check.name + ": " + check.detail + " / mend: " + check.mend);
    const char* mend = ConnectFailureMend(*check.failure);
    switch (*check.failure) {
      case ConnectFailure::kNoSocket:
        if (check.mend != rsu::protocol::kSocketReplacedMend) {
          EXPECT_EQ(mend, check.mend);
        }
        break;
      case ConnectFailure::kNoDaemon:
        EXPECT_EQ(mend, check.mend);
        break;
      case ConnectFailure::kDac:
        // The shell's own connect is about the shell, not about the app's way.
        if (check.name != "shell_connect") {
          EXPECT_EQ(mend, check.mend);
        }
        break;
      case ConnectFailure::kMlsConstraint:
        EXPECT_EQ(0U, check.mend.rfind(mend, 0));
        break;
      case ConnectFailure::kSelinuxRule:
        if (check.name == "selinux_connect") {
          EXPECT_EQ(mend, check.mend);
        }
        break;
    }
  }
}

TEST_F(DoctorTest, VerdictsAndMendsAreTheTables) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool for_app;
    const char* gate;  // the shell's connect, in the table's key; "" for none
  };
  const Case cases[] = {
      {"no socket", [] {}, false, "no_socket"},
      {"a regular file in its place",
       [] { ASSERT_TRUE(android::base::WriteStringToFile("x", kSocket)); }, false,
       "no_socket"},
      {"nobody listening", [] { LeaveDeadSocket(); }, false, "no_daemon"},
      {"mode 600 of another uid",
       [this] {
         StartRild();
         ASSERT_EQ(0, chown(kSocket, 1234, 1234));
         ASSERT_EQ(0, chmod(kSocket, 0600));
       },
       true, ""},
      {"SELinux refuses the shell",
       [this] {
         StartRild();
         ASSERT_EQ(0, chmod(kSocket, 0666));
         env_.refuse_connect = EACCES;
       },
       false, "selinux_rule"},
      {"the app's categories",
       [this] {
         StartRild(PeerScript::RawThenClose(""));
         PlayPolicy("s0:c512,c768", "s0");
       },
       true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rild_.reset();
    unlink(kSocket);
    env_.refuse_connect = 0;
    c.arrange();
    const Report report = c.for_app ? Run(ForContext(10123)) : Run();
    const Check connect = Find(report, "shell_connect");
    if (connect.state == State::kFailed) {
      const std::optional<ConnectFailure> gate = TableGate(report);
      EXPECT_EQ(gate ? rsu::protocol::ConnectFailureOf(*gate).key : "", FailureKey(connect))
          << connect.detail;
    }
    EXPECT_EQ(c.gate, FailureKey(connect)) << connect.detail;
    ExpectTheTablesMends(report);
  }
}

}  // namespace
}  // namespace rsu::doctor
