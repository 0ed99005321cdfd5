// The SELinux side of rsu doctor: the seam through which it reads labels and contexts and asks the
// policy, the real one over libselinux (opened at run time, so rsu builds and runs where it is
// missing), and the plain-text parts it evaluates itself: contexts, seapp_contexts entries and the
// MLS level an entry gives an app.
#pragma once

#include <sys/types.h>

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
  // The file's label (the security.selinux attribute), or nullopt with errno's value in `error`
  // (ENODATA: it has none).
  virtual std::optional<std::string> FileLabel(const std::string& path, int* error) = 0;
  // A process's context (/proc/PID/attr/current; pid 0 for this process).
  virtual std::optional<std::string> ProcessContext(const std::string& proc, pid_t pid) = 0;
  // The context of the peer of a connected socket.
  virtual std::optional<std::string> PeerContext(int fd) = 0;
  // The policy's verdict on `perm` of class `tclass` for `scon` on `tcon`, as the policy gives it
  // whether or not it is enforced.
  virtual Verdict Decide(const std::string& scon, const std::string& tcon,
                         const std::string& tclass, const std::string& perm,
                         std::string* error) = 0;
};

// The machine's: selinuxfs for the mode, the security.selinux attribute for labels, /proc for
// contexts, libselinux (libselinux.so.1 or libselinux.so, dlopen'd) for verdicts.
std::unique_ptr<Selinux> SystemSelinux();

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
};
Decision DecideWithCause(Selinux& selinux, const std::string& scon, const std::string& tcon,
                         const std::string& tclass, const std::string& perm);

// One line of a seapp_contexts file: its selectors and outputs as written.
struct SeappEntry {
  std::string file;
  int line = 0;
  std::string text;                                       // the line as written
  std::vector<std::pair<std::string, std::string>> pairs;  // key=value, in order
  const std::string* Get(const std::string& key) const;
};

// The entries of a seapp_contexts file's text; `neverallow` lines and comments are not entries.
std::vector<SeappEntry> ParseSeappContexts(const std::string& file, const std::string& text);

// The entry that gives an app of `package` its domain, among the entries of all files in order:
// one with user=_app (or no user) and name=package, and, where the app's seinfo is known (not
// ""), no other seinfo=; of several, the one read last. nullopt when the package has none (it then
// gets the platform's default app domain).
std::optional<SeappEntry> SeappEntryFor(const std::vector<SeappEntry>& entries,
                                        const std::string& package,
                                        const std::string& seinfo = "");

// The level an entry gives the app of `uid`: "s0" plus the categories its levelFrom (user, app,
// all) derives from the uid, as the platform computes them; its level= where it has no levelFrom.
// nullopt when categories are wanted and the uid is not known.
std::optional<std::string> SeappLevel(const SeappEntry& entry, std::optional<uid_t> uid);

}  // namespace rsu::doctor
