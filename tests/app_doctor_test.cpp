// SimLockDoctor's access checks as the app sees a device: each row is what the app's own system
// calls answer there (stat, the directory's listing, connect, the selinuxfs files, its own
// context), and the verdicts the checks must draw from that and no more.
#include "jni/app_doctor.h"

#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "protocol/connect_failures.h"

namespace {

using rsu::jni::AppCheck;
using rsu::protocol::ConnectFailure;
using rsu::protocol::ConnectFailureMend;
using rsu::protocol::ConnectSeen;

constexpr char kPath[] = "/dev/socket/rild-oem";
constexpr uid_t kRadio = 1001;
constexpr gid_t kSystem = 1000;
constexpr uid_t kApp = 10149;
constexpr char kShipped[] = "u:r:rsu_simlock_app:s0";

// What one device answers the app.
struct Device {
  int lstat_error = 0;
  mode_t mode = S_IFSOCK | 0666;
  int list_error = 0;             // the listing of /dev/socket
  unsigned char d_type = DT_SOCK;  // the socket's entry in it
  int connect_error = 0;
  int enforce_exists = 0;  // stat() of /sys/fs/selinux/enforce
  int enforce_error = EACCES;  // an app may not read it
  const char* enforce = "1";
  int context_error = 0;
  const char* context = kShipped;
};

class FakeView : public rsu::jni::AppView {
 public:
  explicit FakeView(const Device& device) : d_(device) {}

  int Lstat(const std::string& path, struct stat* st) override {
    EXPECT_EQ(kPath, path);
    if (d_.lstat_error != 0) return d_.lstat_error;
    *st = {};
    st->st_mode = d_.mode;
    st->st_uid = kRadio;
    st->st_gid = kSystem;
    return 0;
  }
  int EntryType(const std::string& dir, const std::string& name, unsigned char* type) override {
    EXPECT_EQ("/dev/socket", dir);
    EXPECT_EQ("rild-oem", name);
    listed_ = true;
    if (d_.list_error == 0) *type = d_.d_type;
    return d_.list_error;
  }
  int Connect(const std::string& /*path*/) override { return d_.connect_error; }
  int ReadFile(const char* path, std::string* text) override {
    const std::string file = path;
    if (file == "/sys/fs/selinux/enforce") {
      if (d_.enforce_error == 0) *text = d_.enforce;
      return d_.enforce_error;
    }
    EXPECT_EQ("/proc/self/attr/current", file);
    if (d_.context_error == 0) *text = d_.context;
    return d_.context_error;
  }
  int Exists(const char* /*path*/) override { return d_.enforce_exists; }
  uid_t Uid() override { return kApp; }
  bool InGroup(gid_t /*gid*/) override { return false; }

  bool listed() const { return listed_; }

