// rsu doctor in the test's private /dev/socket: each state of the socket and the daemon, as the
// shell and for another uid; the SELinux verdicts fed as data through the seam (a host has no
// enforcing policy); the app's context from a running process and from seapp_contexts; the
// library's LOAD alignment on hand-made ELF files; the command line and its exit codes.
#include <errno.h>
#include <string.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "doctor_fixture.h"
#include "protocol/causes.h"

namespace rsu::doctor {
namespace {

using namespace rsu::doctor::test_support;  // NOLINT(google-build-using-namespace): the fixture
using rsu::test::PeerScript;
// The states of the socket and the daemon, as the shell (root) sees them.
TEST_F(DoctorTest, SocketAndDaemonStatesAsTheShell) {
  struct Case {  // NOLINT(clang-analyzer-optin.performance.Padding): a test's table
    const char* name;
    std::function<void(DoctorTest*)> arrange;
    State socket;
    const char* socket_failure;
    State connect;
    const char* connect_failure;
    State api_version;
    int exit_code;
  };
  const Case cases[] = {
      {"no socket", [](DoctorTest*) {}, State::kFailed, "no_socket", State::kFailed, "no_socket",
       State::kNotRun, 1},
      {"a regular file in its place",
       [](DoctorTest*) { ASSERT_TRUE(android::base::WriteStringToFile("x", kSocket)); },
       State::kFailed, "no_socket", State::kFailed, "no_socket", State::kNotRun, 1},
      {"nobody listening", [](DoctorTest*) { LeaveDeadSocket(); }, State::kOk, "", State::kFailed,
       "no_daemon", State::kNotRun, 1},
      {"a daemon that answers", [](DoctorTest* t) { t->StartRild(); }, State::kOk, "", State::kOk,
       "", State::kOk, 0},
      {"a daemon that closes", [](DoctorTest* t) { t->StartRild(PeerScript::RawThenClose("")); },
       State::kOk, "", State::kOk, "", State::kFailed, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rild_.reset();
    unlink(kSocket);
    c.arrange(this);
    const Report report = Run();
    EXPECT_EQ(c.socket, Find(report, "socket").state);
    EXPECT_EQ(c.socket_failure, FailureKey(Find(report, "socket")));
    EXPECT_EQ(c.connect, Find(report, "shell_connect").state);
    EXPECT_EQ(c.connect_failure, FailureKey(Find(report, "shell_connect")));
    for (const char* op : {"api_version", "modem_status", "sim_slots"}) {
      EXPECT_EQ(c.api_version, Find(report, op).state) << op << ": " << Find(report, op).detail;
    }
    EXPECT_EQ(c.exit_code, report.ExitCode());
    // SELinux is disabled here: its checks say so, never pass.
    EXPECT_EQ(State::kNotRun, Find(report, "selinux_write").state);
    EXPECT_EQ(State::kNotRun, Find(report, "selinux_connect").state);
    EXPECT_EQ("not run: SELinux disabled here", Find(report, "selinux_write").detail);
    if (c.socket == State::kOk) {
      EXPECT_EQ("no label (SELinux disabled here)", Find(report, "socket_label").detail);
      EXPECT_EQ(State::kNotRun, Find(report, "socket_label").state);
    }
  }
}

// Linux refuses a connect to a file that is not a socket with ECONNREFUSED, the same errno a dead
// socket gives. So errno cannot separate no_socket from no_daemon here; the file's type has to.
TEST_F(DoctorTest, RegularFileIsNamedAndItsConnectIsNoSocket) {
  ASSERT_TRUE(android::base::WriteStringToFile("x", kSocket));
  const Report report = Run();
  EXPECT_EQ("/dev/socket/rild-oem is a regular file, not a socket", Find(report, "socket").detail);
  EXPECT_EQ("ECONNREFUSED", Find(report, "shell_connect").data["errno"].asString());
}

// The reply "0102" reaches the report three ways: as the result 2, as the raw hex text, and as the
// cause that the library kept for the call.
TEST_F(DoctorTest, AnsweringDaemonsRepliesAndCauses) {
  StartRild(PeerScript::Reply("0102"));
  const Report report = Run();
  const Check api = Find(report, "api_version");
  EXPECT_EQ(2, api.data["result"].asInt());
  EXPECT_EQ("0102", api.data["reply"].asString());
  EXPECT_EQ("RSU_CAUSE_DATA", api.data["cause"].asString());
  const std::string text = FormatText(report);
  // The expected ending is 17 characters with its two newlines, so this compares the very end of
  // the text and proves that nothing follows the summary.
  EXPECT_EQ("\nNo issues found\n", text.substr(text.size() - 17)) << text;
}

// The modem's ERROR, in each of its forms, is a warning: the daemon answered, so the way to it
// works; a reply of data or of text is a pass.
TEST_F(DoctorTest, TheModemsErrorIsAWarningAndAReplyAPass) {
  const std::string answered = "; the daemon answered, the modem reported an error";
  const struct {
    const char* body;
    const char* cause;
    State state;
  } cases[] = {
      {"0102", "RSU_CAUSE_DATA", State::kOk},
      {"OK", "RSU_CAUSE_TEXT_REPLY", State::kOk},
      {"ERROR:3001", "RSU_CAUSE_MODEM_ERROR_3001", State::kWarning},
      {"ERROR:3000", "RSU_CAUSE_MODEM_ERROR_3000", State::kWarning},
      {"ERROR:42", "RSU_CAUSE_MODEM_ERROR_CODE", State::kWarning},
      {"ERROR", "RSU_CAUSE_MODEM_ERROR_NO_CODE", State::kWarning},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    rild_.reset();  // the last one's socket goes before the next one's is made
    StartRild(PeerScript::Reply(c.body));
    const Check api = Find(Run(), "api_version");
    EXPECT_EQ(c.cause, api.data["cause"].asString());
    EXPECT_EQ(c.state, api.state) << api.detail;
    // Only a failed result says how the daemon answered (ERROR:3001 gives 1, as a byte would).
    const bool failed = api.data["result"].asInt() < 0;
    EXPECT_EQ(failed, api.detail.size() > answered.size() &&
                          api.detail.compare(api.detail.size() - answered.size(), answered.size(),
                                             answered) == 0)
        << api.detail;
  }
}

// A library whose every call ends in the cause set here, for the library rows' verdict on each
// kind apart from what a daemon can be made to do.
rsu_cause g_fake_cause;
int FakeCall(int /*code*/, unsigned char* /*buff*/, int /*buffer_len*/) {
  return g_fake_cause.result;
}
int FakeLastCause(rsu_cause* out, size_t size) {
  memcpy(out, &g_fake_cause, std::min(size, sizeof(g_fake_cause)));
  return 0;
}

TEST_F(DoctorTest, TheLibraryRowsVerdictOnEachKindOfCause) {
  using rsu::protocol::ConnectFailure;
  static const Library fake = {FakeCall,      FakeCall,       FakeCall,
                               FakeLastCause, rsu_cause_name, rsu_cause_description};
  StartRild();
  env_.library = &fake;
  const struct {
    int kind;
    int result;
    int sys_errno;
    State state;
    std::optional<ConnectFailure> failure;
  } cases[] = {
      {RSU_CAUSE_DATA, 2, 0, State::kOk, std::nullopt},
      {RSU_CAUSE_TEXT_REPLY, 2, 0, State::kOk, std::nullopt},
      {RSU_CAUSE_MODEM_ERROR_3001, MODEM_STATUS_MODEM_ERROR_3001, 0, State::kWarning, std::nullopt},
      {RSU_CAUSE_MODEM_ERROR_3000, MODEM_STATUS_MODEM_ERROR_3000, 0, State::kWarning, std::nullopt},
      {RSU_CAUSE_MODEM_ERROR_CODE, MODEM_STATUS_MODEM_ERROR, 0, State::kWarning, std::nullopt},
      {RSU_CAUSE_MODEM_ERROR_NO_CODE, MODEM_STATUS_MODEM_ERROR, 0, State::kWarning, std::nullopt},
      {RSU_CAUSE_CONNECT_FAILED, MODEM_STATUS_FAILED, ENOENT, State::kFailed,
       ConnectFailure::kNoSocket},
      {RSU_CAUSE_CONNECT_FAILED, MODEM_STATUS_FAILED, ECONNREFUSED, State::kFailed,
       ConnectFailure::kNoDaemon},
      {RSU_CAUSE_LOCK_BUSY, MODEM_STATUS_FAILED, 0, State::kFailed, std::nullopt},
      {RSU_CAUSE_NO_REPLY, MODEM_STATUS_FAILED, ENOENT, State::kFailed, std::nullopt},
      {RSU_CAUSE_BUFFER_TOO_SMALL, MODEM_STATUS_BUFFER_ERROR, 0, State::kFailed, std::nullopt},
  };
  for (const auto& c : cases) {
    g_fake_cause = rsu_cause{};
    g_fake_cause.kind = c.kind;
    g_fake_cause.result = c.result;
    g_fake_cause.sys_errno = c.sys_errno;
    const Check api = Find(Run(), "api_version");
    SCOPED_TRACE(api.detail);
    EXPECT_EQ(rsu::protocol::kCauseKinds[c.kind].name, api.data["cause"].asString());
    EXPECT_EQ(c.state, api.state);
    EXPECT_EQ(c.failure, api.failure);
  }
}

TEST_F(DoctorTest, ClosingDaemonsOperationsFailWithTheirCause) {
  StartRild(PeerScript::RawThenClose(""));
  const Report report = Run();
  const Check api = Find(report, "api_version");
  EXPECT_EQ(MODEM_STATUS_FAILED, api.data["result"].asInt());
  EXPECT_EQ("RSU_CAUSE_NO_REPLY", api.data["cause"].asString());
  // The connect itself succeeds, so the problems are the three operations alone, each counted
  // once.
  EXPECT_EQ(3U, report.Problems());
  EXPECT_NE(std::string::npos, FormatText(report).find("\n3 checks found a problem\n"));
}

// A socket of mode 600 owned by another uid: root passes DAC, another uid does not, and that
// uid's own connect is refused with EACCES, told as DAC.
TEST_F(DoctorTest, Mode600OwnedByAnotherUid) {
  StartRild();
  // Giving the file to another uid needs root, as do the changes of identity in the child below.
  ASSERT_EQ(0, chown(kSocket, 1234, 1234));
  ASSERT_EQ(0, chmod(kSocket, 0600));

  // The uid decides first: root passes with mode 0600 although it is not the owner, so the bits
  // are not what let it in.
  const Report as_root = Run();
  EXPECT_EQ(State::kOk, Find(as_root, "dac_write").state);
  EXPECT_EQ("root", Find(as_root, "dac_write").data["decided_by"].asString());
  EXPECT_EQ("owner 1234, group 1234, mode 0600", Find(as_root, "socket_rights").detail);

  // Uid 10123 is neither the owner 1234 nor in group 1234, so the last digit of 0600 decides, and
  // it is 0.
  const Report for_app = Run(ForContext(10123));
  const Check dac = Find(for_app, "dac_write");
  EXPECT_EQ(State::kFailed, dac.state);
  EXPECT_EQ("dac", FailureKey(dac));
  EXPECT_EQ("other", dac.data["decided_by"].asString());
  EXPECT_NE(std::string::npos, dac.mend.find("0666"));
  EXPECT_EQ(1, for_app.ExitCode());

  // The owner itself may.
  EXPECT_EQ(State::kOk, Find(Run(ForContext(1234)), "dac_write").state);

  // As uid 10123 in a child: the connect is refused by DAC.
  int pipe_fds[2];
  ASSERT_EQ(0, pipe2(pipe_fds, O_CLOEXEC));
  // The child has a copy of env_ and only the forking thread. The daemon's own threads stay in the
  // parent and go on listening there.
  const pid_t child = fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    close(pipe_fds[0]);
    // The order matters: groups, then gid, then uid. Once the uid is no longer 0 the process may
    // not change the other two, and root's groups would remain and could grant access.
    if (setgroups(0, nullptr) != 0 || setresgid(10123, 10123, 10123) != 0 ||
        setresuid(10123, 10123, 10123) != 0) {
      (void)android::base::WriteStringToFd("could not become uid 10123", pipe_fds[1]);
      // Leaves without unwinding: a return from here would run the fixture's TearDown and
      // destructors in the child and delete the socket and the files the parent still uses.
      _exit(0);
    }
    // The empty request means the calling process, so this connect is a real one made by uid 10123
    // and refused by the kernel.
    const Report report = RunChecks({}, env_);
    const Check connect = Find(report, "shell_connect");
    // State, failure key and errno go in one line, so the parent can compare all three at once; a
    // failed change of identity shows up as its own text instead.
    const std::string line = std::string(StateKey(connect.state)) + " " + FailureKey(connect) +
                             " " + connect.data["errno"].asString();
    (void)android::base::WriteStringToFd(line, pipe_fds[1]);
    _exit(0);
  }
  // The parent's copy of the write end has to be closed before reading, or the read would wait for
  // an end of file that never comes.
  close(pipe_fds[1]);
  std::string seen;
  ASSERT_TRUE(android::base::ReadFdToString(pipe_fds[0], &seen));
  close(pipe_fds[0]);
  // The child says what it saw on the pipe, not by its exit status: valgrind makes that its own
  // (the parent's threads' memory is lost in a child that has only one).
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_EQ("failed dac EACCES", seen);
}

// The policy's verdicts, fed as data: allowed, no rule, and the MLS constraint (allowed only when
// the app's level is the target's).
TEST_F(DoctorTest, SelinuxVerdictsThroughTheSeam) {
  struct Case {
    const char* name;
    const char* app_level;
    // A level here means that both accesses are allowed to the app's type at that level and at no
    // other.
    const char* allowed_level;  // "" for no rule at all
    State state;
    const char* failure;
  };
  const Case cases[] = {
      {"allowed", "s0", "s0", State::kOk, ""},
      {"no rule", "s0", "", State::kFailed, "selinux_rule"},
      {"no rule at the app's categories either", "s0:c512,c768", "", State::kFailed,
       "selinux_rule"},
      {"MLS constraint", "s0:c512,c768", "s0", State::kFailed, "mls_constraint"},
      {"allowed with categories (trusted socket and daemon)", "s0:c512,c768", "s0:c512,c768",
       State::kOk, ""},
  };
  // One daemon serves all the rows, because only the policy table changes between them.
  StartRild();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // PlayPolicy only adds, so without this the s0 rules of the first row would still allow the
    // access in the second, which expects no rule.
    selinux_.allowed.clear();
    PlayPolicy(c.app_level, c.allowed_level);
    const Report report = Run(ForContext(10123));
    for (const char* name : {"selinux_write", "selinux_connect"}) {
      const Check check = Find(report, name);
      EXPECT_EQ(c.state, check.state) << name << ": " << check.detail;
      EXPECT_EQ(c.failure, FailureKey(check)) << name;
      // The report names the app's context as it was given, even where the decision was asked a
      // second time at another level.
      EXPECT_EQ(app_, check.data["source"].asString());
    }
    // Categories in the app's level are worth a warning whatever the verdict.
    EXPECT_EQ(std::string(c.app_level) == "s0" ? State::kOk : State::kWarning,
              Find(report, "context").state);
    EXPECT_EQ("u:object_r:rild_oem_socket:s0", Find(report, "selinux_write").data["target"].asString());
    // The two checks have different targets: the label of the socket's file above, the daemon's
    // own context here, which the kernel reports for the socket's peer.
    EXPECT_EQ("u:r:rild:s0", Find(report, "selinux_connect").data["target"].asString());
    EXPECT_EQ("the socket's peer", Find(report, "selinux_connect").data["target_source"].asString());
  }
}

TEST_F(DoctorTest, MlsIsToldApartByAskingAgainAtTheTargetsLevel) {
  // The app is at s0:c512,c768 and the rule exists for s0 only. The first question is denied; the
  // second, with the level replaced by the s0 of the target, is allowed, so the categories are the
  // reason. Had the second been denied too, it would be a missing rule.
  PlayPolicy("s0:c512,c768", "s0");
  const Decision decision = DecideWithCause(selinux_, app_, "u:r:rild:s0", "unix_stream_socket",
                                            "connectto");
  EXPECT_EQ(Verdict::kDeny, decision.verdict);
  EXPECT_EQ(Denial::kMlsConstraint, decision.denial);
  EXPECT_EQ((std::vector<std::string>{
                "u:r:rsu_app:s0:c512,c768 u:r:rild:s0 unix_stream_socket connectto",
                "u:r:rsu_app:s0 u:r:rild:s0 unix_stream_socket connectto"}),
            selinux_.asked);
}

TEST_F(DoctorTest, PolicyChecksThatCannotRunSaySo) {
  StartRild();
  PlayPolicy("s0", "s0");
  ASSERT_EQ(0, chmod(kSocket, 0666));  // DAC lets it in: the policy's checks are all that is left
  selinux_.can_decide = false;
  Report report = Run(ForContext(10123));
  EXPECT_EQ(State::kCannotSee, Find(report, "selinux_write").state);
  EXPECT_EQ("cannot see from here: the policy cannot be asked: libselinux cannot be loaded (test)",
            Find(report, "selinux_write").detail);
  EXPECT_EQ(3, report.ExitCode());  // nothing failed, but a check that matters could not see
  EXPECT_NE(std::string::npos,
            FormatText(report).find("\nNo problem found, but 2 checks could not see from here\n"))
      << FormatText(report);

  selinux_.can_decide = true;
  selinux_.peer.reset();  // and the listener (this process) has no context in the table
  report = Run(ForContext(10123));
  EXPECT_EQ(State::kCannotSee, Find(report, "selinux_connect").state);
  EXPECT_EQ("cannot see from here: the daemon's context is not known",
            Find(report, "selinux_connect").detail);
  EXPECT_FALSE(Find(report, "selinux_connect").instead.empty());
  EXPECT_EQ(State::kOk, Find(report, "selinux_write").state);
}

TEST_F(DoctorTest, SocketLabelsTheAppMayNeverWrite) {
  StartRild();
  // The first two labels fail and the third passes with the same app and the same rules, so the
  // label alone makes the difference.
  const std::pair<const char*, State> labels[] = {
      {"u:object_r:socket_device:s0", State::kFailed},
      {"u:object_r:rild_socket:s0", State::kFailed},
      {"u:object_r:rild_oem_socket:s0", State::kOk},
  };
  for (const auto& [label, state] : labels) {
    SCOPED_TRACE(label);
    PlayPolicy("s0", "s0");
    // Must follow PlayPolicy, which writes its own label for the same path.
    selinux_.labels[kSocket] = label;
    const Check check = Find(Run(ForContext(10123)), "socket_label");
    EXPECT_EQ(state, check.state) << check.detail;
    EXPECT_EQ(state == State::kFailed ? "selinux_rule" : "", FailureKey(check));
  }
}

// EACCES (or EPERM) where DAC lets the shell in: SELinux refused it. On a full-Treble device that
// is by design (the shell is a core-platform domain), a warning; elsewhere a failure.
TEST_F(DoctorTest, ShellRefusedBySelinux) {
  StartRild();
  ASSERT_EQ(0, chmod(kSocket, 0666));
  struct Case {
    const char* treble;
    State state;
    const char* failure;
  };
  const Case cases[] = {
      {"true", State::kWarning, ""},
      {"", State::kFailed, "selinux_rule"},
      {"false", State::kFailed, "selinux_rule"},
  };
  for (const auto& [error, name] : {std::pair{EACCES, "EACCES"}, std::pair{EPERM, "EPERM"}}) {
    env_.refuse_connect = error;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + " " + c.treble);
      properties_["ro.treble.enabled"] = c.treble;
      const Report report = Run();
      const Check connect = Find(report, "shell_connect");
      EXPECT_EQ(c.state, connect.state) << connect.detail;
      EXPECT_EQ(c.failure, FailureKey(connect));
      EXPECT_EQ(name, connect.data["errno"].asString());
      EXPECT_EQ(State::kNotRun, Find(report, "api_version").state);
      EXPECT_EQ(c.state == State::kWarning ? 0 : 1, report.ExitCode());
    }
  }
}

