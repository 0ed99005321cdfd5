/*
 * Finds what the SELinux policy decides for an access and why, and works out which entry and MLS
 * level an app gets from seapp_contexts text. SystemSelinuxImpl reads labels and contexts from the
 * kernel and loads libselinux on the first question to the policy, keeping the outcome for later
 * ones. DecideWithCause goes through the Selinux interface alone and may ask twice. The seapp
 * functions touch no system state: ParseSeappContexts makes entries, SeappEntryFor picks one, and
 * SeappLevel turns it and a uid into a level.
 */
#include "selinux.h"

#include <android-base/file.h>
#include <android-base/strings.h>
#include <dlfcn.h>
#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>

#include "probe.h"

namespace rsu::doctor {
namespace {

// What a context read from the kernel carries: a trailing NUL and, from /proc, a newline.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\0' || text.back() == '\n')) text.pop_back();
  return text;
}

// libselinux's few calls the doctor makes, with its own types (<selinux/selinux.h> is not needed
// to build rsu).
struct AvDecision {
  // The library fills this struct through a pointer, so the order and size of the fields must
  // match its own struct av_decision.
  unsigned int allowed, decided, auditallow, auditdeny, seqno, flags;
};
using StringToClass = unsigned short (*)(const char*);
using StringToPerm = unsigned int (*)(unsigned short, const char*);
using ComputeAv = int (*)(const char*, const char*, unsigned short, unsigned int, AvDecision*);

class SystemSelinuxImpl : public Selinux {
 public:
  Mode mode() override {
    std::string enforce;
    // selinuxfs is where the kernel says SELinux is on; /proc/filesystems alone would only say
    // it is built in.
    if (!android::base::ReadFileToString("/sys/fs/selinux/enforce", &enforce)) {
      // ProcessContext and PeerContext ask for the mode first and give nullopt on kDisabled, so a
      // failed read here silences both.
      return Mode::kDisabled;
    }
    return Trimmed(enforce) == "1" ? Mode::kEnforcing : Mode::kPermissive;
  }

  bool CanDecide(std::string* why) override {
    if (!Open()) {
      *why = "libselinux cannot be loaded (" + load_error_ + ")";
      return false;
    }
    return true;
  }

  std::optional<std::string> FileLabel(const std::string& path, int* error) override {
    char value[256];
    // lgetxattr does not follow a symlink, so a link's own label is read. A label longer than the
    // buffer fails with ERANGE, which the caller gets in error.
    const ssize_t n = lgetxattr(path.c_str(), "security.selinux", value, sizeof(value));
    if (n < 0) {
      *error = errno;
      return std::nullopt;
    }
    return Trimmed(std::string(value, static_cast<size_t>(n)));
  }

  std::optional<std::string> ProcessContext(const std::string& proc, pid_t pid) override {
    // Only where SELinux is on: elsewhere attr/current belongs to another module (AppArmor's
    // profile name) or is refused.
    if (mode() == Mode::kDisabled) return std::nullopt;
    const std::string path =
        proc + "/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/attr/current";
    std::string text;
    if (!android::base::ReadFileToString(path, &text)) return std::nullopt;
    text = Trimmed(text);
    if (text.empty()) return std::nullopt;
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
                 const std::string& perm, std::string* error) override {
    if (!Open()) {
      *error = load_error_;
      return Verdict::kError;
    }
    // The class comes first because permission bits are numbered within a class; 0 is the
    // library's answer for an unknown name in both lookups.
    const unsigned short cls = to_class_(tclass.c_str());
    if (cls == 0) {
      *error = "the policy has no class " + tclass;
      return Verdict::kError;
    }
    const unsigned int av = to_perm_(cls, perm.c_str());
    if (av == 0) {
      *error = "the policy has no permission " + perm + " in class " + tclass;
      return Verdict::kError;
    }
    // The policy's own answer, as selinux_check_access gives it on an enforcing system; asked of
    // the kernel directly, so that a permissive system still says what enforcing would do.
    AvDecision decision{};
    if (compute_av_(scon.c_str(), tcon.c_str(), cls, av, &decision) != 0) {
      *error = std::string("security_compute_av: ") + strerror(errno);
      return Verdict::kError;
    }
    // The mask leaves out other permissions reported as allowed for the same pair: with av 0x2,
    // allowed 0x6 gives kAllow and 0x4 gives kDeny.
    return (decision.allowed & av) == av ? Verdict::kAllow : Verdict::kDeny;
  }

