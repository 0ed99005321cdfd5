// The machine's SELinux as the doctor reads it with only what a device gives its shell: the
// kernel's own access interface in selinuxfs (the shell may use it: the platform's
// selinux_check_access(shell) grants it security compute_av), else libselinux's exported
// selinux_check_access; labels from the security.selinux attribute, else from file_contexts.
#include <android-base/file.h>
#include <android-base/parseint.h>
#include <android-base/unique_fd.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "doctor.h"
#include "probe.h"
#include "selinux.h"

namespace rsu::doctor {
namespace {

// What a context read from the kernel carries: a trailing NUL and, from /proc, a newline.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\0' || text.back() == '\n')) text.pop_back();
  return text;
}

// A class or permission name as a path part of selinuxfs: nothing but [a-z0-9_].
bool PlainName(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// The av_decision selinuxfs's access file answers with, flags last.
constexpr unsigned int kAvdFlagsPermissive = 0x0001;  // SELINUX_AVD_FLAGS_PERMISSIVE

// The symbols below, by name: the one table the test holds against the platform's version script.
constexpr const char* kSymbols[] = {
    "selinux_check_access", "security_getenforce", "selabel_open", "selabel_lookup",
    "selabel_close",        "freecon",
};

using CheckAccess = int (*)(const char*, const char*, const char*, const char*, void*);
using GetEnforce = int (*)();
using LabelOpen = void* (*)(unsigned int, const void*, unsigned int);
using LabelLookup = int (*)(void*, char**, const char*, int);
using LabelClose = void (*)(void*);
using FreeCon = void (*)(char*);
constexpr unsigned int kSelabelCtxFile = 0;  // SELABEL_CTX_FILE

bool KernelTransact(const std::string& root, const std::string& request, std::string* answer,
                    int* error) {
  android::base::unique_fd fd(open((root + "/access").c_str(), O_RDWR | O_CLOEXEC));
  if (fd == -1 || !android::base::WriteStringToFd(request, fd.get())) {
    *error = errno;
    return false;
  }
  char buffer[256] = {};
  const ssize_t n = TEMP_FAILURE_RETRY(read(fd.get(), buffer, sizeof(buffer) - 1));
  if (n < 0) {
    *error = errno;
    return false;
  }
  answer->assign(buffer, static_cast<size_t>(n));
  return true;
}

class SystemSelinuxImpl : public Selinux {
 public:
  explicit SystemSelinuxImpl(SystemSelinuxOptions options) : options_(std::move(options)) {
    if (!options_.transact) {
      const std::string root = options_.selinuxfs;
      options_.transact = [root](const std::string& request, std::string* answer, int* error) {
        return KernelTransact(root, request, answer, error);
      };
    }
  }
  ~SystemSelinuxImpl() override {
    if (labels_ != nullptr) label_close_(labels_);
    if (handle_ != nullptr) dlclose(handle_);
  }

  Mode mode() override {
    std::string enforce;
    // selinuxfs is where the kernel says SELinux is on; /proc/filesystems alone would only say
    // it is built in.
    if (!android::base::ReadFileToString(options_.selinuxfs + "/enforce", &enforce)) {
      return Mode::kDisabled;
    }
    return Trimmed(enforce) == "1" ? Mode::kEnforcing : Mode::kPermissive;
  }

  bool CanDecide(std::string* why) override {
    if (KernelUsable()) return true;
    if (Open() && check_access_ != nullptr) return true;
    *why = "neither " + options_.selinuxfs + "/access nor libselinux's selinux_check_access can "
           "be used (" + (load_error_.empty() ? "selinux_check_access missing" : load_error_) + ")";
    return false;
  }

  std::string AskedThrough() override {
    if (KernelUsable()) return "the kernel's " + options_.selinuxfs + "/access";
    return "libselinux's selinux_check_access";
  }

  std::optional<std::string> FileLabel(const std::string& path, int* error) override {
    char value[256];
    const ssize_t n = lgetxattr(path.c_str(), "security.selinux", value, sizeof(value));
    if (n < 0) {
      *error = errno;
      return std::nullopt;
    }
    return Trimmed(std::string(value, static_cast<size_t>(n)));
  }

  std::optional<std::string> ExpectedLabel(const std::string& path, mode_t type,
                                           std::string* error) override {
    if (!Open() || label_open_ == nullptr || label_lookup_ == nullptr) {
      *error = load_error_.empty() ? "libselinux has no selabel_lookup" : load_error_;
      return std::nullopt;
    }
    if (labels_ == nullptr) labels_ = label_open_(kSelabelCtxFile, nullptr, 0);
    if (labels_ == nullptr) {
      *error = std::string("selabel_open of file_contexts: ") + strerror(errno);
      return std::nullopt;
    }
    char* context = nullptr;
    if (label_lookup_(labels_, &context, path.c_str(), static_cast<int>(type)) != 0) {
      *error = std::string("selabel_lookup: ") + strerror(errno);
      return std::nullopt;
    }
    std::string out = context != nullptr ? context : "";
    if (context != nullptr && free_con_ != nullptr) free_con_(context);
    return out;
  }

  std::optional<std::string> ProcessContext(const std::string& proc, pid_t pid) override {
    // Only where SELinux is on: elsewhere attr/current belongs to another module (AppArmor's
    // profile name) or is refused.
    if (mode() == Mode::kDisabled) return std::nullopt;
    const std::string path =
        proc + "/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/attr/current";
    std::string text;
    const LinesRead read = ReadLines(path, [&text](const std::string& line, int) {
      text = line;
      return false;
    });
    text = Trimmed(text);
    if (!read.ok || text.empty()) return std::nullopt;
    return text;
  }

  std::optional<std::string> PeerContext(int fd) override {
    if (mode() == Mode::kDisabled) return std::nullopt;
    char value[256];
    socklen_t length = sizeof(value);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERSEC, value, &length) != 0) return std::nullopt;
    std::string text = Trimmed(std::string(value, length));
    if (text.empty()) return std::nullopt;
    return text;
  }

