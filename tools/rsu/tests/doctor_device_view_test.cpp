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

Json::Value Parse(const std::string& text) {
  Json::Value json;
  std::istringstream in(text);
  EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &json, nullptr)) << text;
  return json;
}

const Json::Value& JsonCheck(const Json::Value& report, const std::string& name) {
  for (const Json::Value& check : report["checks"]) {
    if (check["name"].asString() == name) return check;
  }
  ADD_FAILURE() << "no check " << name;
  static const Json::Value none;
  return none;
}

std::string Argv0() {
  std::string cmdline;
  (void)android::base::ReadFileToString("/proc/self/cmdline", &cmdline);
  return cmdline.substr(0, cmdline.find('\0'));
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

struct Want {
  const char* check;
  const char* state;
  const char* failure;  // "" for none
  const char* in_detail;
};

void ExpectChecks(const Json::Value& report, const std::string& text,
                  const std::vector<Want>& wants) {
  for (const Want& want : wants) {
    SCOPED_TRACE(want.check);
    const Json::Value& check = JsonCheck(report, want.check);
    EXPECT_EQ(want.state, check["state"].asString()) << check["detail"].asString();
    EXPECT_EQ(want.failure, check["failure"].isNull() ? "" : check["failure"].asString());
    EXPECT_NE(std::string::npos, check["detail"].asString().find(want.in_detail))
        << check["detail"].asString();
    // The text line says the same.
    const std::string line = check["title"].asString() + ": " +
                             (check["failure_words"].isNull()
                                  ? ""
                                  : check["failure_words"].asString() + ": ") +
                             check["detail"].asString() + "\n";
    EXPECT_NE(std::string::npos, text.find(line)) << text;
  }
}

// The shell itself: the socket seen from the listing, its rights from the .rc, its label from
// file_contexts; the daemon found by its program though its descriptors cannot be listed; its own
// connect refused, by design on full Treble.
TEST_F(DeviceViewTest, TheShellOnAUserBuild) {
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

// The libselinux symbols the doctor looks up, read against the device's version script.
TEST(LibselinuxTest, EverySymbolLookedUpIsOneTheDeviceExports) {
#if defined(RSU_LIBSELINUX_MAP)
  std::string map;
  ASSERT_TRUE(android::base::ReadFileToString(RSU_LIBSELINUX_MAP, &map));
  std::set<std::string> exported;
  for (const std::string& line : android::base::Split(map, "\n")) {
    const std::string word = android::base::Trim(line.substr(0, line.find('#')));
    if (!word.empty() && word.back() == ';' && word.find(' ') == std::string::npos) {
      exported.insert(word.substr(0, word.size() - 1));
    }
  }
  ASSERT_GT(exported.size(), 20U);
  ASSERT_FALSE(LibselinuxSymbols().empty());
  for (const std::string& symbol : LibselinuxSymbols()) {
    EXPECT_EQ(1U, exported.count(symbol)) << symbol << " is not exported by the device's libselinux";
  }
  // And no other name reaches dlsym: one call, in the lookup that takes only the table's names.
  std::string source;
  ASSERT_TRUE(
      android::base::ReadFileToString(std::string(RSU_DOCTOR_SOURCE_DIR) + "/selinux_system.cpp",
                                      &source));
  size_t calls = 0;
  for (size_t at = source.find("dlsym("); at != std::string::npos;
       at = source.find("dlsym(", at + 1)) {
    ++calls;
  }
  EXPECT_EQ(1U, calls);
#else
  GTEST_SKIP() << "the device's libselinux/exported.map.txt (../shared/platform-libs) is not here";
#endif
}

// The doctor against a libselinux that exports what the device's does: its verdicts come from
// selinux_check_access, a permissive system gives none, the socket's label comes from
// selabel_lookup.
TEST(LibselinuxTest, TheDevicesLibraryAsItIs) {
#if defined(RSU_LIBSELINUX_STANDIN)
  TempDir fs;
  fs.Write("enforce", "1");  // selinuxfs without its access interface: the library is asked
  SystemSelinuxOptions options;
  options.selinuxfs = fs.path();
  options.libselinux = {RSU_LIBSELINUX_STANDIN};
  const std::unique_ptr<Selinux> selinux = SystemSelinux(options);
  std::string why;
  ASSERT_TRUE(selinux->CanDecide(&why)) << why;
  EXPECT_EQ("libselinux's selinux_check_access", selinux->AskedThrough());
  setenv("RSU_STANDIN_ALLOW", "u:r:rsu_app:s0 u:object_r:rild_oem_socket:s0 sock_file write", 1);
  setenv("RSU_STANDIN_LABEL", kLabel, 1);
  Selinux::Note note;
  EXPECT_EQ(Verdict::kAllow,
            selinux->Decide("u:r:rsu_app:s0", kLabel, "sock_file", "write", &note));
  EXPECT_EQ(Verdict::kDeny, selinux->Decide("u:r:shell:s0", kLabel, "sock_file", "write", &note));
  setenv("RSU_STANDIN_ENFORCE", "0", 1);
  EXPECT_EQ(Verdict::kError, selinux->Decide("u:r:shell:s0", kLabel, "sock_file", "write", &note));
  EXPECT_NE(std::string::npos, note.error.find("not enforcing")) << note.error;
  unsetenv("RSU_STANDIN_ENFORCE");
  std::string error;
  EXPECT_EQ(kLabel, selinux->ExpectedLabel(kSocket, S_IFSOCK, &error).value_or(error));
  unsetenv("RSU_STANDIN_ALLOW");
  unsetenv("RSU_STANDIN_LABEL");
  // The stand-in is faithful: what the device does not export, it does not either.
  void* handle = dlopen(RSU_LIBSELINUX_STANDIN, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, handle);
  EXPECT_EQ(nullptr, dlsym(handle, "security_compute_av_flags"));
  EXPECT_EQ(nullptr, dlsym(handle, "string_to_av_perm"));
  EXPECT_NE(nullptr, dlsym(handle, "selinux_check_access"));
  dlclose(handle);
#else
  GTEST_SKIP() << "no libselinux stand-in: the device's exported.map.txt is not here";
#endif
}

// The kernel's own interface, as libselinux uses it: class and permission numbers from
// selinuxfs's class/, one transaction with access, its flags saying a domain is permissive.
TEST(KernelInterfaceTest, VerdictsFromSelinuxfsAccess) {
  TempDir fs;
  fs.Write("enforce", "1");
  fs.Write("access", "");
  ASSERT_EQ(0, mkdir((fs.path() + "/class").c_str(), 0755));
  ASSERT_EQ(0, mkdir((fs.path() + "/class/sock_file").c_str(), 0755));
  ASSERT_EQ(0, mkdir((fs.path() + "/class/sock_file/perms").c_str(), 0755));
  fs.Write("class/sock_file/index", "62\n");
  fs.Write("class/sock_file/perms/write", "3\n");  // bit 1 << 2
  std::map<std::string, std::string> answers = {
      {"u:r:rsu_app:s0 " + std::string(kLabel) + " 62", "ffffffff ffffffff 0 ffffffff 7 0"},
      {"u:r:shell:s0 " + std::string(kLabel) + " 62", "fffffffb ffffffff 0 ffffffff 7 0"},
      {"u:r:su:s0 " + std::string(kLabel) + " 62", "fffffffb ffffffff 0 ffffffff 7 1"},
      {"u:r:old:s0 " + std::string(kLabel) + " 62", "4 ffffffff 0 ffffffff 7"},  // no flags
  };
  std::vector<std::string> asked;
  SystemSelinuxOptions options;
  options.selinuxfs = fs.path();
  options.libselinux = {};
  options.transact = [&](const std::string& request, std::string* answer, int* error) {
    asked.push_back(request);
    auto it = answers.find(request);
    if (it == answers.end()) {
      *error = EACCES;
      return false;
    }
    *answer = it->second;
    return true;
  };
  const std::unique_ptr<Selinux> selinux = SystemSelinux(options);
  std::string why;
  ASSERT_TRUE(selinux->CanDecide(&why)) << why;
  EXPECT_EQ("the kernel's " + fs.path() + "/access", selinux->AskedThrough());
  struct Case {
    const char* scon;
    const char* tclass;
    const char* perm;
    Verdict verdict;
    bool permissive;
    const char* error;
  };
  const Case cases[] = {
      {"u:r:rsu_app:s0", "sock_file", "write", Verdict::kAllow, false, ""},
      {"u:r:shell:s0", "sock_file", "write", Verdict::kDeny, false, ""},
      {"u:r:su:s0", "sock_file", "write", Verdict::kDeny, true, ""},
      {"u:r:old:s0", "sock_file", "write", Verdict::kAllow, false, ""},
      {"u:r:other:s0", "sock_file", "write", Verdict::kError, false, "/access: EACCES"},
      {"u:r:rsu_app:s0", "sock_file", "read", Verdict::kError, false, "no permission read"},
      {"u:r:rsu_app:s0", "unix_stream_socket", "connectto", Verdict::kError, false, "no class"},
      {"u:r:rsu_app:s0", "../sock_file", "write", Verdict::kError, false, "no class"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scon) + " " + c.tclass + " " + c.perm);
    Selinux::Note note;
    EXPECT_EQ(c.verdict, selinux->Decide(c.scon, kLabel, c.tclass, c.perm, &note));
    EXPECT_EQ(c.permissive, note.permissive_domain);
    EXPECT_NE(std::string::npos, note.error.find(c.error)) << note.error;
  }
  EXPECT_EQ("u:r:rsu_app:s0 " + std::string(kLabel) + " 62", asked.front());
}

// The kernel interface's answers carried into the report: the shell asks as the device lets it,
// and the verdicts, the permissive domain and a refused transaction show in the text and JSON.
class KernelAnswers : public FakeSelinux {
 public:
  explicit KernelAnswers(std::unique_ptr<Selinux> kernel) : kernel_(std::move(kernel)) {}
  bool CanDecide(std::string* why) override { return kernel_->CanDecide(why); }
  std::string AskedThrough() override { return kernel_->AskedThrough(); }
  Verdict Decide(const std::string& scon, const std::string& tcon, const std::string& tclass,
                 const std::string& perm, Note* note) override {
    return kernel_->Decide(scon, tcon, tclass, perm, note);
  }

 private:
  std::unique_ptr<Selinux> kernel_;
};

TEST_F(DeviceViewTest, KernelVerdictsInTheReport) {
  TempDir fs;
  fs.Write("enforce", "1");
  fs.Write("access", "");
  for (const char* dir : {"/class", "/class/sock_file", "/class/sock_file/perms",
                          "/class/unix_stream_socket", "/class/unix_stream_socket/perms"}) {
    ASSERT_EQ(0, mkdir((fs.path() + dir).c_str(), 0755));
  }
  fs.Write("class/sock_file/index", "62");
  fs.Write("class/sock_file/perms/write", "3");
  fs.Write("class/unix_stream_socket/index", "83");
  fs.Write("class/unix_stream_socket/perms/connectto", "24");
  // rsu_app: write allowed, connectto denied (bit 1 << 23 missing); su: both denied, permissive.
  const std::map<std::string, std::string> answers = {
      {"u:r:rsu_app:s0 " + std::string(kLabel) + " 62", "4 ffffffff 0 ffffffff 9 0"},
      {"u:r:rsu_app:s0 " + std::string(kDaemon) + " 83", "0 ffffffff 0 ffffffff 9 0"},
      {"u:r:su:s0 " + std::string(kLabel) + " 62", "0 ffffffff 0 ffffffff 9 1"},
  };
  SystemSelinuxOptions options;
  options.selinuxfs = fs.path();
  options.libselinux = {};
  options.transact = [&answers](const std::string& request, std::string* answer, int* error) {
    auto it = answers.find(request);
    if (it == answers.end()) {
      *error = EACCES;
      return false;
    }
    *answer = it->second;
    return true;
  };
  KernelAnswers kernel(SystemSelinux(options));
  kernel.mode_value = Selinux::Mode::kEnforcing;
  kernel.labels = selinux_.labels;
  kernel.contexts = selinux_.contexts;
  env_.selinux = &kernel;
  struct Case {
    const char* context;
    const char* write_state;
    const char* write_detail;
    const char* connect_state;
    const char* connect_detail;
  };
  const Case cases[] = {
      {"u:r:rsu_app:s0", "ok", "allowed: sock_file write", "failed", "no rule allows it"},
      {"u:r:su:s0", "failed", "the client's domain is permissive", "cannot_see",
       "/access: EACCES"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.context);
    Request request;
    request.kind = Subject::Kind::kContext;
    request.context = c.context;
    request.uid = 10123;
    const Report report = Run(request);
    const Json::Value json = Parse(FormatJson(report));
    ExpectChecks(json, FormatText(report),
                 {{"selinux_write", c.write_state, c.write_state == std::string("failed") ? "selinux_rule" : "",
                   c.write_detail},
                  {"selinux_connect", c.connect_state,
                   c.connect_state == std::string("failed") ? "selinux_rule" : "", c.connect_detail}});
    EXPECT_EQ("the kernel's " + fs.path() + "/access",
              JsonCheck(json, "selinux_write")["data"]["asked_through"].asString());
  }
}

}  // namespace
}  // namespace rsu::doctor
