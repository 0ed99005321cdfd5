// The natives of com.rsu.simlock.SimLockDoctor: what the app itself can see of its way to
// rild-oem (the socket's presence, type and mode; whether its uid may write it; its own context;
// its own connect, errno named; the read-only operations and their causes). An app may not ask
// the policy (the platform forbids compute_av to app domains), so where SELinux refuses, this says
// so and leaves the rule or MLS question to `rsu doctor --app` from a shell.
//
// Only <jni.h> and libc: the JNI library of a vendor app gets no libnativehelper.
#include "jni/doctor_jni.h"

#include <errno.h>
#include <stdio.h>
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

#include "rsu_simlock/rsu_simlock.h"
#include "rsu_simlock/rsu_simlock_cause.h"
#include "tools/common/connect_failures.h"

namespace {

using rsu::tools::ConnectFailure;
using rsu::tools::ConnectFailureWord;

// FindClass wants the name with slashes, not dots. RegisterDoctorNatives looks the class up by
// this string, so renaming or moving the Java class without changing it makes registration return
// false.
constexpr char kDoctorClass[] = "com/rsu/simlock/SimLockDoctor";

// The states as SimLockDoctor.State names them.
constexpr const char* kOk = "OK";
constexpr const char* kWarning = "WARNING";
constexpr const char* kFailed = "FAILED";
constexpr const char* kNotRun = "NOT_RUN";

// One row of the result. A check starts as NOT_RUN, so a path that sets only the detail reports
// itself as not run. The plain pointers are borrowed, not copied: what they point to must live
// until NativeRun has turned the row into Java strings.
struct AppCheck {
  explicit AppCheck(const char* check_name) : name(check_name) {}
  const char* name;
  const char* state = kNotRun;
  std::string detail;
  std::string mend;            // "" for none
  const char* failure = nullptr;  // a word of connect_failures.h
  const char* error = nullptr;    // errno's name
  // The default is -1 rather than 0 because 0 is itself a kind, RSU_CAUSE_NONE; NativeRun passes a
  // negative value on as null.
  int cause = -1;                 // enum rsu_cause_kind, -1 for none
};

// Gives a form such as "EACCES (Permission denied)", or "errno N (...)" when ErrnoSymbol has no
// name for the number. It takes the error as an argument, so callers save errno first and later
// calls cannot change it.
std::string ErrnoText(int error) {
  const char* symbol = rsu::tools::ErrnoSymbol(error);
  const std::string name = symbol != nullptr ? symbol : "errno " + std::to_string(error);
  return name + " (" + strerror(error) + ")";
}

// The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits: a
// socket's st_mode of 0140666 becomes "0666".
std::string Octal(mode_t mode) {
  // Four octal digits at most remain after the mask, so they and the terminator fit.
  char text[8];
  (void)snprintf(text, sizeof(text), "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Reads at most 256 bytes, and a longer file is cut there without notice. Trailing newlines and
// NULs are stripped, so a file holding only those gives true with an empty string. On failure *out
// keeps its old value.
bool ReadSmallFile(const char* path, std::string* out) {
  FILE* file = fopen(path, "re");
  if (file == nullptr) return false;
  char buffer[256];
  const size_t n = fread(buffer, 1, sizeof(buffer), file);
  // The error flag has to be read before fclose, after which the stream may not be touched.
  const bool failed = ferror(file) != 0;
  (void)fclose(file);
  if (failed) return false;
  out->assign(buffer, n);
  while (!out->empty() && (out->back() == '\0' || out->back() == '\n')) out->pop_back();
  return true;
}

// Judges the mode bits alone, in the kernel's order: the first class that matches decides, and
// later ones are not tried. With mode 0606, a member of the group is refused although others may
// write. Uid 0 passes whatever the mode says.
bool MayWrite(const struct stat& st) {
  const uid_t uid = geteuid();
  if (uid == 0) return true;
  if (uid == st.st_uid) return (st.st_mode & S_IWUSR) != 0;
  bool member = getegid() == st.st_gid;
  // A size of 0 asks only for the number of supplementary groups. The second call has to return
  // the same number, or the process counts as no member through them.
  const int n = getgroups(0, nullptr);
  if (!member && n > 0) {
    std::vector<gid_t> groups(static_cast<size_t>(n));
    if (getgroups(n, groups.data()) == n) {
      member = std::find(groups.begin(), groups.end(), st.st_gid) != groups.end();
    }
  }
  if (member) return (st.st_mode & S_IWGRP) != 0;
  return (st.st_mode & S_IWOTH) != 0;
}

// Holds what the checks learn from one another. Each check appends exactly one row on every path,
// so the result has seven rows in a fixed order, also when early checks fail.
class AppDoctor {
 public:
  explicit AppDoctor(std::string path) : path_(std::move(path)) {}

  // The order matters. CheckSocket fills st_ and the socket flags that CheckDac needs; CheckDac
  // and CheckContext leave may_write_ and has_categories_, with which CheckConnect explains a
  // refusal; and the operations run only once CheckConnect has set connected_.
  std::vector<AppCheck> Run() {
    CheckSocket();
    CheckDac();
    CheckContext();
    CheckConnect();
    CheckOperation("api_version", rsu_get_api_version);
    CheckOperation("modem_status", rsu_get_modem_status);
    CheckOperation("sim_slots", rsu_get_sim_slots);
    // The rows are moved out, so an AppDoctor serves for one run.
    return std::move(checks_);
  }

 private:
  void CheckSocket() {
    AppCheck check("socket");
    // lstat does not follow a symbolic link, so a link at this path is reported as not a socket,
    // even if it leads to one.
    if (lstat(path_.c_str(), &st_) != 0) {
      // Saved at once, because building the strings below may change errno.
      const int error = errno;
      check.error = rsu::tools::ErrnoSymbol(error);
      check.state = kFailed;
      check.detail = path_ + ": " + ErrnoText(error);
      if (error == ENOENT || error == ENOTDIR) {
        check.failure = ConnectFailureWord(ConnectFailure::kNoSocket);
        check.mend = "the daemon is not running: init creates its socket when it starts it";
      } else {
        check.mend = "this app may not look at /dev/socket: see its SELinux domain";
      }
      checks_.push_back(check);
      return;
    }
    // Set before the type is tested, so that exists_ without is_socket_ means that something else
    // sits at the path. CheckConnect needs that difference to read ECONNREFUSED.
    exists_ = true;
    const std::string facts = "mode " + Octal(st_.st_mode) + ", owner " +
                              std::to_string(st_.st_uid) + ", group " + std::to_string(st_.st_gid);
    if (!S_ISSOCK(st_.st_mode)) {
      check.state = kFailed;
      check.failure = ConnectFailureWord(ConnectFailure::kNoSocket);
      check.detail = path_ + " is not a socket (" + facts + ")";
      check.mend = "something else took the socket's place: the daemon's socket must be there";
      checks_.push_back(check);
      return;
    }
    is_socket_ = true;
    check.state = kOk;
    check.detail = path_ + " is a socket, " + facts;
    checks_.push_back(check);
  }

  void CheckDac() {
    AppCheck check("dac_write");
    if (!is_socket_) {
      check.detail = "not run: no socket to write";
    } else if (MayWrite(st_)) {
      check.state = kOk;
      check.detail = "uid " + std::to_string(geteuid()) + " may write it (mode " +
                     Octal(st_.st_mode) + ")";
    } else {
      // Cleared only here, after the mode bits were really judged. Without a socket it stays true,
      // and CheckConnect then does not blame the mode.
      may_write_ = false;
      check.state = kFailed;
      check.failure = ConnectFailureWord(ConnectFailure::kDac);
      check.detail = "uid " + std::to_string(geteuid()) + " may not write it: mode " +
                     Octal(st_.st_mode) + ", owner " + std::to_string(st_.st_uid) + ", group " +
                     std::to_string(st_.st_gid);
      check.mend = "the daemon's .rc must create the socket with mode 0666 (socket rild-oem "
                   "stream 0666 radio system); SELinux keeps other processes out";
    }
    checks_.push_back(check);
  }

  void CheckContext() {
    AppCheck check("context");
    std::string enforce;
    // Only whether the file can be read counts here; its value is not looked at, so permissive and
    // enforcing mode go the same way.
    if (!ReadSmallFile("/sys/fs/selinux/enforce", &enforce)) {
      check.detail = "not run: SELinux disabled here";
      checks_.push_back(check);
      return;
    }
    if (!ReadSmallFile("/proc/self/attr/current", &context_) || context_.empty()) {
      check.state = kWarning;
      check.detail = "this process's context cannot be read";
      checks_.push_back(check);
      return;
    }
    check.state = kOk;
    check.detail = context_;
    // user:role:type:level, the level after the third colon; categories follow the sensitivity.
    size_t colon = 0;
    // For "u:r:untrusted_app:s0:c512,c768" the loop stops at the colons at 1, 3 and 17, and the
    // further colon at 20 shows that there are categories. "u:r:radio:s0" has none after its
    // third, at 9. A context with fewer than three colons ends in npos and is taken as having no
    // categories.
    for (int i = 0; i < 3 && colon != std::string::npos; ++i) colon = context_.find(':', colon + 1);
    if (colon != std::string::npos && context_.find(':', colon + 1) != std::string::npos) {
      has_categories_ = true;
      check.state = kWarning;
      check.detail += ": its level has categories, which the MLS constraint denies the daemon's "
                      "socket at s0";
      check.mend = "give this app's seapp_contexts entry levelFrom=none";
    }
    checks_.push_back(check);
  }

  // Makes a connection of its own, apart from the library's, and closes it without sending
  // anything. The errno is then read together with what the earlier checks found, since one errno
  // can have several causes.
  void CheckConnect() {
    AppCheck check("connect");
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int error = 0;
    if (fd < 0) {
      error = errno;
    } else {
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      // The path needs room for its terminating NUL too, so a length equal to sizeof(sun_path) is
      // already too long. The copy below takes the NUL along.
      if (path_.size() >= sizeof(addr.sun_path)) {
        error = ENAMETOOLONG;
      } else {
        memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
        // The errno is kept before close, which may overwrite it.
        if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) error = errno;
      }
      close(fd);
    }
    if (error == 0) {
      connected_ = true;
      check.state = kOk;
      check.detail = "connected";
      checks_.push_back(check);
      return;
    }
    check.state = kFailed;
    check.error = rsu::tools::ErrnoSymbol(error);
    check.detail = "refused: " + ErrnoText(error);
    // Linux also answers ECONNREFUSED when the path is a file that is not a socket. That case
    // belongs with the missing socket, and has to be caught before the next branch, which takes
    // ECONNREFUSED to mean that nobody listens.
    if (error == ENOENT || error == ENOTDIR || (error == ECONNREFUSED && exists_ && !is_socket_)) {
      check.failure = ConnectFailureWord(ConnectFailure::kNoSocket);
      check.detail += ": no socket";
      check.mend = "the daemon is not running: init creates its socket when it starts it";
    } else if (error == ECONNREFUSED) {
      check.failure = ConnectFailureWord(ConnectFailure::kNoDaemon);
      check.detail += ": the socket is there, no daemon listens";
      check.mend = "the daemon is not running (a daemon that died leaves its socket behind)";
    } else if (error == EACCES || error == EPERM) {
      // EACCES does not tell the mode bits from SELinux. If CheckDac found the mode refusing this
      // uid, that explains it; otherwise SELinux is blamed, and the categories decide between the
      // constraint and a missing rule. This is inference, not an answer from the policy.
      if (!may_write_) {
        check.failure = ConnectFailureWord(ConnectFailure::kDac);
        check.detail += ": the socket's mode keeps this uid out";
        check.mend = "the daemon's .rc must create the socket with mode 0666";
      } else {
        check.failure = ConnectFailureWord(has_categories_ ? ConnectFailure::kMlsConstraint
                                                           : ConnectFailure::kSelinuxRule);
        check.detail += has_categories_
                            ? ": SELinux refused it, and this app's level has categories: "
                              "most likely the MLS constraint"
                            : ": SELinux refused it: no rule lets this app's domain connect";
        check.mend = "'rsu doctor --app PACKAGE' from a shell asks the policy which rule is "
                     "missing (an app may not)";
      }
    } else {
      check.mend = "see connect(2) for " + ErrnoText(error);
    }
    checks_.push_back(check);
  }

  // Runs one library operation through the signature that the three read-only calls share. The row
  // tells the modem's refusal, which proves the path to the daemon, from a failure on the way.
  void CheckOperation(const char* name, int (*call)(int, unsigned char*, int)) {
    AppCheck check(name);
    if (!connected_) {
      check.detail = "not run: this app cannot connect (connect)";
      checks_.push_back(check);
      return;
    }
    unsigned char buffer[256] = {};
    const int result = call(MODEM_REQUEST_CODE_DEFAULT, buffer, sizeof(buffer));
    // Zeroed, so that if rsu_last_cause fails the kind is RSU_CAUSE_NONE and the result alone
    // decides the state.
    rsu_cause cause{};
    std::string why;
    // Must follow the call on the same thread, with no other SIM lock call between, since each
    // call replaces the thread's record.
    if (rsu_last_cause(&cause, sizeof(cause)) == 0) {
      check.cause = cause.kind;
      const char* cause_name = rsu_cause_name(cause.kind);
      const char* text = rsu_cause_description(cause.kind);
      why = std::string(cause_name != nullptr ? cause_name : "?") + (text != nullptr ? ": " : "") +
            (text != nullptr ? text : "");
      if (cause.sys_errno != 0) {
        check.error = rsu::tools::ErrnoSymbol(cause.sys_errno);
        why += " (" + ErrnoText(cause.sys_errno) + ")";
      }
    }
    check.detail = "result " + std::to_string(result) + (why.empty() ? "" : ": " + why);
    const bool modem_said = cause.kind == RSU_CAUSE_MODEM_ERROR_3000 ||
                            cause.kind == RSU_CAUSE_MODEM_ERROR_3001 ||
                            cause.kind == RSU_CAUSE_MODEM_ERROR_CODE ||
                            cause.kind == RSU_CAUSE_MODEM_ERROR_NO_CODE;
    // Tested before the result, because "ERROR:3001" returns 1 and would otherwise pass as OK,
    // while "ERROR:3000" returns -3 and would count as a failure.
    if (modem_said) {
      check.state = kWarning;  // the daemon answered: the way to it works
    } else if (result >= 0) {
      check.state = kOk;
    } else {
      check.state = kFailed;
      // Possible even though CheckConnect succeeded, as the operation connects anew and the daemon
      // may have stopped in between.
      if (cause.kind == RSU_CAUSE_CONNECT_FAILED) {
        if (auto kind = rsu::tools::ConnectFailureOfErrno(cause.sys_errno)) {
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
  struct stat st_ {};
  bool exists_ = false;
  bool is_socket_ = false;
  bool may_write_ = true;
  bool connected_ = false;
  bool has_categories_ = false;
  std::string context_;
};

// Fields of one check in the array the Java side takes apart, in this order.
constexpr jsize kFields = 7;

// A new string, or null for nullptr; false with an exception pending when it cannot be made.
bool Put(JNIEnv* env, jobjectArray array, jsize index, const char* text) {
  // The array was created filled with null, so an absent value needs no store.
  if (text == nullptr) return true;
  jstring value = env->NewStringUTF(text);
  if (value == nullptr) return false;
  env->SetObjectArrayElement(array, index, value);
  // Seven rows of seven fields can make up to 49 strings; dropping each reference at once keeps
  // them from piling up in the local reference table.
  env->DeleteLocalRef(value);
  return !env->ExceptionCheck();
}

// Returns all rows in one flat String array, or null with a Java exception pending when an
// allocation or lookup fails.
jobjectArray NativeRun(JNIEnv* env, jclass /*clazz*/, jstring socketPath) {
  const char* chars = env->GetStringUTFChars(socketPath, nullptr);
  if (chars == nullptr) return nullptr;  // OutOfMemoryError pending
  std::string path(chars);
  env->ReleaseStringUTFChars(socketPath, chars);

  const std::vector<AppCheck> checks = AppDoctor(path).Run();
  jclass string_class = env->FindClass("java/lang/String");
  if (string_class == nullptr) return nullptr;
  jobjectArray out =
      env->NewObjectArray(static_cast<jsize>(checks.size()) * kFields, string_class, nullptr);
  env->DeleteLocalRef(string_class);
  if (out == nullptr) return nullptr;
  jsize i = 0;
  for (const AppCheck& check : checks) {
    // Named so that it lives through the whole iteration: fields below keeps a pointer into it.
    const std::string cause = check.cause >= 0 ? std::to_string(check.cause) : "";
    const char* fields[kFields] = {check.name,
                                   check.state,
                                   check.detail.c_str(),
                                   check.mend.empty() ? nullptr : check.mend.c_str(),
                                   check.failure,
                                   check.error,
                                   cause.empty() ? nullptr : cause.c_str()};
    for (const char* field : fields) {
      // The index runs on across rows, so field f of row r lands at 7 * r + f: the state (1) of
      // the third row (2) is element 15. The Java side has to split by the same width.
      if (!Put(env, out, i++, field)) return nullptr;
    }
  }
  return out;
}

// Name and signature must match the Java declaration, a static native method taking a String and
// returning a String array, or RegisterNatives fails.
const JNINativeMethod kDoctorMethods[] = {
    {"nativeRun", "(Ljava/lang/String;)[Ljava/lang/String;", reinterpret_cast<void*>(NativeRun)},
};

}  // namespace

// Has to succeed before Java calls nativeRun, since NativeRun has internal linkage and the VM
// cannot find it by symbol name. On false, a Java exception is normally pending, which the caller
// must clear or let through.
bool RegisterDoctorNatives(JNIEnv* env) {
  jclass doctor = env->FindClass(kDoctorClass);
  if (doctor == nullptr) return false;
  const jint rc = env->RegisterNatives(doctor, kDoctorMethods,
                                       static_cast<jint>(std::size(kDoctorMethods)));
  env->DeleteLocalRef(doctor);
  return rc == JNI_OK;
}