// The app's context: from its running process, else its seapp_contexts entry (the later file
// winning), with the level its levelFrom gives the uid that packages.list names.
TEST_F(DoctorTest, AppContextFromItsProcessOrItsSeappEntry) {
  StartRild();
  PlayPolicy("s0", "s0");
  // Both files name the same package and differ in seinfo and domain, so the domain in the result
  // shows which entry was chosen. The neverallow line is an assertion, not an entry, and must be
  // passed over.
  const std::string plat = dir_.Write(
      "plat_seapp_contexts",
      "# the platform's\n"
      "neverallow user=_app seinfo=default domain=system_app\n"
      "user=_app seinfo=platform name=com.example.unlock domain=platform_app type=app_data_file "
      "levelFrom=user\n");
  const std::string vendor = dir_.Write(
      "vendor_seapp_contexts",
      "user=_app seinfo=rsu name=com.example.unlock domain=rsu_app type=app_data_file "
      "levelFrom=user\n");
  // Its seinfo in packages.list picks the vendor's entry of the two; without it, the later file's.
  dir_.Write("packages.list", "com.other 10001 0 /data/x default 3003\n"
                              "com.example.unlock 10123 0 /data/user/0/com.example.unlock "
                              "rsu:targetSdkVersion=34 3003\n");
  // The order is part of the input: between entries that both match, the later file wins.
  env_.seapp_contexts = {plat, vendor};
  Request request;
  request.kind = Subject::Kind::kApp;
  request.package = "com.example.unlock";

  Report report = Run(request);
  const Check context = Find(report, "context");
  // Uid 10123 belongs to user 0, so levelFrom=user gives c512 (512 + 0) and c768 (768 + 0). The
  // domain is the vendor entry's.
  EXPECT_EQ("u:r:rsu_app:s0:c512,c768", report.subject.context);
  EXPECT_EQ(10123U, *report.subject.uid);
  EXPECT_EQ(State::kWarning, context.state) << context.detail;
  EXPECT_EQ(vendor + ":1: user=_app seinfo=rsu name=com.example.unlock domain=rsu_app "
                     "type=app_data_file levelFrom=user",
            context.data["seapp_entry"].asString());
  // The policy allows s0 only: the categories are what denies it.
  EXPECT_EQ("mls_constraint", FailureKey(Find(report, "selinux_write")));
  EXPECT_EQ(State::kFailed, Find(report, "dac_write").state);  // mode 0755 of root's socket
  // The seinfo column reads rsu:targetSdkVersion=34, and only the part before the colon is
  // compared with the entries.
  EXPECT_EQ("rsu", context.data["seinfo"].asString());

  // Signed with the platform's key: the platform's entry, though the vendor's file is read later.
  dir_.Write("packages.list", "com.example.unlock 10123 0 /data/x platform:privapp 3003\n");
  // The column platform:privapp gives the seinfo platform, which the vendor's entry does not have.
  // Matching comes before the later-file rule, so the earlier file's entry is used.
  EXPECT_EQ("u:r:platform_app:s0:c512,c768", Run(request).subject.context);

  // Running: its process's context wins over the entry.
  const pid_t app = fork();
  ASSERT_NE(-1, app);
  if (app == 0) {
    // The first argument becomes the start of /proc/PID/cmdline, where a running app shows its
    // package name; the program behind it does not matter.
    execl("/bin/sleep", "com.example.unlock", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string cmdline;
  // Until the exec is done the child still shows this test's command line. The loop waits up to
  // 200 times 5 ms, one second; the name is compared as a prefix because the argument "30" follows
  // it after a NUL.
  for (int i = 0; i < 200 && cmdline.rfind("com.example.unlock", 0) != 0; ++i) {
    usleep(5000);
    (void)android::base::ReadFileToString("/proc/" + std::to_string(app) + "/cmdline", &cmdline);
  }
  // Can only be set now, as the table is keyed by a pid that did not exist before the fork.
  selinux_.contexts[app] = "u:r:rsu_app:s0";
  report = Run(request);
  // The child is ended and reaped right after the run, before the expectations, so it does not
  // outlive a failure among them.
  kill(app, SIGKILL);
  waitpid(app, nullptr, 0);
  EXPECT_EQ(app, report.subject.pid);
  EXPECT_EQ(0U, *report.subject.uid);  // the test's child runs as root
  EXPECT_EQ("u:r:rsu_app:s0", report.subject.context);
  EXPECT_EQ("running process " + std::to_string(app), report.subject.context_source);
  // The same policy denied this write above. The running process is at plain s0, without
  // categories, which is the level the rule allows.
  EXPECT_EQ(State::kOk, Find(report, "selinux_write").state);
}

TEST_F(DoctorTest, AppWithoutEntryOrProcess) {
  StartRild();
  Request request;
  request.kind = Subject::Kind::kApp;
  request.package = "com.example.absent";
  // No seapp_contexts file and no packages.list: nothing is known of it, which is no clean bill.
  Report report = Run(request);
  EXPECT_EQ(State::kCannotSee, Find(report, "context").state);
  EXPECT_EQ(State::kCannotSee, Find(report, "dac_write").state);
  EXPECT_NE(std::string::npos, Find(report, "dac_write").detail.find(env_.packages_list))
      << Find(report, "dac_write").detail;
  EXPECT_EQ(3, report.ExitCode());
  // Files that say nothing of it. SELinux disabled: cannot be judged here.
  env_.seapp_contexts = {dir_.Write("s", "user=_app name=com.other domain=other_app\n")};
  EXPECT_EQ(State::kNotRun, Find(Run(request), "context").state);
  // Enforcing: the platform's default app domain, which cannot reach a vendor socket.
  PlayPolicy("s0", "s0");
  const Check context = Find(Run(request), "context");
  EXPECT_EQ(State::kFailed, context.state);
  EXPECT_EQ("selinux_rule", FailureKey(context));
}

// A level may hold colons itself, so only the first three separate fields and the rest is the
// level: s0:c512,c768 stays whole. Three fields without a level are rejected.
TEST(ContextTest, Parse) {
  const std::optional<Context> c = Context::Parse("u:r:rsu_app:s0:c512,c768");
  ASSERT_TRUE(c);
  EXPECT_EQ("rsu_app", c->type);
  EXPECT_EQ("s0:c512,c768", c->level);
  EXPECT_FALSE(Context::Parse("u:r:rsu_app"));
  EXPECT_FALSE(Context::Parse("rsu_app"));
}

TEST(DacTest, OwnerThenGroupThenOther) {
  struct Case {  // NOLINT(clang-analyzer-optin.performance.Padding): a test's table
    mode_t mode;
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
    bool may;
    const char* by;
  };
  // The socket: owner 1001 (radio), group 1000 (system).
  const Case cases[] = {
      {0660, 1001, 1001, {}, true, "owner"},
      {0660, 10123, 10123, {}, false, "other"},
      {0660, 10123, 10123, {1000}, true, "group"},
      {0666, 10123, 10123, {}, true, "other"},
      {0060, 1001, 1000, {1000}, false, "owner"},  // the owner's bits alone count for the owner
      {0606, 10123, 1000, {}, false, "group"},     // likewise the group's for a member
      {0000, 0, 0, {}, true, "root"},
  };
  for (const Case& c : cases) {
    struct stat st {};
    // The type bits are set as stat would return them for a socket.
    st.st_mode = S_IFSOCK | c.mode;
    st.st_uid = 1001;
    st.st_gid = 1000;
    const DacAnswer answer = DacWrite(st, c.uid, c.gid, c.groups);
    EXPECT_EQ(c.may, answer.may_write) << std::oct << c.mode << " uid " << std::dec << c.uid;
    EXPECT_STREQ(c.by, answer.by);
  }
}

// An ELF header of either class and its program headers, with LOAD segments of these alignments.
template <typename Ehdr, typename Phdr, unsigned char kClass>
std::string ElfOfClass(uint16_t machine, const std::vector<uint64_t>& load_aligns) {
  // Zeroed, so the fields not set below, such as the entry point and the section table, are 0. The
  // result is headers only, with no segment contents behind them.
  Ehdr eh{};
  memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = kClass;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_ident[EI_VERSION] = EV_CURRENT;
  eh.e_type = ET_DYN;
  eh.e_machine = machine;
  // The program headers follow the ELF header directly, so the appends below must keep that order.
  eh.e_phoff = sizeof(eh);
  eh.e_phentsize = sizeof(Phdr);
  // One more than the LOAD segments, for the note that is written first. With an empty list the
  // file still has a program header, but no LOAD.
  eh.e_phnum = static_cast<uint16_t>(load_aligns.size() + 1);
  std::string out(reinterpret_cast<const char*>(&eh), sizeof(eh));
  Phdr note{};
  note.p_type = PT_NOTE;
  note.p_align = 4;  // not a LOAD: never counts
  out.append(reinterpret_cast<const char*>(&note), sizeof(note));
  for (uint64_t align : load_aligns) {
    Phdr ph{};
    ph.p_type = PT_LOAD;
    // The field is 32 bits wide in the 32-bit class and 64 in the other, so the cast takes its
    // type from the field.
    ph.p_align = static_cast<decltype(ph.p_align)>(align);
    out.append(reinterpret_cast<const char*>(&ph), sizeof(ph));
  }
  // The check reads a 64-bit header's length first, whatever the class.
  if (out.size() < sizeof(Elf64_Ehdr)) out.resize(sizeof(Elf64_Ehdr), '\0');
  return out;
}

std::string ElfWith(uint16_t machine, const std::vector<uint64_t>& load_aligns) {
  return ElfOfClass<Elf64_Ehdr, Elf64_Phdr, ELFCLASS64>(machine, load_aligns);
}

TEST_F(DoctorTest, PageSizeAgainstTheLibrarysAlignment) {
  struct Case {
    const char* name;
    std::string bytes;
    long page;
    State state;
  };
  // The smallest LOAD alignment counts: {65536, 4096} is judged as 4096. Below the running page
  // size it fails (4096 on 16384). On arm64 with 4 KB pages it loads but is a warning, while
  // x86-64 with the same numbers passes. The text that is no ELF is 66 characters, longer than the
  // 64 of a header, so it is turned down for its contents and not for its length.
  const Case cases[] = {
      {"arm64, 64 KB", ElfWith(EM_AARCH64, {65536, 65536}), 4096, State::kOk},
      {"arm64, 16 KB pages, 64 KB", ElfWith(EM_AARCH64, {65536}), 16384, State::kOk},
      {"arm64, one segment of 4 KB", ElfWith(EM_AARCH64, {65536, 4096}), 4096, State::kWarning},
      {"arm64 of 4 KB on 16 KB pages", ElfWith(EM_AARCH64, {4096}), 16384, State::kFailed},
      {"x86-64 of 4 KB", ElfWith(EM_X86_64, {4096}), 4096, State::kOk},
      {"32-bit Arm of 4 KB on 16 KB pages",
       ElfOfClass<Elf32_Ehdr, Elf32_Phdr, ELFCLASS32>(EM_ARM, {16384, 4096}), 16384,
       State::kFailed},
      {"32-bit Arm of 16 KB", ElfOfClass<Elf32_Ehdr, Elf32_Phdr, ELFCLASS32>(EM_ARM, {16384}),
       16384, State::kOk},
      {"no ELF", "not an ELF file at all, but long enough to be read as a header....", 4096,
       State::kNotRun},
      {"no LOAD", ElfWith(EM_AARCH64, {}), 4096, State::kNotRun},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_.library_path = dir_.Write("lib.so", c.bytes);
    env_.page_size = c.page;
    const Check check = Find(Run(), "page_size");
    EXPECT_EQ(c.state, check.state) << check.detail;
  }
  // An empty path and a page size of 0 ask for the real ones in place of the played values.
  env_.library_path = "";
  env_.page_size = 0;
  // The library this binary calls: the page size of the running system, its real alignment.
  const Check real = Find(Run(), "page_size");
  // Only the page size is compared, as the alignment depends on how this binary was linked.
  EXPECT_EQ(sysconf(_SC_PAGESIZE), real.data["page_size"].asInt64());
}

TEST_F(DoctorTest, Debuggable) {
  const std::pair<const char*, const char*> values[] = {
      {"", "unset: counts as 0"}, {"1", "1: a debuggable build"}, {"0", "0: not debuggable"}};
  for (const auto& [value, start] : values) {
    properties_["ro.debuggable"] = value;
    const Check check = Find(Run(), "debuggable");
    // Finding the text at position 0 makes this a prefix comparison: the rest of the detail may
    // change without breaking the test.
    EXPECT_EQ(0U, check.detail.rfind(start, 0)) << check.detail;
    EXPECT_EQ(value, check.data["value"].asString());
  }
}

TEST_F(DoctorTest, ChecksComeInTheirOrder) {
  // Nothing is at the socket path here, and yet all 13 names are present: a check that cannot run
  // is reported, not left out.
  const Report report = Run();
  std::vector<std::string> names;
  for (const Check& check : report.checks) names.push_back(check.name);
  // Other code may count on these positions, as the JSON test below does when it takes the context
  // from index 4.
  EXPECT_EQ((std::vector<std::string>{"socket", "socket_rights", "socket_label", "dac_write",
                                      "context", "selinux_write", "selinux_connect", "debuggable",
                                      "page_size", "shell_connect", "api_version", "modem_status",
                                      "sim_slots"}),
            names);
}

TEST_F(DoctorTest, TextMarksEveryState) {
  StartRild(PeerScript::RawThenClose(""));
  // Must come before ForContext, which copies app_ into the request.
  PlayPolicy("s0:c512,c768", "s0");
  const std::string text = FormatText(Run(ForContext(10123)));
  EXPECT_NE(std::string::npos, text.find("[✓] Socket: /dev/socket/rild-oem is a socket\n"));
  EXPECT_NE(std::string::npos, text.find("[✗] SELinux: write the socket: MLS constraint: denied: "));
  // The mend stands on its own line under its check, indented by four spaces.
  EXPECT_NE(std::string::npos, text.find("\n    mend: give the app's seapp_contexts entry levelFrom=none"));
  EXPECT_NE(std::string::npos, text.find("[✗] Socket write permission (DAC): DAC: uid 10123"));
  // The last argument 0 ties the search to the start, so this must be the very first line. It
  // names the subject that was judged, not the process that ran the checks.
  EXPECT_EQ(0U, text.rfind("rsu doctor: the way to rild-oem for u:r:rsu_app:s0:c512,c768 (uid 10123)\n", 0));
}

TEST_F(DoctorTest, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    // Only the first line of what is written to err, newline included; "" for none.
    const char* err;
  };
  // A usage error is found before any check runs and gives 64, apart from the 1 of a failed check.
  // The largest uid accepted is 4294967294, because 4294967295 is (uid_t)-1, which the system
  // calls take as "leave unchanged".
  const Case cases[] = {
      {{"--app", "a", "--context", "u:r:x:s0", "--uid", "1"}, 64,
       "rsu doctor: --app takes no --context or --uid: give one or the other\n"},
      {{"--context", "u:r:x:s0"}, 64, "rsu doctor: --context and --uid go together\n"},
      {{"--uid", "1"}, 64, "rsu doctor: --context and --uid go together\n"},
      {{"--context", "x", "--uid", "1"}, 64,
       "rsu doctor: --context 'x' is no context (user:role:type:level, as u:r:rsu_app:s0)\n"},
      {{"--context", "u:r:x:s0", "--uid", "-1"}, 64,
       "rsu doctor: --uid -1 is out of range (0 to 4294967294)\n"},
      {{"--bogus"}, 64, "rsu doctor: unknown option '--bogus'\n"},
      {{"extra"}, 64, "rsu doctor: unexpected argument 'extra'\n"},
      {{"--app", ""}, 64, "rsu doctor: --app needs a package name\n"},
      {{}, 1, ""},  // no socket here
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(android::base::Join(c.args, " "));
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(c.exit_code, RunDoctor(c.args, env_, out, err));
    // With nothing in err, find gives npos, and npos + 1 wraps to 0, so the result is empty and
    // matches the row that expects no message.
    const std::string first = err.str().substr(0, err.str().find('\n') + 1);
    EXPECT_EQ(c.err, first);
    // With --json the error is a JSON object too.
    std::vector<std::string> json_args = c.args;
    // Appended last, after the faulty arguments, so the JSON form must hold even when the error
    // comes earlier on the line.
    json_args.push_back("--json");
    std::ostringstream json_out;
    std::ostringstream json_err;
    EXPECT_EQ(c.exit_code, RunDoctor(json_args, env_, json_out, json_err));
    Json::Value json;
    std::istringstream in(json_out.str());
    // Has to succeed before the fields are read, and shows that JSON goes to out for errors as
    // well as for reports.
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &json, nullptr));
    if (c.exit_code == 64) {
      EXPECT_EQ("usage", json["error"].asString());
      EXPECT_EQ(64, json["exit_code"].asInt());
    } else {
      EXPECT_EQ(kSchemaVersion, json["schema_version"].asInt());
      EXPECT_EQ(c.exit_code, json["exit_code"].asInt());
    }
  }
  std::ostringstream help;
  std::ostringstream err;
  EXPECT_EQ(0, RunDoctor({"--help"}, env_, help, err));
  EXPECT_NE(std::string::npos, help.str().find("  64  bad arguments\n"));
  EXPECT_NE(std::string::npos, help.str().find("--seapp-contexts FILE[:FILE...]"));
}

