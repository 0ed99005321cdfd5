// rsu doctor with what a device gives its shell, played on this host: the doctor as uid 2000 where
// /dev/socket may be listed but not searched (readdir works, lstat gets EACCES), the daemon a
// process of another uid (its /proc/PID/fd cannot be listed), packages.list unreadable, the
// seapp_contexts entries depending on a seinfo only packages.list has; libselinux as the device
// exports it (a stand-in linked with the platform's version script), and the kernel's access
// interface through its seam. Each verdict is asserted, in the text and in the JSON.
#include <android-base/file.h>
#include <android-base/strings.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "doctor/doctor_command.h"
#include "doctor/selinux.h"
#include "doctor_fixture.h"

namespace rsu::doctor {
namespace {

using namespace rsu::doctor::test_support;  // NOLINT(google-build-using-namespace): the fixture

constexpr char kLabel[] = "u:object_r:rild_oem_socket:s0";
constexpr char kDaemon[] = "u:r:rild:s0";
// Names no other test's process has: tests run side by side, and /proc is the machine's.
constexpr char kPackage[] = "com.example.simunlock";
constexpr char kRunning[] = "com.example.simunlock.running";

std::string Argv0() {
  std::string cmdline;
  (void)android::base::ReadFileToString("/proc/self/cmdline", &cmdline);
  return cmdline.substr(0, cmdline.find('\0'));
}

// Whether another process reads this one's cmdline as this one does. Under valgrind or a
// user-mode emulator (qemu) it reads the tool's or the emulator's, and the daemon cannot be found
// by its program then.
bool OthersSeeOurArgv0() {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    std::string cmdline;
    (void)android::base::ReadFileToString("/proc/" + std::to_string(getppid()) + "/cmdline",
                                          &cmdline);
    const std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
    (void)android::base::WriteStringToFd(argv0, fds[1]);
    _exit(0);
  }
  close(fds[1]);
  std::string seen;
  (void)android::base::ReadFdToString(fds[0], &seen);
  close(fds[0]);
  if (child > 0) (void)waitpid(child, nullptr, 0);
  return seen == Argv0();
}

// A process named after the package, as the zygote names an app's, running as `uid`.
pid_t StartApp(const char* package, uid_t uid) {
  const pid_t app = fork();
  if (app == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 ||
        setresuid(uid, uid, uid) != 0) {
      _exit(126);
    }
    execl("/bin/sleep", package, "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string cmdline;
  for (int i = 0; i < 200 && cmdline.rfind(package, 0) != 0; ++i) {
    usleep(5000);
    (void)android::base::ReadFileToString("/proc/" + std::to_string(app) + "/cmdline", &cmdline);
  }
  return app;
}

class DeviceViewTest : public DoctorTest {
 protected:
  void SetUp() override {
    DoctorTest::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "playing uid 2000 needs root";
    StartRild();
    ASSERT_EQ(0, chmod(kSocket, 0666));
    // The test's files, where uid 2000 may read them; packages.list as on a device: not for it.
    ASSERT_EQ(0, chmod(dir_.path().c_str(), 0755));
    ASSERT_EQ(0, mkdir((dir_.path() + "/init").c_str(), 0755));
    dir_.Write("init/rild-oem.rc", "service rild-oem-test " + Argv0() +
                                       "\n    class main\n"
                                       "    socket rild-oem stream 0666 radio system\n");
    env_.seapp_contexts = {
        dir_.Write("plat_seapp_contexts", "user=_app seinfo=platform domain=platform_app "
                                          "levelFrom=user\nuser=_app domain=untrusted_app "
                                          "levelFrom=all\n"),
        dir_.Write("vendor_seapp_contexts",
                   "user=_app seinfo=rsu name=com.example.simunlock domain=rsu_app levelFrom=none\n"),
    };
    for (const std::string& file : env_.seapp_contexts) ASSERT_EQ(0, chmod(file.c_str(), 0644));
    ASSERT_EQ(0, chmod((dir_.path() + "/init/rild-oem.rc").c_str(), 0644));
    dir_.Write("packages.list", std::string(kPackage) + " 10123 0 /data/user/0/" + kPackage +
                                    " rsu:targetSdkVersion=34 3003\n");
    ASSERT_EQ(0, chmod(env_.packages_list.c_str(), 0600));
    // The kernel's table with the daemon's listener (this test's own: one table per network
    // namespace, which a sandbox's other daemons share).
    env_.net_unix = dir_.Write("net_unix",
                               "Num       RefCount Protocol Flags    Type St Inode Path\n"
                               "0000000000000000: 00000002 00000000 00010000 0001 01 4242 "
                               "/dev/socket/rild-oem\n");
    ASSERT_EQ(0, chmod(env_.net_unix.c_str(), 0644));
    env_.package_uid = [](const std::string& package, std::string* error) -> std::optional<uid_t> {
      if (package == kPackage) return 10123;
      *error = "it does not list " + package;
      return std::nullopt;
    };
    properties_["ro.treble.enabled"] = "true";
    properties_["ro.build.version.sdk"] = "34";
    // A user build's policy: the app may write the socket and connect; the shell neither.
    selinux_.mode_value = Selinux::Mode::kEnforcing;
    selinux_.labels_need_root = true;
    selinux_.labels[kSocket] = kLabel;
    selinux_.expected_labels[kSocket] = kLabel;
    selinux_.contexts[0] = "u:r:shell:s0";
    selinux_.contexts[getpid()] = kDaemon;  // the daemon: this process, as root
    selinux_.allowed.insert({"u:r:rsu_app:s0", kLabel, "sock_file", "write"});
    selinux_.allowed.insert({"u:r:rsu_app:s0", kDaemon, "unix_stream_socket", "connectto"});
    // /dev/socket listed but not searched by others.
    ASSERT_EQ(0, chmod("/dev/socket", 0754));
  }
  void TearDown() override {
    (void)chmod("/dev/socket", 0755);
    DoctorTest::TearDown();
  }

  // The JSON and text of each request, run in a child as uid 2000 (the shell's).
  std::vector<std::pair<Json::Value, std::string>> AsShell(const std::vector<Request>& requests) {
    int pipe_fds[2];
    EXPECT_EQ(0, pipe2(pipe_fds, O_CLOEXEC));
    const pid_t child = fork();
    if (child == 0) {
      close(pipe_fds[0]);
      if (setgroups(0, nullptr) != 0 || setresgid(2000, 2000, 2000) != 0 ||
          setresuid(2000, 2000, 2000) != 0) {
        _exit(0);
      }
      std::string out;
      for (const Request& request : requests) {
        const Report report = RunChecks(request, env_);
        out += FormatJson(report) + '\x1f' + FormatText(report) + '\x1e';
      }
      (void)android::base::WriteStringToFd(out, pipe_fds[1]);
      _exit(0);
    }
    close(pipe_fds[1]);
    std::string seen;
    EXPECT_TRUE(android::base::ReadFdToString(pipe_fds[0], &seen));
    close(pipe_fds[0]);
    int status = 0;
    EXPECT_EQ(child, waitpid(child, &status, 0));
    std::vector<std::pair<Json::Value, std::string>> reports;
    for (const std::string& part : android::base::Split(seen, "\x1e")) {
      if (part.empty()) continue;
      const size_t cut = part.find('\x1f');
      reports.emplace_back(Parse(part.substr(0, cut)), part.substr(cut + 1));
    }
    EXPECT_EQ(requests.size(), reports.size()) << "the child as uid 2000 said: " << seen;
    return reports;
  }

  static Request ForApp(const char* package = kPackage) {
    Request request;
    request.kind = Subject::Kind::kApp;
    request.package = package;
    return request;
  }
};

// The shell itself: the socket seen from the listing, its rights from the .rc, its label from
// file_contexts; the daemon found by its program though its descriptors cannot be listed; its own
// connect refused, by design on full Treble.
TEST_F(DeviceViewTest, TheShellOnAUserBuild) {
  if (!OthersSeeOurArgv0()) {
    GTEST_SKIP() << "another process reads this one's cmdline as a tool's or an emulator's "
                    "(valgrind, qemu): the daemon cannot be found by its program here";
  }
  const auto reports = AsShell({Request()});
  ASSERT_EQ(1U, reports.size());
  const auto& [json, text] = reports[0];
  ExpectChecks(json, text,
               {
                   {"socket", "ok", "", "is a socket (from the listing of /dev/socket; lstat is "
                                        "refused here (EACCES)"},
                   {"socket_rights", "ok", "", "mode 0666, as the daemon's .rc makes it"},
                   {"socket_label", "ok", "", "u:object_r:rild_oem_socket:s0 (from file_contexts"},
                   {"dac_write", "ok", "", "may write it, by the other's bits of mode 0666"},
                   {"context", "ok", "", "u:r:shell:s0 (this shell"},
                   {"selinux_write", "failed", "selinux_rule", "no rule allows it"},
                   {"selinux_connect", "failed", "selinux_rule", "on u:r:rild:s0"},
                   {"shell_connect", "warning", "", "by design on a full-Treble device"},
                   {"api_version", "not_run", "", "this shell may not connect"},
               });
  EXPECT_EQ("readdir", JsonCheck(json, "socket")["data"]["seen_by"].asString());
  EXPECT_EQ(1001, JsonCheck(json, "socket_rights")["data"]["uid"].asInt());  // radio, by the .rc
  EXPECT_EQ("rc", JsonCheck(json, "dac_write")["data"]["rights_from"].asString());
  EXPECT_EQ("file_contexts", JsonCheck(json, "socket_label")["data"]["label_from"].asString());
  const std::string daemon_from =
      JsonCheck(json, "selinux_connect")["data"]["target_source"].asString();
  EXPECT_EQ(0U, daemon_from.rfind("process " + std::to_string(getpid()) + ", running ", 0))
      << daemon_from;
  EXPECT_EQ(1, json["exit_code"].asInt());
}

// An app that is not running, packages.list closed to the shell: its uid from the package
// manager, its context not knowable (its seinfo picks the entry); never a clean bill.
TEST_F(DeviceViewTest, AnAppThatIsNotRunning) {
  const auto reports = AsShell({ForApp()});
  ASSERT_EQ(1U, reports.size());
  const auto& [json, text] = reports[0];
  ExpectChecks(json, text,
               {
                   {"dac_write", "ok", "", "uid 10123 (uid from cmd package list packages -U)"},
                   {"context", "cannot_see", "", "cannot see from here: com.example.simunlock is "
                                                 "not running, and its seinfo"},
                   {"context", "cannot_see", "", env_.packages_list.c_str()},
                   {"context", "cannot_see", "", "EACCES"},
                   {"context", "cannot_see", "", "rsu_app (seinfo=rsu"},
                   {"context", "cannot_see", "", "untrusted_app (any other seinfo"},
                   {"selinux_write", "cannot_see", "", "the client's context is not known"},
                   {"selinux_connect", "cannot_see", "", "the client's context is not known"},
               });
  EXPECT_NE(std::string::npos, text.find("\n    instead: start the app")) << text;
  EXPECT_EQ("\nNo problem found, but 3 checks could not see from here\n",
            text.substr(text.rfind('\n', text.size() - 2)));
  EXPECT_EQ(3, json["exit_code"].asInt());
  EXPECT_EQ(3, json["unseen"].asInt());
  EXPECT_EQ(10123, json["subject"]["uid"].asInt());
  EXPECT_TRUE(json["subject"]["context"].isNull());
}

// The same app running: its uid and context from its process, the policy asked for them. And as
// root (adb root on a userdebug build), not running: packages.list gives its seinfo.
TEST_F(DeviceViewTest, TheAppRunningAndAsRoot) {
  if (!OthersSeeOurArgv0()) {
    GTEST_SKIP() << "another process reads this one's cmdline as a tool's or an emulator's "
                    "(valgrind, qemu): the daemon cannot be found by its program here";
  }
  const pid_t app = StartApp(kRunning, 10123);
  ASSERT_GT(app, 0);
  selinux_.contexts[app] = "u:r:rsu_app:s0";
  const auto reports = AsShell({ForApp(kRunning)});
  kill(app, SIGKILL);
  waitpid(app, nullptr, 0);
  ASSERT_EQ(1U, reports.size());
  const auto& [json, text] = reports[0];
  ExpectChecks(json, text,
               {
                   {"dac_write", "ok", "", "uid 10123 (running process "},
                   {"context", "ok", "", "u:r:rsu_app:s0 (running process "},
                   {"selinux_write", "ok", "", "allowed: sock_file write"},
                   {"selinux_connect", "ok", "", "allowed: unix_stream_socket connectto"},
                   {"shell_connect", "warning", "", "by design"},
               });
  EXPECT_EQ(app, json["subject"]["pid"].asInt());
  EXPECT_EQ(0, json["exit_code"].asInt());
  EXPECT_NE(std::string::npos, text.find("\nNo issues found\n"));

  // As root: the inode, its label, packages.list and the daemon's descriptors are all there.
  const Report root = Run(ForApp());
  EXPECT_EQ("lstat", Find(root, "socket").data["seen_by"].asString());
  EXPECT_EQ("security.selinux", Find(root, "socket_label").data["label_from"].asString());
  EXPECT_EQ("u:r:rsu_app:s0", root.subject.context);
  EXPECT_EQ(State::kOk, Find(root, "selinux_write").state);
  EXPECT_EQ(State::kOk, Find(root, "shell_connect").state);  // root: no SELinux here to stop it
  EXPECT_EQ(0, root.ExitCode());
}

// Where neither lstat nor the listing shows the socket, nor an .rc line its mode: no verdict is
// drawn, the checks say what to run instead.
TEST_F(DeviceViewTest, NothingSeenNoVerdict) {
  ASSERT_EQ(0, chmod("/dev/socket", 0750));  // not even listed
  ASSERT_EQ(0, unlink((dir_.path() + "/init/rild-oem.rc").c_str()));
  env_.net_unix = dir_.path() + "/absent";
  const auto reports = AsShell({ForContext(10123)});  // the app's context, which may do it all
  ASSERT_EQ(1U, reports.size());
  const auto& [json, text] = reports[0];
  ExpectChecks(json, text,
               {
                   {"socket", "cannot_see", "", "whether the socket is there is not known"},
                   {"socket_rights", "cannot_see", "", "lstat: EACCES"},
                   {"dac_write", "cannot_see", "", "refused lstat gives no DAC verdict"},
                   {"selinux_write", "ok", "", "allowed"},
                   {"selinux_connect", "cannot_see", "", "the daemon's context is not known"},
                   {"shell_connect", "cannot_see", "", "DAC or SELinux, which cannot be told"},
               });
  for (const char* name : {"socket", "dac_write", "shell_connect"}) {
    EXPECT_NE(std::string::npos, JsonCheck(json, name)["instead"].asString().find("ls -lZ"));
  }
  EXPECT_EQ(3, json["exit_code"].asInt());
}

// A seapp_contexts that is a FIFO and a packages.list that is /dev/zero: refused unread, each
// named in the report, with no hang and no allocation of what they would hold.
TEST_F(DeviceViewTest, FilesThatAreNoRegularFilesAreNamed) {
  const std::string fifo = dir_.path() + "/fifo";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
  env_.package_uid = nullptr;
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(3, RunDoctor({"--app", kPackage, "--seapp-contexts", fifo + ":" + env_.seapp_contexts[1],
                          "--packages-list", "/dev/zero", "--json"},
                         env_, out, err));
  const Json::Value json = Parse(out.str());
  const Json::Value& context = JsonCheck(json, "context");
  EXPECT_EQ(fifo + " is not a regular file (a FIFO): not read, as a FIFO or a device could block "
                   "or never end",
            context["data"]["seapp_contexts_unreadable"][0].asString());
  EXPECT_NE(std::string::npos, JsonCheck(json, "dac_write")["detail"].asString().find(
                                   "/dev/zero is not a regular file (a character device)"));
  // Unreadable, as uid 2000 finds packages.list: named with its errno.
  const auto reports = AsShell({ForApp()});
  ASSERT_EQ(1U, reports.size());
  EXPECT_NE(std::string::npos,
            JsonCheck(reports[0].first, "context")["detail"].asString().find(
                "cannot read " + env_.packages_list + ": EACCES"));
}

// A seapp_contexts file the shell cannot read is named: its entries are not weighed (a warning
// on a context found in the others), and with none readable the context cannot be seen.
TEST_F(DeviceViewTest, UnreadableSeappFilesAreNamed) {
  const std::string plat = dir_.Write(
      "plat2", "user=_app name=com.example.simunlock domain=rsu_app levelFrom=none\n");
  ASSERT_EQ(0, chmod(plat.c_str(), 0644));
  ASSERT_EQ(0, chmod(env_.seapp_contexts[1].c_str(), 0600));  // the vendor's: root's only
  const std::string vendor = env_.seapp_contexts[1];
  env_.seapp_contexts = {plat, vendor};
  Environment none = env_;
  none.seapp_contexts = {vendor};
  std::vector<std::pair<Json::Value, std::string>> reports = AsShell({ForApp()});
  env_ = none;
  const auto only_unreadable = AsShell({ForApp()});
  ASSERT_EQ(1U, reports.size());
  ASSERT_EQ(1U, only_unreadable.size());
  const std::string unread = "cannot read " + vendor + ": EACCES (Permission denied)";
  ExpectChecks(reports[0].first, reports[0].second,
               {{"context", "warning", "", ("u:r:rsu_app:s0 (seapp_contexts entry, " + plat).c_str()},
                {"context", "warning", "", ("not weighed, as they could not be read: " + unread).c_str()}});
  ExpectChecks(only_unreadable[0].first, only_unreadable[0].second,
               {{"context", "cannot_see", "",
                 ("its seapp_contexts files cannot be read here: " + unread).c_str()}});
  EXPECT_EQ(std::string::npos, only_unreadable[0].second.find("no seapp_contexts file could be"));
}

}  // namespace
}  // namespace rsu::doctor