 private:
  Device d_;
  bool listed_ = false;
};

struct Expect {
  const char* socket;
  const char* dac;
  const char* context;
  const char* connect;
  const char* socket_failure;   // nullptr: none
  const char* connect_failure;  // nullptr: none
  const char* phrase;           // in the detail of the check named by `where`
  const char* where;
};

struct Row {
  const char* name;
  Device device;
  Expect expect;
};

// gtest names a failing row by this, not by its bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

Device With(void (*edit)(Device*)) {
  Device d;
  edit(&d);
  return d;
}

const Row kRows[] = {
    {"ShippedPolicyDaemonUp", Device{},
     {"OK", "OK", "OK", "OK", nullptr, nullptr, "is a socket, mode 0666, owner 1001", "socket"}},
    // A policy without the app's getattr rule: stat refused, the listing and the connect see.
    {"NoGetattrConnects", With([](Device* d) { d->lstat_error = EACCES; }),
     {"WARNING", "OK", "OK", "OK", nullptr, nullptr, "got past the write permission", "dac_write"}},
    {"NoGetattrConnectRefused",
     With([](Device* d) { d->lstat_error = EACCES; d->connect_error = EACCES; }),
     {"WARNING", "NOT_RUN", "OK", "FAILED", nullptr, nullptr,
      "DAC (the socket's mode, which cannot be seen from this app), an SELinux rule", "connect"}},
    {"NoGetattrNoListing",
     With([](Device* d) { d->lstat_error = EACCES; d->list_error = EACCES; d->connect_error = EACCES; }),
     {"NOT_RUN", "NOT_RUN", "OK", "FAILED", nullptr, nullptr, "cannot see from here", "socket"}},
    {"NoGetattrNoListingNoDaemon",
     With([](Device* d) {
       d->lstat_error = EACCES; d->list_error = EACCES; d->connect_error = ECONNREFUSED;
     }),
     {"NOT_RUN", "OK", "OK", "FAILED", nullptr, nullptr,
      "no daemon listens, or what is there is no socket: cannot tell apart", "connect"}},
    {"NoSocket", With([](Device* d) { d->lstat_error = ENOENT; d->connect_error = ENOENT; }),
     {"FAILED", "NOT_RUN", "OK", "FAILED", "no socket", "no socket", "no socket", "connect"}},
    {"NoSocketListed",
     With([](Device* d) { d->lstat_error = EACCES; d->list_error = ENOENT; d->connect_error = ENOENT; }),
     {"FAILED", "NOT_RUN", "OK", "FAILED", "no socket", "no socket", "lists no such entry", "socket"}},
    {"NoDaemon", With([](Device* d) { d->connect_error = ECONNREFUSED; }),
     {"OK", "OK", "OK", "FAILED", nullptr, "no daemon", "no daemon listens", "connect"}},
    {"RegularFile", With([](Device* d) { d->mode = S_IFREG | 0644; d->connect_error = ECONNREFUSED; }),
     {"FAILED", "NOT_RUN", "OK", "FAILED", "no socket", "no socket", "is not a socket", "socket"}},
    {"RegularFileListed",
     With([](Device* d) { d->lstat_error = EACCES; d->d_type = DT_REG; d->connect_error = ECONNREFUSED; }),
     {"FAILED", "NOT_RUN", "OK", "FAILED", "no socket", "no socket", "not a socket", "socket"}},
    {"Dac", With([](Device* d) { d->mode = S_IFSOCK | 0660; d->connect_error = EACCES; }),
     {"OK", "FAILED", "OK", "FAILED", nullptr, "DAC", "mode keeps this uid out", "connect"}},
    {"SelinuxRule", With([](Device* d) { d->connect_error = EACCES; }),
     {"OK", "OK", "OK", "FAILED", nullptr, "SELinux rule", "which of the two cannot be told",
      "connect"}},
    {"MlsConstraint",
     With([](Device* d) { d->context = "u:r:rsu_simlock_app:s0:c512,c768"; d->connect_error = EACCES; }),
     {"OK", "OK", "WARNING", "FAILED", nullptr, "MLS constraint", "cannot tell apart", "connect"}},
    // The app's certificate or package did not match the device's entry.
    {"PlatformDomain",
     With([](Device* d) {
       d->context = "u:r:untrusted_app:s0:c149,c256,c512,c768";
       d->lstat_error = EACCES; d->connect_error = EACCES;
     }),
     {"WARNING", "NOT_RUN", "WARNING", "FAILED", nullptr, nullptr, "did not match this app",
      "context"}},
    {"EnforcingSeen", With([](Device* d) { d->enforce_error = 0; }),
     {"OK", "OK", "OK", "OK", nullptr, nullptr, "s0, SELinux enforcing", "context"}},
    {"PermissiveModeUnseen",
     With([](Device* d) {
       d->enforce_error = 0; d->enforce = "0";
       d->lstat_error = EACCES; d->list_error = EACCES; d->connect_error = EACCES;
     }),
     {"NOT_RUN", "NOT_RUN", "OK", "FAILED", nullptr, "DAC", "SELinux is permissive here",
      "connect"}},
    {"SelinuxOffModeUnseen",
     With([](Device* d) {
       d->enforce_exists = ENOENT;
       d->lstat_error = EACCES; d->list_error = EACCES; d->connect_error = EACCES;
     }),
     {"NOT_RUN", "NOT_RUN", "NOT_RUN", "FAILED", nullptr, "DAC", "SELinux is disabled here",
      "connect"}},
    {"SelinuxOffModeAllows",
     With([](Device* d) { d->enforce_exists = ENOENT; d->connect_error = EACCES; }),
     {"OK", "OK", "NOT_RUN", "FAILED", nullptr, nullptr, "neither the socket's mode nor SELinux",
      "connect"}},
    {"ContextUnreadable", With([](Device* d) { d->context_error = EACCES; }),
     {"OK", "OK", "NOT_RUN", "OK", nullptr, nullptr,
      "cannot see from here: this process's context cannot be read", "context"}},
    {"StatOtherError", With([](Device* d) { d->lstat_error = ELOOP; d->connect_error = ELOOP; }),
     {"FAILED", "NOT_RUN", "OK", "FAILED", nullptr, nullptr, "stat: ELOOP", "socket"}},
};

const AppCheck& Named(const std::vector<AppCheck>& checks, const std::string& name) {
  for (const AppCheck& check : checks) {
    if (name == check.name) return check;
  }
  ADD_FAILURE() << "no check " << name;
  return checks.front();
}

std::string Text(const AppCheck& check) {
  return std::string(check.name) + ": " + check.state + ": " +
         (check.failure != nullptr ? std::string(check.failure) + ": " : "") + check.detail +
         (check.mend.empty() ? "" : " / mend: " + check.mend);
}

std::string Word(const char* word) { return word != nullptr ? word : "(none)"; }

class AppDoctorRows : public testing::TestWithParam<Row> {};

TEST_P(AppDoctorRows, VerdictsFromWhatTheAppSees) {
  const Row& row = GetParam();
  FakeView view(row.device);
  const rsu::jni::AppDoctorResult result = rsu::jni::RunAppDoctor(view, kPath);
  std::string all;
  for (const AppCheck& check : result.checks) all += Text(check) + "\n";
  SCOPED_TRACE(all);

  ASSERT_EQ(4u, result.checks.size());
  const char* names[] = {"socket", "dac_write", "context", "connect"};
  const char* states[] = {row.expect.socket, row.expect.dac, row.expect.context,
                          row.expect.connect};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_STREQ(names[i], result.checks[i].name);
    EXPECT_STREQ(states[i], result.checks[i].state) << names[i];
    if (std::string(states[i]) == "FAILED") {
      EXPECT_FALSE(result.checks[i].mend.empty()) << names[i];
    }
  }
  EXPECT_EQ(Word(row.expect.socket_failure), Word(Named(result.checks, "socket").failure));
  EXPECT_EQ(Word(row.expect.connect_failure), Word(Named(result.checks, "connect").failure));
  EXPECT_NE(std::string::npos, Named(result.checks, row.expect.where).detail.find(row.expect.phrase))
      << "wanted \"" << row.expect.phrase << "\" in " << row.expect.where;
  EXPECT_EQ(row.device.connect_error == 0, result.connected);
  // The listing is asked only where stat() could not say.
  EXPECT_EQ(row.device.lstat_error == EACCES, view.listed());
  // No verdict from no data: without the socket's mode, the DAC check never fails.
  if (row.device.lstat_error != 0) {
    EXPECT_STRNE("FAILED", Named(result.checks, "dac_write").state);
  }
}