TEST_F(DoctorTest, CommandLinePathsOverrideTheEnvironment) {
  StartRild();
  PlayPolicy("s0", "s0");
  const std::string seapp = dir_.Write("s", "user=_app name=com.x domain=rsu_app levelFrom=none\n");
  std::ostringstream out;
  std::ostringstream err;
  // 3: its uid is not known (not running, not in packages.list), so DAC could not see.
  EXPECT_EQ(3, RunDoctor({"--app", "com.x", "--seapp-contexts", "/nonexistent:" + seapp, "--json"},
                         env_, out, err));
  Json::Value json;
  std::istringstream in(out.str());
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &json, nullptr));
  EXPECT_EQ("u:r:rsu_app:s0", json["subject"]["context"].asString());
  EXPECT_EQ("app", json["subject"]["kind"].asString());
  EXPECT_EQ(Json::Value(), json["subject"]["uid"]);  // not running, not in packages.list
  EXPECT_EQ(seapp, json["checks"][4]["data"]["seapp_contexts_read"][0].asString());
}

// A row of rsu's command table: the words after "doctor" are its own, and help finds its text.
TEST(DoctorCommandRow, RsuHandsTheRestToTheDoctor) {
  // The words are handed on untouched, in order; rsu does not interpret --app or --json itself
  // once it has seen "doctor".
  const cli::Parsed run = cli::ParseArgs({"doctor", "--app", "com.x", "--json"});
  EXPECT_EQ(cli::Parsed::Kind::kDoctor, run.kind);
  EXPECT_EQ((std::vector<std::string>{"--app", "com.x", "--json"}), run.log_args);
  const cli::Parsed help = cli::ParseArgs({"help", "doctor"});
  EXPECT_EQ(cli::Parsed::Kind::kHelp, help.kind);
  // Compared with the doctor's own text, so the two ways to ask for help cannot drift apart.
  EXPECT_EQ(DoctorHelp(), help.text);
  // Options of the doctor must follow its name; before it, --json is a usage error of rsu.
  const cli::Parsed late = cli::ParseArgs({"--json", "doctor"});
  EXPECT_EQ(cli::Parsed::Kind::kUsageError, late.kind);
  EXPECT_NE(std::string::npos, cli::ParseArgs({"--help"}).text.find("\n  doctor [--app PACKAGE]"));
}

}  // namespace
}  // namespace rsu::doctor