 private:
  // After a call, either handle_ is set and the three function pointers are usable, or load_error_
  // is non-empty and later calls fail at once without another try. Decide relies on this when it
  // calls the pointers unchecked.
  bool Open() {
    if (handle_ != nullptr) return true;
    if (!load_error_.empty()) return false;
    for (const char* name : {"libselinux.so.1", "libselinux.so"}) {
      handle_ = dlopen(name, RTLD_NOW | RTLD_LOCAL);
      if (handle_ != nullptr) break;
    }
    if (handle_ == nullptr) {
      // dlerror describes the latest failure, so the message is about the second name tried. The
      // fallback text keeps load_error_ non-empty, which is what marks the failure as final.
      const char* message = dlerror();
      load_error_ = message != nullptr ? message : "not found";
      return false;
    }
    to_class_ = reinterpret_cast<StringToClass>(dlsym(handle_, "string_to_security_class"));
    to_perm_ = reinterpret_cast<StringToPerm>(dlsym(handle_, "string_to_av_perm"));
    compute_av_ = reinterpret_cast<ComputeAv>(dlsym(handle_, "security_compute_av_flags"));
    if (to_class_ == nullptr || to_perm_ == nullptr || compute_av_ == nullptr) {
      load_error_ = "libselinux lacks string_to_security_class, string_to_av_perm or "
                    "security_compute_av_flags";
      dlclose(handle_);
      // Without this reset the next Open would return true although a function pointer is null.
      handle_ = nullptr;
      return false;
    }
    return true;
  }

  void* handle_ = nullptr;
  std::string load_error_;
  StringToClass to_class_ = nullptr;
  StringToPerm to_perm_ = nullptr;
  ComputeAv compute_av_ = nullptr;
};

}  // namespace

std::unique_ptr<Selinux> SystemSelinux() { return std::make_unique<SystemSelinuxImpl>(); }

// "u:r:shell:s0:c1,c2" gives u, r, shell and the level "s0:c1,c2", since the loop consumes just
// three colons. An empty type or level is refused; an empty user or role passes.
std::optional<Context> Context::Parse(const std::string& text) {
  Context context;
  std::string* fields[] = {&context.user, &context.role, &context.type};
  size_t start = 0;
  for (std::string* field : fields) {
    const size_t colon = text.find(':', start);
    if (colon == std::string::npos) return std::nullopt;
    *field = text.substr(start, colon - start);
    start = colon + 1;
  }
  context.level = text.substr(start);
  if (context.type.empty() || context.level.empty()) return std::nullopt;
  return context;
}

Decision DecideWithCause(Selinux& selinux, const std::string& scon, const std::string& tcon,
                         const std::string& tclass, const std::string& perm) {
  Decision decision;
  decision.verdict = selinux.Decide(scon, tcon, tclass, perm, &decision.error);
  if (decision.verdict == Verdict::kAllow) decision.denial = Denial::kNone;
  if (decision.verdict != Verdict::kDeny) return decision;
  std::optional<Context> source = Context::Parse(scon);
  const std::optional<Context> target = Context::Parse(tcon);
  if (!source || !target || source->level == target->level) {
    // Levels already equal: no MLS constraint of the platform's stands in the way.
    decision.denial = source && target ? Denial::kSelinuxRule : Denial::kUnknown;
    return decision;
  }
  // User, role and type stay, so a changed answer is due to the level alone: a source at
  // s0:c1,c257 and a target at s0 are asked about again with both at s0. If this second question
  // fails, the verdict stays kDeny, denial stays kUnknown and the error text is dropped.
  source->level = target->level;
  std::string error;
  const Verdict lifted = selinux.Decide(source->ToString(), tcon, tclass, perm, &error);
  if (lifted == Verdict::kAllow) {
    decision.denial = Denial::kMlsConstraint;
  } else if (lifted == Verdict::kDeny) {
    decision.denial = Denial::kSelinuxRule;
  }
  return decision;
}