INSTANTIATE_TEST_SUITE_P(Devices, AppDoctorRows, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) { return info.param.name; });

// What the table of connect failures concludes from a device's answers, gathered here from the
// row itself rather than by the doctor's own code.
ConnectSeen TableSeen(const Device& d) {
  ConnectSeen seen;
  seen.error = d.connect_error;
  if (d.lstat_error == 0) {
    seen.path = S_ISSOCK(d.mode) ? ConnectSeen::Path::kSocket : ConnectSeen::Path::kOther;
    if (S_ISSOCK(d.mode)) {
      struct stat st {};
      st.st_mode = d.mode;
      st.st_uid = kRadio;
      st.st_gid = kSystem;
      seen.may_write = rsu::protocol::DacWrite(st, kApp, kApp, {}).may_write;
    }
  } else if (d.lstat_error == EACCES && d.list_error == 0 && d.d_type != DT_UNKNOWN) {
    seen.path = d.d_type == DT_SOCK ? ConnectSeen::Path::kSocket : ConnectSeen::Path::kOther;
  }
  if (d.enforce_exists == ENOENT) {
    seen.selinux = ConnectSeen::Selinux::kOff;
    return seen;
  }
  if (d.enforce_error == 0) {
    seen.selinux = std::string(d.enforce) == "0" ? ConnectSeen::Selinux::kPermissive
                                                 : ConnectSeen::Selinux::kEnforcing;
  }
  const std::string context = d.context;
  seen.categories = d.context_error == 0 && std::count(context.begin(), context.end(), ':') == 4;
  return seen;
}

// The doctor draws the table's verdict, and says a gate's mend in the table's words.
TEST_P(AppDoctorRows, VerdictAndMendsAreTheTables) {
  const Row& row = GetParam();
  FakeView view(row.device);
  const rsu::jni::AppDoctorResult result = rsu::jni::RunAppDoctor(view, kPath);
  const AppCheck& connect = Named(result.checks, "connect");
  SCOPED_TRACE(Text(connect));
  if (row.device.connect_error != 0) {
    const std::optional<ConnectFailure> gate = JudgeConnect(TableSeen(row.device)).Gate();
    EXPECT_EQ(Word(gate ? rsu::protocol::ConnectFailureWord(*gate) : nullptr),
              Word(connect.failure));
  }
  for (const AppCheck& check : result.checks) {
    if (check.failure == nullptr) continue;
    const rsu::protocol::ConnectFailureRow* failure =
        rsu::protocol::FindConnectFailure(check.failure);
    ASSERT_NE(nullptr, failure) << check.name;
    if (failure->kind == ConnectFailure::kNoSocket && check.mend == rsu::protocol::kSocketReplacedMend) {
      continue;
    }
    // SELinux's two are the shell's to tell apart: the app's doctor sends the user there.
    if (failure->kind == ConnectFailure::kSelinuxRule ||
        failure->kind == ConnectFailure::kMlsConstraint) {
      continue;
    }
    EXPECT_EQ(failure->mend, check.mend) << check.name;
  }
  const AppCheck& context = Named(result.checks, "context");
  if (context.detail.find("categories") != std::string::npos) {
    EXPECT_EQ(ConnectFailureMend(ConnectFailure::kMlsConstraint), context.mend);
  }
}

TEST(AppDoctor, ConnectErrnoIsNamed) {
  Device device;
  device.connect_error = EACCES;
  FakeView view(device);
  const auto result = rsu::jni::RunAppDoctor(view, kPath);
  EXPECT_EQ(EACCES, Named(result.checks, "connect").error);
  EXPECT_NE(std::string::npos, Named(result.checks, "connect").mend.find("rsu doctor --app"));
}

}  // namespace
