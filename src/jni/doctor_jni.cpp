// The natives of com.rsu.simlock.SimLockDoctor: what the app itself can see of its way to
// rild-oem (app_doctor.h reasons from it: the socket's presence, type and mode, whether its uid may
// write it, its own context, its own connect, errno named), then the read-only operations and their
// causes. An app may not ask the policy (the platform forbids compute_av to app domains), so where
// SELinux refuses, the checks say which gates they cannot tell apart and leave the question to
// `rsu doctor --app` from a shell.
//
// Only <jni.h> and libc: the JNI library of a vendor app gets no libnativehelper.
#include "jni/doctor_jni.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "jni/app_doctor.h"
#include "protocol/causes.h"
#include "protocol/connect_failures.h"
#include "rsu_simlock/rsu_simlock.h"
#include "rsu_simlock/rsu_simlock_cause.h"

namespace {

using rsu::jni::AppCheck;
using rsu::jni::ErrnoText;
using rsu::jni::kFailed;
using rsu::jni::kOk;
using rsu::jni::kWarning;
using rsu::protocol::ConnectFailureWord;

// FindClass wants the name with slashes, not dots. RegisterDoctorNatives looks the class up by
// this string, so renaming or moving the Java class without changing it makes registration return
// false.
constexpr char kDoctorClass[] = "com/rsu/simlock/SimLockDoctor";

// The system calls, as the app makes them.
class RealView : public rsu::jni::AppView {
 public:
  int Lstat(const std::string& path, struct stat* st) override {
    return lstat(path.c_str(), st) == 0 ? 0 : errno;
  }

  int EntryType(const std::string& dir, const std::string& name, unsigned char* type) override {
    DIR* listing = opendir(dir.c_str());
    if (listing == nullptr) return errno;
    int error = ENOENT;
    errno = 0;
    while (const dirent* entry = readdir(listing)) {
      if (name == entry->d_name) {
        *type = entry->d_type;
        error = 0;
        break;
      }
    }
    if (error != 0 && errno != 0) error = errno;
    (void)closedir(listing);
    return error;
  }

  int Connect(const std::string& path) override {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    int error = 0;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr.sun_path)) {
      error = ENAMETOOLONG;
    } else {
      memcpy(addr.sun_path, path.c_str(), path.size() + 1);
      if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) error = errno;
    }
    (void)close(fd);
    return error;
  }

  int ReadFile(const char* path, std::string* text) override {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    const int error = n < 0 ? errno : 0;
    (void)close(fd);
    if (error != 0) return error;
    text->assign(buffer, static_cast<size_t>(n));
    while (!text->empty() && (text->back() == '\0' || text->back() == '\n')) text->pop_back();
    return 0;
  }

  int Exists(const char* path) override {
    struct stat st {};
    return stat(path, &st) == 0 ? 0 : errno;
  }

  uid_t Uid() override { return geteuid(); }

  bool InGroup(gid_t gid) override {
    if (getegid() == gid) return true;
    const int n = getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    return getgroups(n, groups.data()) == n &&
           std::find(groups.begin(), groups.end(), gid) != groups.end();
  }
};

class AppDoctor {
 public:
  explicit AppDoctor(std::string path) : path_(std::move(path)) {}

  std::vector<AppCheck> Run() {
    RealView view;
    rsu::jni::AppDoctorResult access = rsu::jni::RunAppDoctor(view, path_);
    checks_ = std::move(access.checks);
    connected_ = access.connected;
    CheckOperation("api_version", rsu_get_api_version);
    CheckOperation("modem_status", rsu_get_modem_status);
    CheckOperation("sim_slots", rsu_get_sim_slots);
    return std::move(checks_);
  }

