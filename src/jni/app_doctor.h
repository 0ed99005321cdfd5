// SimLockDoctor's checks of the app's own way to rild-oem, reasoned from what the app can see: its
// own stat(), directory listing, connect() and errno, and its own SELinux context. An app may not
// ask the policy (the platform forbids compute_av to every app domain but the shell's), so where
// two gates give the same errno, the check says which it cannot tell apart and gives no verdict
// it has no data for. The system calls go through AppView: the JNI library's is the real one, the
// tests' a table of answers.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace rsu::jni {

// The states as SimLockDoctor.State names them.
inline constexpr const char* kOk = "OK";
inline constexpr const char* kWarning = "WARNING";
inline constexpr const char* kFailed = "FAILED";
inline constexpr const char* kNotRun = "NOT_RUN";

struct AppCheck {
  explicit AppCheck(const char* check_name) : name(check_name) {}
  const char* name;
  const char* state = kNotRun;
  std::string detail;
  std::string mend;               // "" for none
  const char* failure = nullptr;  // a word of connect_failures.h
  int error = 0;                  // the errno of the failed system call, 0 for none
  int cause = -1;                 // enum rsu_cause_kind, -1 for none
};

// Each call returns 0 or the errno of the failure.
class AppView {
 public:
  virtual ~AppView() = default;
  virtual int Lstat(const std::string& path, struct stat* st) = 0;
  // The d_type of `name`'s entry in the listing of `dir`: ENOENT when the listing has no such
  // entry, the errno of opendir() or readdir() when it cannot be listed.
  virtual int EntryType(const std::string& dir, const std::string& name, unsigned char* type) = 0;
  virtual int Connect(const std::string& path) = 0;
  // A small file's text, trailing NULs and newlines removed.
  virtual int ReadFile(const char* path, std::string* text) = 0;
  virtual int Exists(const char* path) = 0;
  virtual uid_t Uid() = 0;
  virtual bool InGroup(gid_t gid) = 0;
};

struct AppDoctorResult {
  // socket, dac_write, context, connect: in this order.
  std::vector<AppCheck> checks;
  bool connected = false;
};

AppDoctorResult RunAppDoctor(AppView& view, const std::string& socket_path);

std::string ErrnoText(int error);

}  // namespace rsu::jni
