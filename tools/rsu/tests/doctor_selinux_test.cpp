// rsu doctor's SELinux as the device has it: libselinux as the device exports it (a stand-in
// linked with the platform's version script, the doctor's looked-up names read against that
// file), and the kernel's own access interface through its seam, up to the report's lines.
#include <android-base/file.h>
#include <android-base/strings.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "doctor/selinux.h"
#include "doctor_fixture.h"

namespace rsu::doctor {
namespace {

using namespace rsu::doctor::test_support;  // NOLINT(google-build-using-namespace): the fixture

constexpr char kLabel[] = "u:object_r:rild_oem_socket:s0";
constexpr char kDaemon[] = "u:r:rild:s0";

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
  GTEST_SKIP() << "no libselinux stand-in: the device's exported.map.txt is not here, or this "
                  "is an HWASan build (tools/rsu/CMakeLists.txt says why)";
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

TEST_F(DoctorTest, KernelVerdictsInTheReport) {
  StartRild();
  ASSERT_EQ(0, chmod(kSocket, 0666));
  selinux_.labels[kSocket] = kLabel;
  selinux_.contexts[getpid()] = kDaemon;  // the daemon: this process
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