 private:
  void CheckOperation(const char* name, int (*call)(int, unsigned char*, int)) {
    AppCheck check(name);
    if (!connected_) {
      check.detail = "not run: this app cannot connect (connect)";
      checks_.push_back(check);
      return;
    }
    unsigned char buffer[256] = {};
    const int result = call(MODEM_REQUEST_CODE_DEFAULT, buffer, sizeof(buffer));
    rsu_cause cause{};
    std::string why;
    if (rsu_last_cause(&cause, sizeof(cause)) == 0) {
      check.cause = cause.kind;
      const char* cause_name = rsu_cause_name(cause.kind);
      const char* text = rsu_cause_description(cause.kind);
      why = std::string(cause_name != nullptr ? cause_name : "?") + (text != nullptr ? ": " : "") +
            (text != nullptr ? text : "");
      if (cause.sys_errno != 0) {
        check.error = cause.sys_errno;
        why += " (" + ErrnoText(cause.sys_errno) + ")";
      }
    }
    check.detail = "result " + std::to_string(result) + (why.empty() ? "" : ": " + why);
    if (rsu::protocol::IsModemError(cause.kind)) {
      check.state = kWarning;  // the daemon answered: the way to it works
    } else if (result >= 0) {
      check.state = kOk;
    } else {
      check.state = kFailed;
      if (rsu::protocol::OutcomeOf(cause.kind) == rsu::protocol::Outcome::kConnect) {
        if (auto kind = rsu::protocol::ConnectFailureOfErrno(cause.sys_errno)) {
          check.failure = ConnectFailureWord(*kind);
        }
      }
      check.mend = cause.kind == RSU_CAUSE_NO_REPLY
                       ? "the daemon closed the connection without a reply: see its log"
                       : "see the library's log lines of this call (rsu log on a capture)";
    }
    checks_.push_back(check);
  }

  std::string path_;
  std::vector<AppCheck> checks_;
  bool connected_ = false;
};

// SimLockDoctor.Check's constructor for the natives: name, state's name, detail, mend (null for
// none), failure (null for none), errno (0 for none), cause kind (-1 for none).
constexpr char kCheckClass[] = "com/rsu/simlock/SimLockDoctor$Check";
constexpr char kCheckInit[] =
    "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/"
    "String;II)V";

// A new string, or null for nullptr; false with an exception pending when it cannot be made.
bool NewText(JNIEnv* env, const char* text, jstring* out) {
  *out = nullptr;
  if (text == nullptr) return true;
  *out = env->NewStringUTF(text);
  return *out != nullptr;
}

// One check as a Java object, or null with an exception pending.
jobject NewCheck(JNIEnv* env, jclass check_class, jmethodID init, const AppCheck& check) {
  const char* texts[] = {check.name, check.state, check.detail.c_str(),
                         check.mend.empty() ? nullptr : check.mend.c_str(), check.failure};
  jstring strings[std::size(texts)] = {};
  bool made = true;
  for (size_t i = 0; i < std::size(texts) && made; ++i) made = NewText(env, texts[i], &strings[i]);
  jobject object = made ? env->NewObject(check_class, init, strings[0], strings[1], strings[2],
                                         strings[3], strings[4], static_cast<jint>(check.error),
                                         static_cast<jint>(check.cause))
                        : nullptr;
  for (jstring string : strings) {
    if (string != nullptr) env->DeleteLocalRef(string);
  }
  return object;
}

// Java: Check[] SimLockDoctor.nativeRun(String socketPath)
jobjectArray NativeRun(JNIEnv* env, jclass /*clazz*/, jstring socketPath) {
  const char* chars = env->GetStringUTFChars(socketPath, nullptr);
  if (chars == nullptr) return nullptr;  // OutOfMemoryError pending
  std::string path(chars);
  env->ReleaseStringUTFChars(socketPath, chars);

  const std::vector<AppCheck> checks = AppDoctor(path).Run();
  jclass check_class = env->FindClass(kCheckClass);
  if (check_class == nullptr) return nullptr;
  jmethodID init = env->GetMethodID(check_class, "<init>", kCheckInit);
  jobjectArray out = init == nullptr ? nullptr
                                     : env->NewObjectArray(static_cast<jsize>(checks.size()),
                                                           check_class, nullptr);
  for (jsize i = 0; out != nullptr && i < static_cast<jsize>(checks.size()); ++i) {
    jobject check = NewCheck(env, check_class, init, checks[static_cast<size_t>(i)]);
    if (check == nullptr) {
      out = nullptr;  // the exception is pending; the local array goes with the frame
      break;
    }
    env->SetObjectArrayElement(out, i, check);
    env->DeleteLocalRef(check);
  }
  env->DeleteLocalRef(check_class);
  return out;
}

const JNINativeMethod kDoctorMethods[] = {
    {"nativeRun", "(Ljava/lang/String;)[Lcom/rsu/simlock/SimLockDoctor$Check;",
     reinterpret_cast<void*>(NativeRun)},
};

}  // namespace

bool RegisterDoctorNatives(JNIEnv* env) {
  jclass doctor = env->FindClass(kDoctorClass);
  if (doctor == nullptr) return false;
  const jint rc =
      env->RegisterNatives(doctor, kDoctorMethods, static_cast<jint>(std::size(kDoctorMethods)));
  env->DeleteLocalRef(doctor);
  return rc == JNI_OK;
}