  Verdict Decide(const std::string& scon, const std::string& tcon, const std::string& tclass,
                 const std::string& perm, Note* note) override {
    if (KernelUsable()) return DecideByKernel(scon, tcon, tclass, perm, note);
    return DecideByLibrary(scon, tcon, tclass, perm, note);
  }

 private:
  // The kernel's interface, where selinuxfs shows its classes.
  bool KernelUsable() {
    return access((options_.selinuxfs + "/class").c_str(), R_OK | X_OK) == 0 &&
           access((options_.selinuxfs + "/access").c_str(), F_OK) == 0;
  }

  std::optional<unsigned int> NumberIn(const std::string& path) {
    std::string text;
    unsigned int number = 0;
    if (!android::base::ReadFileToString(path, &text) ||
        !android::base::ParseUint(Trimmed(text), &number)) {
      return std::nullopt;
    }
    return number;
  }

  Verdict DecideByKernel(const std::string& scon, const std::string& tcon,
                         const std::string& tclass, const std::string& perm, Note* note) {
    const std::string dir = options_.selinuxfs + "/class/" + tclass;
    const std::optional<unsigned int> cls = PlainName(tclass) ? NumberIn(dir + "/index")
                                                              : std::nullopt;
    if (!cls || *cls == 0 || *cls > 0xffff) {
      note->error = "the policy has no class " + tclass;
      return Verdict::kError;
    }
    const std::optional<unsigned int> bit =
        PlainName(perm) ? NumberIn(dir + "/perms/" + perm) : std::nullopt;
    if (!bit || *bit == 0 || *bit > 32) {
      note->error = "the policy has no permission " + perm + " in class " + tclass;
      return Verdict::kError;
    }
    const unsigned int av = 1U << (*bit - 1);
    std::string answer;
    int error = 0;
    if (!options_.transact(scon + " " + tcon + " " + std::to_string(*cls), &answer, &error)) {
      note->error = options_.selinuxfs + "/access: " + ErrnoName(error) + " (" +
                    strerror(error) + ")";
      return Verdict::kError;
    }
    // "allowed decided auditallow auditdeny seqno [flags]": hex, but the seqno in decimal.
    const std::vector<std::string> words = Words(Trimmed(answer));
    std::vector<unsigned long> values;
    for (size_t i = 0; i < words.size() && i < 6; ++i) {
      char* end = nullptr;
      errno = 0;
      const unsigned long value = strtoul(words[i].c_str(), &end, i == 4 ? 10 : 16);
      if (errno != 0 || end == words[i].c_str() || *end != '\0') break;
      values.push_back(value);
    }
    if (values.size() < 5) {
      note->error = options_.selinuxfs + "/access answered '" + Trimmed(answer) + "'";
      return Verdict::kError;
    }
    note->permissive_domain = values.size() == 6 && (values[5] & kAvdFlagsPermissive) != 0;
    return (values[0] & av) == av ? Verdict::kAllow : Verdict::kDeny;
  }

