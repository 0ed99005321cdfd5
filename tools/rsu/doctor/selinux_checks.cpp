// The SELinux gates: the socket's label, the client's context, and the policy's verdicts on
// writing the socket and connecting to the daemon. On a user build the shell has no getattr on
// the socket's label: its label then comes from file_contexts (what init gives it); the daemon is
// found by its program's name in /proc when its descriptors cannot be listed.
#include <android-base/stringprintf.h>
#include <android-base/strings.h>

#include "run.h"

namespace rsu::doctor {
namespace {

using android::base::StringPrintf;
using rsu::protocol::ConnectFailure;
using rsu::protocol::ConnectFailureMend;

constexpr char kStartOrContext[] =
    "start the app (its context is then read from its process) and run rsu doctor --app again, "
    "or give the context as --context u:r:DOMAIN:s0 --uid UID";

std::string EntryWhere(const SeappEntry& entry) {
  return entry.file + ":" + std::to_string(entry.line) + ": " + entry.text;
}

}  // namespace

void Doctor::CheckLabel() {
  Check check = Make("socket_label", "Socket label");
  check.data["selinux"] = ModeKey(mode_);
  if (presence_ == Presence::kAbsent) {
    check.detail = "not run: there is nothing at " + env_.socket_path;
    Add(std::move(check));
    return;
  }
  int error = 0;
  std::optional<std::string> label =
      env_.selinux != nullptr ? env_.selinux->FileLabel(env_.socket_path, &error) : std::nullopt;
  if (mode_ == Selinux::Mode::kDisabled || env_.selinux == nullptr) {
    // A label may still be there (a file system that keeps it), but nothing enforces it.
    check.detail = label ? *label + " (SELinux disabled here: nothing enforces it)"
                         : "no label (SELinux disabled here)";
    check.data["label"] = label ? Json::Value(*label) : Json::Value();
    Add(std::move(check));
    return;
  }
  std::string from = "security.selinux";
  std::string note;
  if (!label) {
    // No getattr on it: what the device's file_contexts give a socket at that path, which is
    // what init labelled it with.
    std::string why;
    label = env_.selinux->ExpectedLabel(env_.socket_path, S_IFSOCK, &why);
    if (!label) {
      CannotSee(&check,
                "its label cannot be read (" + ErrnoName(error) + ") and file_contexts cannot be "
                "asked (" + why + ")",
                "as root (adb root on a userdebug build): ls -Z /dev/socket/rild-oem");
      Add(std::move(check));
      return;
    }
    from = "file_contexts";
    note = " (from file_contexts, as init labels the socket: its own label cannot be read from "
           "here, " + ErrnoName(error) + ")";
  }
  label_ = *label;
  check.data["label"] = *label;
  check.data["label_from"] = from;
  const std::optional<Context> context = Context::Parse(*label);
  const std::string type = context ? context->type : "";
  check.data["type"] = type;
  if (type == "socket_device") {
    Fail(&check, ConnectFailure::kSelinuxRule,
         *label + note + ": the socket has no type of its own, and no app may write a "
                         "socket_device (neverallow appdomain socket_device:sock_file write)",
         "give it a type of its own in the vendor's file_contexts: /dev/socket/rild-oem "
         "u:object_r:rild_oem_socket:s0 (see docs/integration.md)");
  } else if (type == "rild_socket") {
    Fail(&check, ConnectFailure::kSelinuxRule,
         *label + note + ": the platform's rild_socket, which only radio may write "
                         "(neverallow { appdomain -radio } rild_socket:sock_file write)",
         "give it a type of its own in the vendor's file_contexts (see docs/integration.md)");
  } else {
    check.state = State::kOk;
    check.detail = *label + note;
  }
  Add(std::move(check));
}

// An app that is not running: its context from its seapp_contexts entry, where the shell can tell
// which entry is its.
void Doctor::ContextFromSeapp(Check* check) {
  Subject& subject = report_.subject;
  const SeappLookup lookup = LookUpSeapp(env_, subject);
  check->data["seinfo"] = subject.seinfo.empty() ? Json::Value() : Json::Value(subject.seinfo);
  check->data["seapp_rules"] = SeappRulesName(lookup.rules);
  Json::Value read(Json::arrayValue);
  for (const std::string& path : lookup.read) read.append(path);
  check->data["seapp_contexts_read"] = read;
  Json::Value unreadable(Json::arrayValue);
  for (const std::string& why : lookup.unreadable) unreadable.append(why);
  check->data["seapp_contexts_unreadable"] = unreadable;
  std::string unread;
  for (const std::string& why : lookup.unreadable) unread += "; " + why;
  const SeappChoice& choice = lookup.choice;
  if (choice.entry) {
    const SeappEntry& entry = *choice.entry;
    check->data["seapp_entry"] = EntryWhere(entry);
    const std::string* from = entry.Get("levelFrom");
    if (from != nullptr && *from != "none") levels_from_uid_ = *from;
    const std::optional<std::string> level = SeappLevel(entry, subject.uid);
    // The seapp lookup leaves user and role to the zygote's: u and r.
    subject.context = "u:r:" + *entry.Get("domain") + ":" + (level ? *level : std::string("s0"));
    subject.context_source =
        StringPrintf("seapp_contexts entry, %s line %d%s%s", entry.file.c_str(), entry.line,
                     subject.seinfo.empty() ? " (the same whatever its seinfo)" : "",
                     level ? "" : " (its categories need the uid)");
    // An entry of a file that could not be read might have come first.
    if (!lookup.unreadable.empty()) {
      context_caveat_ = "; not weighed, as they could not be read: " +
                        android::base::Join(lookup.unreadable, "; ");
    }
    return;
  }
  check->data["context"] = Json::Value();
  if (!choice.possible.empty()) {
    std::string which;
    for (const SeappEntry& entry : choice.possible) {
      const std::string* seinfo = entry.Get("seinfo");
      which += (which.empty() ? "" : ", ") + *entry.Get("domain") + " (" +
               (seinfo != nullptr ? "seinfo=" + *seinfo : std::string("any other seinfo")) +
               ", " + entry.file + " line " + std::to_string(entry.line) + ")";
    }
    if (choice.none_possible) which += ", or no entry";
    std::string why;
    for (const std::string& unseen : subject.unseen) why += "; " + unseen;
    CannotSee(check,
              subject.package + " is not running, and its seinfo, which picks its seapp_contexts "
              "entry, is only in packages.list" + why + ": its context is one of " + which,
              kStartOrContext);
    return;
  }
  if (lookup.read.empty()) {
    std::string what = subject.package + " is not running, and ";
    if (lookup.unreadable.empty()) {
      what += "none of the seapp_contexts files exists here (" +
              android::base::Join(lookup.absent, ", ") + ")";
    } else {
      what += "its seapp_contexts files cannot be read here: " +
              android::base::Join(lookup.unreadable, "; ");
    }
    CannotSee(check, what,
              std::string(kStartOrContext) + "; or name the device's files with --seapp-contexts");
    return;
  }
  const std::string none = subject.package + " is not running and no seapp_contexts entry "
                           "matches it" + unread;
  if (mode_ == Selinux::Mode::kDisabled) {
    check->detail = "not run: " + none + " (SELinux disabled here)";
    return;
  }
  Fail(check, ConnectFailure::kSelinuxRule,
       none + ": it runs in the platform's default app domain, which may not reach a vendor socket",
       "give the app an entry in vendor_seapp_contexts (user=_app seinfo=... name=" +
           subject.package + " domain=... levelFrom=none) and its seinfo in "
           "mac_permissions.xml (see docs/integration.md)");
}

void Doctor::CheckContext() {
  Check check = Make("context", "Client context");
  Subject& subject = report_.subject;
  check.data["subject"] = SubjectName(subject);
  if (subject.kind == Subject::Kind::kApp && subject.context.empty()) {
    ContextFromSeapp(&check);
    if (subject.context.empty()) {
      Add(std::move(check));
      return;
    }
  }
  check.data["context"] = subject.context.empty() ? Json::Value() : Json::Value(subject.context);
  check.data["source"] = subject.context_source;
  if (subject.context.empty()) {
    if (mode_ == Selinux::Mode::kDisabled) {
      check.detail = "not run: SELinux disabled here, so this process has no context";
    } else {
      CannotSee(&check, "the context of " + SubjectName(subject) + " cannot be read",
                "give it as --context CONTEXT --uid UID");
    }
    Add(std::move(check));
    return;
  }
  check.state = context_caveat_.empty() ? State::kOk : State::kWarning;
  check.detail = subject.context + " (" + subject.context_source + ")" + context_caveat_;
  const std::optional<Context> parsed = Context::Parse(subject.context);
  const bool categories = parsed && parsed->level.find(':') != std::string::npos;
  if (!levels_from_uid_.empty() || categories) {
    check.state = State::kWarning;
    check.detail += levels_from_uid_.empty()
                        ? "; its level has categories"
                        : "; levelFrom=" + levels_from_uid_ + " gives it categories";
    check.mend =
        "the MLS constraint then denies it the socket at s0 unless the socket is mlstrustedobject "
        "and the daemon mlstrustedsubject: give this app's entry levelFrom=none (see "
        "docs/integration.md)";
  }
  Add(std::move(check));
}

// Whether the policy may be asked here; otherwise the check says why not.
bool Doctor::PolicyAskable(Check* check, const std::string& target, const char* target_what) {
  if (mode_ == Selinux::Mode::kDisabled || env_.selinux == nullptr) {
    check->detail = "not run: SELinux disabled here";
    return false;
  }
  if (presence_ == Presence::kAbsent) {
    check->detail = "not run: there is nothing at " + env_.socket_path;
    return false;
  }
  std::string why;
  if (!env_.selinux->CanDecide(&why)) {
    CannotSee(check, "the policy cannot be asked: " + why,
              "on the device as root: sesearch or audit2allow on /sys/fs/selinux/policy");
    return false;
  }
  if (report_.subject.context.empty()) {
    CannotSee(check, "the client's context is not known (see context)", kStartOrContext);
    return false;
  }
  if (target.empty()) {
    CannotSee(check, std::string(target_what) + " is not known",
              "as root (adb root on a userdebug build): ls -Z /dev/socket/rild-oem and ps -AZ");
    return false;
  }
  return true;
}

void Doctor::CheckPolicy(const char* name, const char* title, const char* tclass, const char* perm,
                         const std::string& target) {
  Check check = Make(name, title);
  check.data["class"] = tclass;
  check.data["perm"] = perm;
  check.data["target"] = target.empty() ? Json::Value() : Json::Value(target);
  check.data["source"] =
      report_.subject.context.empty() ? Json::Value() : Json::Value(report_.subject.context);
  const bool is_write = std::string(tclass) == "sock_file";
  if (!PolicyAskable(&check, target, is_write ? "the socket's label" : "the daemon's context")) {
    Add(std::move(check));
    return;
  }
  const std::string& scon = report_.subject.context;
  const Decision decision = DecideWithCause(*env_.selinux, scon, target, tclass, perm);
  check.data["asked_through"] = env_.selinux->AskedThrough();
  check.data["permissive_domain"] = decision.permissive_domain;
  const std::string access = std::string(tclass) + " " + perm + " for " + scon + " on " + target;
  std::string permissive =
      mode_ == Selinux::Mode::kPermissive ? " (SELinux is permissive here: not enforced)" : "";
  if (decision.permissive_domain) {
    permissive += " (the kernel says the client's domain is permissive: not enforced for it, "
                  "as never on a user build)";
  }
  switch (decision.verdict) {
    case Verdict::kAllow:
      check.state = State::kOk;
      check.detail = "allowed: " + access + permissive;
      check.data["verdict"] = "allow";
      break;
    case Verdict::kError:
      check.data["verdict"] = "error";
      CannotSee(&check, "the policy cannot answer " + access + ": " + decision.error,
                "on the device as root: sesearch or audit2allow on /sys/fs/selinux/policy");
      break;
    case Verdict::kDeny:
      check.data["verdict"] = "deny";
      if (decision.denial == Denial::kMlsConstraint) {
        Fail(&check, ConnectFailure::kMlsConstraint,
             "denied: " + access + ": a rule allows it, the MLS constraint denies it at these "
                                   "levels" + permissive,
             std::string(ConnectFailureMend(ConnectFailure::kMlsConstraint)) +
                 (is_write ? " (least privilege), or make the socket's type mlstrustedobject "
                             "and the daemon mlstrustedsubject, which lifts MLS for the whole "
                             "daemon"
                           : ": connectto the daemon at s0 needs equal levels, or a trusted "
                             "daemon"));
      } else {
        Fail(&check, ConnectFailure::kSelinuxRule,
             "denied: " + access + ": no rule allows it" + permissive,
             is_write ? "allow it in the vendor policy: unix_socket_connect(APP_DOMAIN, "
                        "rild_oem, rild) from te_macros writes both rules; on full Treble the "
                        "app needs a vendor app domain, not system_app (see docs/integration.md)"
                      : ConnectFailureMend(ConnectFailure::kSelinuxRule));
      }
      break;
  }
  Add(std::move(check));
}

void Doctor::CheckDaemonContext() {
  // The daemon: the peer of the shell's own connect, else the process listening on the socket
  // (its descriptors: root only), else the process of the program the .rc starts.
  std::string daemon;
  std::string from;
  if (shell_.peer_context) {
    daemon = *shell_.peer_context;
    from = "the socket's peer";
  } else if (env_.selinux != nullptr) {
    std::vector<std::pair<pid_t, std::string>> pids;
    if (shell_.peer_pid > 0) pids.emplace_back(shell_.peer_pid, "the socket's peer");
    for (pid_t pid : ListenersOf(env_.proc, env_.net_unix, env_.socket_path)) {
      pids.emplace_back(pid, "which listens on it");
    }
    if (rc_ && !rc_->program.empty()) {
      for (pid_t pid : FindProcesses(env_.proc, rc_->program)) {
        pids.emplace_back(pid, "running " + rc_->program + ", service " + rc_->service +
                                   " of the socket's .rc");
      }
    }
    for (const auto& [pid, how] : pids) {
      if (std::optional<std::string> context = env_.selinux->ProcessContext(env_.proc, pid)) {
        daemon = *context;
        from = StringPrintf("process %d, ", pid) + how;
        break;
      }
    }
  }
  const size_t before = report_.checks.size();
  CheckPolicy("selinux_connect", "SELinux: connect to the daemon", "unix_stream_socket",
              "connectto", daemon);
  Check& check = report_.checks[before];
  if (!from.empty()) check.data["target_source"] = from;
  if (daemon.empty() && check.state == State::kCannotSee && rc_) {
    check.instead = "as root: ps -AZ | grep " + rc_->program;
  }
}

}  // namespace rsu::doctor