// The first pair wins when a key is repeated. The pointer leads into pairs, so it is valid only
// while the entry lives and pairs is unchanged.
const std::string* SeappEntry::Get(const std::string& key) const {
  for (const auto& [k, v] : pairs) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::vector<SeappEntry> ParseSeappContexts(const std::string& file, const std::string& text) {
  std::vector<SeappEntry> entries;
  int number = 0;
  for (const std::string& raw : android::base::Split(text, "\n")) {
    // Counted before the skips below, so an entry's number is its place in the file, from 1, with
    // blank and comment lines included.
    ++number;
    std::string line = android::base::Trim(raw);
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line = android::base::Trim(line.substr(0, hash));
    if (line.empty() || android::base::StartsWith(line, "neverallow")) continue;
    SeappEntry entry;
    entry.file = file;
    entry.line = number;
    entry.text = line;
    for (const std::string& word : Words(line)) {
      const size_t eq = word.find('=');
      if (eq == std::string::npos) continue;
      entry.pairs.emplace_back(word.substr(0, eq), word.substr(eq + 1));
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::optional<SeappEntry> SeappEntryFor(const std::vector<SeappEntry>& entries,
                                        const std::string& package, const std::string& seinfo) {
  std::optional<SeappEntry> found;
  for (const SeappEntry& entry : entries) {
    const std::string* name = entry.Get("name");
    const std::string* user = entry.Get("user");
    const std::string* wants = entry.Get("seinfo");
    if (name == nullptr || *name != package || entry.Get("domain") == nullptr) continue;
    if (user != nullptr && *user != "_app" && *user != "*") continue;
    // A mismatch needs a value on both sides: for an app with seinfo "platform", an entry saying
    // "media" is passed over and one with no seinfo= is kept.
    if (!seinfo.empty() && wants != nullptr && *wants != seinfo) continue;
    found = entry;
  }
  return found;
}

std::optional<std::string> SeappLevel(const SeappEntry& entry, std::optional<uid_t> uid) {
  const std::string* from = entry.Get("levelFrom");
  // This comes before the uid test because a fixed level needs no uid; with neither key present
  // the level is s0.
  if (from == nullptr || *from == "none") {
    const std::string* level = entry.Get("level");
    return level != nullptr ? *level : std::string("s0");
  }
  if (!uid) return std::nullopt;
  // The platform's split of an app's uid: a user of 100000 uids, apps from 10000 within it.
  constexpr uid_t kUserOffset = 100000;
  constexpr uid_t kAppStart = 10000;
  const uid_t userid = *uid / kUserOffset;
  uid_t appid = *uid % kUserOffset;
  if (appid >= kAppStart) appid -= kAppStart;
  // Each category number sits in its own block of 256, so the app and user parts cannot collide.
  // Uid 1010300 is user 10 and app 300; 300 is 44 in its low byte and 1 above it, giving c44,c257,
  // while the user part is c522,c768. With levelFrom=all the level is s0:c44,c257,c522,c768.
  const std::string app = "c" + std::to_string(appid & 0xffU) + ",c" +
                          std::to_string(256 + ((appid >> 8U) & 0xffU));
  const std::string user = "c" + std::to_string(512 + (userid & 0xffU)) + ",c" +
                           std::to_string(768 + ((userid >> 8U) & 0xffU));
  if (*from == "app") return "s0:" + app;
  if (*from == "user") return "s0:" + user;
  if (*from == "all") return "s0:" + app + "," + user;
  return std::nullopt;
}

}  // namespace rsu::doctor