  Verdict DecideByLibrary(const std::string& scon, const std::string& tcon,
                          const std::string& tclass, const std::string& perm, Note* note) {
    if (!Open() || check_access_ == nullptr) {
      note->error = load_error_.empty() ? "libselinux has no selinux_check_access" : load_error_;
      return Verdict::kError;
    }
    // selinux_check_access follows the system's mode: where it is permissive it calls every
    // access allowed, so its answer then says nothing.
    if (get_enforce_ == nullptr || get_enforce_() != 1) {
      note->error = "SELinux is not enforcing here (security_getenforce), and "
                    "selinux_check_access then calls every access allowed";
      return Verdict::kError;
    }
    errno = 0;
    if (check_access_(scon.c_str(), tcon.c_str(), tclass.c_str(), perm.c_str(), nullptr) == 0) {
      return Verdict::kAllow;
    }
    if (errno == EACCES) return Verdict::kDeny;
    note->error = "selinux_check_access: " + ErrnoName(errno) + " (" + strerror(errno) + ")";
    return Verdict::kError;
  }

  // Looks up one of kSymbols: no other name is ever asked of libselinux.
  void* Symbol(const char* name) {
    for (const char* known : kSymbols) {
      if (strcmp(known, name) == 0) return dlsym(handle_, name);
    }
    return nullptr;
  }

  bool Open() {
    if (handle_ != nullptr) return true;
    if (!load_error_.empty()) return false;
    for (const std::string& name : options_.libselinux) {
      handle_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle_ != nullptr) break;
    }
    if (handle_ == nullptr) {
      const char* message = dlerror();
      load_error_ = std::string("libselinux cannot be loaded: ") +
                    (message != nullptr ? message : "not found");
      return false;
    }
    check_access_ = reinterpret_cast<CheckAccess>(Symbol("selinux_check_access"));
    get_enforce_ = reinterpret_cast<GetEnforce>(Symbol("security_getenforce"));
    label_open_ = reinterpret_cast<LabelOpen>(Symbol("selabel_open"));
    label_lookup_ = reinterpret_cast<LabelLookup>(Symbol("selabel_lookup"));
    label_close_ = reinterpret_cast<LabelClose>(Symbol("selabel_close"));
    free_con_ = reinterpret_cast<FreeCon>(Symbol("freecon"));
    if (label_close_ == nullptr) label_open_ = nullptr;  // never a handle that cannot be closed
    return true;
  }

  SystemSelinuxOptions options_;
  void* handle_ = nullptr;
  std::string load_error_;
  CheckAccess check_access_ = nullptr;
  GetEnforce get_enforce_ = nullptr;
  LabelOpen label_open_ = nullptr;
  LabelLookup label_lookup_ = nullptr;
  LabelClose label_close_ = nullptr;
  FreeCon free_con_ = nullptr;
  void* labels_ = nullptr;
};

}  // namespace

std::unique_ptr<Selinux> SystemSelinux(SystemSelinuxOptions options) {
  return std::make_unique<SystemSelinuxImpl>(std::move(options));
}

const std::vector<std::string>& LibselinuxSymbols() {
  static const std::vector<std::string> symbols(std::begin(kSymbols), std::end(kSymbols));
  return symbols;
}

}  // namespace rsu::doctor
