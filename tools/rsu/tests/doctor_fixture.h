// What the doctor's tests share: SELinux as data through the seam, a folder of files for each
// test, and the fixture that plays the daemon in the test's private /dev/socket.
#pragma once

#include <android-base/file.h>
#include <android-base/strings.h>
#include <android-base/unique_fd.h>
#include <elf.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "cli.h"
#include "doctor/doctor.h"
#include "doctor/doctor_command.h"
#include "doctor/probe.h"
#include "doctor/seapp.h"
#include "doctor/selinux.h"
#include "fake_rild.h"
#include "rsu_simlock/rsu_simlock.h"
#include "rsu_simlock/rsu_simlock_cause.h"

namespace rsu::doctor::test_support {

using rsu::test::PeerScript;

constexpr char kSocket[] = "/dev/socket/rild-oem";

const Library kLibrary = {
    rsu_get_api_version, rsu_get_modem_status, rsu_get_sim_slots,
    rsu_last_cause,      rsu_cause_name,       rsu_cause_description,
};

// SELinux as data: a mode, labels, contexts and the accesses the policy allows.
class FakeSelinux : public Selinux {
 public:
  Mode mode_value = Mode::kEnforcing;
  bool can_decide = true;
  std::map<std::string, std::string> labels;    // path -> label
  std::map<pid_t, std::string> contexts;        // pid (0: self) -> context
  std::optional<std::string> peer;             // the daemon, as the socket's peer
  // (scon, tcon, class, perm) allowed; everything else is denied.
  std::set<std::tuple<std::string, std::string, std::string, std::string>> allowed;
  std::vector<std::string> asked;  // "scon tcon class perm", in order

  std::map<std::string, std::string> expected_labels;  // path -> file_contexts' label
  std::set<std::string> permissive_domains;            // types the kernel calls permissive

  Mode mode() override { return mode_value; }
  bool CanDecide(std::string* why) override {
    if (!can_decide) *why = "libselinux cannot be loaded (test)";
    return can_decide;
  }
  std::string AskedThrough() override { return "the test's table"; }
  std::optional<std::string> ExpectedLabel(const std::string& path, mode_t type,
                                           std::string* error) override {
    auto it = expected_labels.find(path);
    if (it == expected_labels.end() || type != S_IFSOCK) {
      *error = "no file_contexts here (test)";
      return std::nullopt;
    }
    return it->second;
  }
  bool labels_need_root = false;  // as on a user build: no getattr on the socket but for root
  std::optional<std::string> FileLabel(const std::string& path, int* error) override {
    if (labels_need_root && geteuid() != 0) {
      *error = EACCES;
      return std::nullopt;
    }
    auto it = labels.find(path);
    if (it == labels.end()) {
      *error = ENODATA;
      return std::nullopt;
    }
    return it->second;
  }
  std::optional<std::string> ProcessContext(const std::string&, pid_t pid) override {
    auto it = contexts.find(pid);
    if (it == contexts.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::string> PeerContext(int) override { return peer; }
  Verdict Decide(const std::string& scon, const std::string& tcon, const std::string& tclass,
                 const std::string& perm, Note* note) override {
    asked.push_back(scon + " " + tcon + " " + tclass + " " + perm);
    const std::optional<Context> source = Context::Parse(scon);
    note->permissive_domain = source && permissive_domains.count(source->type) != 0;
    return allowed.count({scon, tcon, tclass, perm}) != 0 ? Verdict::kAllow : Verdict::kDeny;
  }
};

inline Check Find(const Report& report, const std::string& name) {
  for (const Check& check : report.checks) {
    if (check.name == name) return check;
  }
  ADD_FAILURE() << "no check " << name;
  return {};
}

inline std::string FailureKey(const Check& check) {
  return check.failure ? rsu::protocol::ConnectFailureOf(*check.failure).key : "";
}

// Where each test's files go; removed after it.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/rsu_doctor_test.XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string Write(const std::string& name, const std::string& text) const {
    std::string file = path_ + "/" + name;
    EXPECT_TRUE(android::base::WriteStringToFile(text, file));
    return file;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A socket file that nobody listens on: bound, then closed.
inline void LeaveDeadSocket() {
  android::base::unique_fd fd(socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  strcpy(addr.sun_path, kSocket);  // NOLINT: a constant that fits
  ASSERT_EQ(0, bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
}

class DoctorTest : public ::testing::Test {
 public:
  void StartRild(PeerScript script = PeerScript::Reply("0102")) {
    rild_ = std::make_unique<test::FakeRild>();
    rild_->SetDefault(std::move(script));
  }

 protected:
  void SetUp() override {
    unlink(kSocket);
    env_.selinux = &selinux_;
    env_.library = &kLibrary;
    env_.property = [this](const std::string& name) {
      auto it = properties_.find(name);
      return it == properties_.end() ? std::string() : it->second;
    };
    env_.seapp_contexts = {};
    env_.packages_list = dir_.path() + "/packages.list";
    env_.init_rc_dirs = {dir_.path() + "/init"};
    selinux_.mode_value = Selinux::Mode::kDisabled;
  }
  void TearDown() override {
    rild_.reset();
    unlink(kSocket);
  }

  Report Run(const Request& request = {}) { return RunChecks(request, env_); }

  // Enforcing, with an app at `app_level` and the accesses allowed at `allowed_level`.
  void PlayPolicy(const std::string& app_level, const std::string& allowed_level) {
    selinux_.mode_value = Selinux::Mode::kEnforcing;
    selinux_.labels[kSocket] = "u:object_r:rild_oem_socket:s0";
    selinux_.peer = "u:r:rild:s0";
    app_ = "u:r:rsu_app:" + app_level;
    if (!allowed_level.empty()) {
      const std::string allowed_app = "u:r:rsu_app:" + allowed_level;
      selinux_.allowed.insert({allowed_app, "u:object_r:rild_oem_socket:s0", "sock_file", "write"});
      selinux_.allowed.insert({allowed_app, "u:r:rild:s0", "unix_stream_socket", "connectto"});
    }
  }

  Request ForContext(uid_t uid) {
    Request request;
    request.kind = Subject::Kind::kContext;
    request.context = app_;
    request.uid = uid;
    return request;
  }

  TempDir dir_;
  FakeSelinux selinux_;
  Environment env_;
  std::map<std::string, std::string> properties_;
  std::unique_ptr<test::FakeRild> rild_;
  std::string app_ = "u:r:rsu_app:s0";
};


// The JSON report of a run, and one of its checks.
inline Json::Value Parse(const std::string& text) {
  Json::Value json;
  std::istringstream in(text);
  EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &json, nullptr)) << text;
  return json;
}

inline const Json::Value& JsonCheck(const Json::Value& report, const std::string& name) {
  for (const Json::Value& check : report["checks"]) {
    if (check["name"].asString() == name) return check;
  }
  ADD_FAILURE() << "no check " << name;
  static const Json::Value none;
  return none;
}

// A check's state, failure and a part of its detail, in the JSON and in the text line alike.
struct Want {
  const char* check;
  const char* state;
  const char* failure;  // "" for none
  const char* in_detail;
};

inline void ExpectChecks(const Json::Value& report, const std::string& text,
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

}  // namespace rsu::doctor::test_support
