// The SELinux side of rsu doctor: the seam through which it reads labels and contexts and asks the
// policy, the real one over libselinux (opened at run time, so rsu builds and runs where it is
// missing), and the plain-text parts it evaluates itself: contexts, seapp_contexts entries and the
// MLS level an entry gives an app.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rsu::doctor {

// The policy's answer to one access.
enum class Verdict {
  kAllow,
  kDeny,
  kError,  // the policy could not be asked (an invalid context, an unknown class): see `error`
};

class Selinux {
 public:
  enum class Mode { kDisabled, kPermissive, kEnforcing };
  virtual ~Selinux() = default;

  virtual Mode mode() = 0;
  // Whether Decide can be asked; otherwise `why` says what is missing.
  virtual bool CanDecide(std::string* why) = 0;
  // How Decide asks, for people: "the kernel's /sys/fs/selinux/access", ...
  virtual std::string AskedThrough() = 0;
  // The file's label (the security.selinux attribute), or nullopt with errno's value in `error`
  // (ENODATA: it has none; EACCES: no getattr on it, as for the shell on a user build).
  virtual std::optional<std::string> FileLabel(const std::string& path, int* error) = 0;
  // The label the device's file_contexts give a file of this type (S_IFSOCK) at `path`
  // (selabel_lookup): what init gave the socket, read without getattr on it. nullopt with the
  // reason in `error`.
  virtual std::optional<std::string> ExpectedLabel(const std::string& path, mode_t type,
                                                   std::string* error) = 0;
  // A process's context (/proc/PID/attr/current; pid 0 for this process).
  virtual std::optional<std::string> ProcessContext(const std::string& proc, pid_t pid) = 0;
  // The context of the peer of a connected socket.
  virtual std::optional<std::string> PeerContext(int fd) = 0;
  // The policy's verdict on `perm` of class `tclass` for `scon` on `tcon`, as the policy gives it
  // whether or not it is enforced; `note` says why it could not answer (kError), and whether the
  // source domain is permissive (where the kernel says so).
  struct Note {
    std::string error;
    bool permissive_domain = false;
  };
  virtual Verdict Decide(const std::string& scon, const std::string& tcon,
                         const std::string& tclass, const std::string& perm, Note* note) = 0;
};

// Where the machine's SELinux is read (tests point it elsewhere).
struct SystemSelinuxOptions {
  std::string selinuxfs = "/sys/fs/selinux";
  // One transaction with selinuxfs's access file: `request` written, the answer read back on the
  // same descriptor. Unset: the file itself.
  std::function<bool(const std::string& request, std::string* answer, int* error)> transact;
  // The libselinux tried, in order, where the kernel's interface cannot be used.
  std::vector<std::string> libselinux = {"libselinux.so", "libselinux.so.1"};
};

// The machine's: selinuxfs for the mode; verdicts from the kernel's own access interface (class
// and permission numbers from selinuxfs's class/, as libselinux itself does it), else libselinux's
// selinux_check_access with security_getenforce beside it; the security.selinux attribute for
// labels, else selabel_lookup on file_contexts; /proc for contexts.
std::unique_ptr<Selinux> SystemSelinux(SystemSelinuxOptions options = {});

// Every libselinux symbol the doctor looks up: each is exported by the device's libselinux (its
// version script lists it), so that the doctor works with the platform's library as it is.
const std::vector<std::string>& LibselinuxSymbols();

// A context "user:role:type:level", the level being everything after the third colon
// ("s0:c512,c768"); nullopt when it has fewer than four fields.
struct Context {
  std::string user, role, type, level;
  static std::optional<Context> Parse(const std::string& text);
  std::string ToString() const { return user + ":" + role + ":" + type + ":" + level; }
};

// Why an access is denied, told apart by asking again with the subject's level set to the
// target's, where no MLS constraint of Android's policy can deny it: allowed then is the MLS
// constraint; denied still is the SELinux rule (no allow rule, or another constraint).
enum class Denial { kNone, kSelinuxRule, kMlsConstraint, kUnknown };
struct Decision {
  Verdict verdict = Verdict::kError;
  Denial denial = Denial::kUnknown;
  std::string error;  // kError
  bool permissive_domain = false;  // the kernel says the source domain is permissive
};
Decision DecideWithCause(Selinux& selinux, const std::string& scon, const std::string& tcon,
                         const std::string& tclass, const std::string& perm);

}  // namespace rsu::doctor
