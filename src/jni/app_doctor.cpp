// What the app sees of its way to rild-oem, and what it may conclude from it. The gates of a
// connect, in the kernel's order: the directory's search, the write permission on the socket file
// (DAC, then SELinux's sock_file write and its MLS constraint), then whether it is a socket and
// someone listens (ECONNREFUSED), then SELinux's connectto the daemon's domain and its MLS
// constraint. Every refusal among them is EACCES, so an ECONNREFUSED shows the write permission
// passed, and an EACCES is DAC only if the socket's mode says so.
#include "jni/app_doctor.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string_view>

#include "protocol/connect_failures.h"

namespace rsu::jni {
namespace {

using rsu::protocol::ConnectFailure;
using rsu::protocol::ConnectFailureMend;
using rsu::protocol::ConnectFailureWord;
using rsu::protocol::ConnectSeen;
using rsu::protocol::ConnectVerdict;
using rsu::protocol::JudgeConnect;

constexpr char kEnforce[] = "/sys/fs/selinux/enforce";
constexpr char kAskTheShell[] =
    "'rsu doctor --app PACKAGE' from a shell asks the policy and tells these apart (an app may "
    "not ask it)";

enum class Selinux { kOff, kEnforcing, kPermissive, kUnknown };
enum class Kind { kSocket, kOther, kAbsent, kUnseen };

// Everything the checks reason from, gathered first: the connect's errno tells about the socket's
// mode, and the socket's mode about the connect's errno.
struct Seen {
  struct stat st {};
  int lstat_error = 0;
  int list_error = 0;
  Kind kind = Kind::kUnseen;
  bool mode_seen = false;
  int connect_error = 0;
  Selinux selinux = Selinux::kUnknown;
  int context_error = 0;
  std::string context;
  std::string domain;
  bool categories = false;
};

std::string Octal(mode_t mode) {
  char text[8];
  (void)snprintf(text, sizeof(text), "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

Kind KindOfEntry(unsigned char type) {
  if (type == DT_SOCK) return Kind::kSocket;
  if (type == DT_UNKNOWN) return Kind::kUnseen;
  return Kind::kOther;
}

void SplitContext(Seen* seen) {
  // user:role:type:level; a level with categories has a fourth colon (s0:c512,c768).
  size_t colon[4] = {};
  size_t at = 0;
  int found = 0;
  for (; found < 4; ++found) {
    at = seen->context.find(':', found == 0 ? 0 : at + 1);
    if (at == std::string::npos) break;
    colon[found] = at;
  }
  if (found >= 2) {
    const size_t end = found >= 3 ? colon[2] : std::string::npos;
    seen->domain = seen->context.substr(colon[1] + 1, end - colon[1] - 1);
  }
  seen->categories = found == 4;
}

Seen Look(AppView& view, const std::string& path) {
  Seen seen;
  seen.lstat_error = view.Lstat(path, &seen.st);
  if (seen.lstat_error == 0) {
    seen.mode_seen = S_ISSOCK(seen.st.st_mode);
    seen.kind = seen.mode_seen ? Kind::kSocket : Kind::kOther;
  } else if (seen.lstat_error == ENOENT || seen.lstat_error == ENOTDIR) {
    seen.kind = Kind::kAbsent;
  } else if (seen.lstat_error == EACCES || seen.lstat_error == EPERM) {
    // stat() may be refused where the directory may still be listed: its entry's type.
    const size_t slash = path.rfind('/');
    const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
    unsigned char type = DT_UNKNOWN;
    seen.list_error = view.EntryType(dir, path.substr(slash + 1), &type);
    if (seen.list_error == 0) {
      seen.kind = KindOfEntry(type);
    } else if (seen.list_error == ENOENT) {
      seen.kind = Kind::kAbsent;
    }
  }
  seen.connect_error = view.Connect(path);
  if (view.Exists(kEnforce) == ENOENT) {
    seen.selinux = Selinux::kOff;
  } else {
    std::string enforce;
    if (view.ReadFile(kEnforce, &enforce) == 0) {
      seen.selinux = enforce == "0" ? Selinux::kPermissive : Selinux::kEnforcing;
    }
  }
  if (seen.selinux != Selinux::kOff) {
    seen.context_error = view.ReadFile("/proc/self/attr/current", &seen.context);
    if (seen.context_error == 0 && seen.context.empty()) seen.context_error = ENODATA;
    if (seen.context_error == 0) SplitContext(&seen);
  }
  return seen;
}

bool MayWrite(AppView& view, const struct stat& st) {
  return rsu::protocol::DacWriteBy(view.Uid(), st, [&view](gid_t gid) {
           return view.InGroup(gid);
         }).may_write;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The platform's domains that a device's seapp_contexts entry for the app would have replaced.
const char* DomainProblem(const std::string& domain) {
  for (const char* generic : {"untrusted_app", "isolated_app", "ephemeral_app", "sdk_sandbox"}) {
    if (StartsWith(domain, generic)) {
      return "the platform's domain for an app that no seapp_contexts entry of the device "
             "names: the entry did not match this app (its package name, or the seinfo that "
             "mac_permissions.xml gives its signing certificate)";
    }
  }
  if (domain == "priv_app" || domain == "platform_app") {
    return "a core-platform domain, which on a full-Treble device may not connect to a vendor "
           "daemon's socket (neverallow): the device's entry for this app did not match";
  }
  return nullptr;
}

AppCheck SocketCheck(const Seen& seen, const std::string& path) {
  AppCheck check("socket");
  if (seen.lstat_error == 0) {
    const std::string facts = "mode " + Octal(seen.st.st_mode) + ", owner " +
                              std::to_string(seen.st.st_uid) + ", group " +
                              std::to_string(seen.st.st_gid);
    if (seen.kind == Kind::kSocket) {
      check.state = kOk;
      check.detail = path + " is a socket, " + facts;
    } else {
      check.state = kFailed;
      check.failure = ConnectFailureWord(ConnectFailure::kNoSocket);
      check.detail = path + " is not a socket (" + facts + ")";
      check.mend = rsu::protocol::kSocketReplacedMend;
    }
    return check;
  }
  check.error = seen.lstat_error;
  const std::string stat_text = path + ": stat: " + ErrnoText(seen.lstat_error);
  if (seen.kind == Kind::kAbsent) {
    check.state = kFailed;
    check.failure = ConnectFailureWord(ConnectFailure::kNoSocket);
    check.detail = seen.lstat_error == ENOENT || seen.lstat_error == ENOTDIR
                       ? stat_text
                       : stat_text + "; its directory lists no such entry";
    check.mend = ConnectFailureMend(ConnectFailure::kNoSocket);
  } else if (seen.lstat_error != EACCES && seen.lstat_error != EPERM) {
    check.state = kFailed;
    check.detail = stat_text;
    check.mend = "see stat(2) for " + ErrnoText(seen.lstat_error);
  } else if (seen.kind == Kind::kSocket || seen.kind == Kind::kOther) {
    const bool socket = seen.kind == Kind::kSocket;
    check.state = socket ? kWarning : kFailed;
    if (!socket) check.failure = ConnectFailureWord(ConnectFailure::kNoSocket);
    check.detail = stat_text + ": its directory lists " +
                   (socket ? "a socket" : "something that is not a socket") +
                   "; its owner and mode cannot be seen from this app";
    check.mend = socket ? "this app's domain may not stat the socket: the device's policy lacks "
                          "the getattr rule of sepolicy/vendor/rsu_simlock_app.te, the socket is "
                          "not labelled rild_oem_socket (ls -Z from a shell), or this app is not "
                          "in the domain the policy gives it (the context check)"
                        : rsu::protocol::kSocketReplacedMend;
  } else {
    check.detail = "cannot see from here: " + stat_text + ", and its directory cannot be listed" +
                   (seen.list_error != 0 ? " (" + ErrnoText(seen.list_error) + ")" : "") +
                   "; the connect below shows whether the way is open";
  }
  return check;
}

AppCheck DacCheck(AppView& view, const Seen& seen) {
  AppCheck check("dac_write");
  const std::string uid = "uid " + std::to_string(view.Uid());
  if (seen.mode_seen) {
    const struct stat& st = seen.st;
    if (MayWrite(view, st)) {
      check.state = kOk;
      check.detail = uid + " may write it (mode " + Octal(st.st_mode) + ")";
      return check;
    }
    check.state = kFailed;
    check.failure = ConnectFailureWord(ConnectFailure::kDac);
    check.detail = uid + " may not write it: mode " + Octal(st.st_mode) + ", owner " +
                   std::to_string(st.st_uid) + ", group " + std::to_string(st.st_gid);
    check.mend = ConnectFailureMend(ConnectFailure::kDac);
    return check;
  }
  if (seen.kind == Kind::kAbsent || seen.kind == Kind::kOther) {
    check.detail = "not run: no socket to write";
  } else if (seen.connect_error == 0 || seen.connect_error == ECONNREFUSED) {
    check.state = kOk;
    check.detail = uid + " may write it: its mode cannot be seen, but the connect got past the "
                   "write permission (" +
                   (seen.connect_error == 0 ? std::string("it connected") : "ECONNREFUSED") + ")";
  } else {
    check.detail = "cannot see from here: the socket's owner and mode cannot be seen from this "
                   "app (stat: " + ErrnoText(seen.lstat_error) + ")";
  }
  return check;
}

AppCheck ContextCheck(const Seen& seen) {
  AppCheck check("context");
  if (seen.selinux == Selinux::kOff) {
    check.detail = "not run: SELinux disabled here";
    return check;
  }
  if (seen.context_error != 0) {
    check.error = seen.context_error;
    check.detail = "cannot see from here: this process's context cannot be read (" +
                   ErrnoText(seen.context_error) + ")";
    return check;
  }
  check.state = kOk;
  check.detail = seen.context;
  check.detail += seen.selinux == Selinux::kEnforcing    ? ", SELinux enforcing"
                  : seen.selinux == Selinux::kPermissive ? ", SELinux permissive"
                                                         : "";
  if (const char* problem = DomainProblem(seen.domain)) {
    check.state = kWarning;
    check.detail += ": " + seen.domain + " is " + problem;
    check.mend = "install sepolicy/vendor (seapp_contexts, mac_permissions.xml, keys.conf) with "
                 "this app's package name and signing certificate";
  } else if (seen.categories) {
    check.state = kWarning;
    check.detail += ": its level has categories, which the MLS constraint denies the daemon's "
                    "socket at s0";
    check.mend = ConnectFailureMend(ConnectFailure::kMlsConstraint);
  }
  return check;
}

ConnectSeen ConnectSeenOf(AppView& view, const Seen& seen) {
  ConnectSeen known;
  known.error = seen.connect_error;
  known.path = seen.kind == Kind::kSocket  ? ConnectSeen::Path::kSocket
               : seen.kind == Kind::kOther ? ConnectSeen::Path::kOther
                                           : ConnectSeen::Path::kUnseen;
  if (seen.mode_seen) known.may_write = MayWrite(view, seen.st);
  known.selinux = seen.selinux == Selinux::kOff          ? ConnectSeen::Selinux::kOff
                  : seen.selinux == Selinux::kPermissive ? ConnectSeen::Selinux::kPermissive
                  : seen.selinux == Selinux::kEnforcing  ? ConnectSeen::Selinux::kEnforcing
                                                         : ConnectSeen::Selinux::kUnknown;
  known.categories = seen.categories;
  return known;
}

// An EACCES from the connect: the table's verdict on what was seen, in words.
void ExplainRefusal(const Seen& seen, const ConnectVerdict& verdict, AppCheck* check) {
  const bool selinux_off = seen.selinux == Selinux::kOff || seen.selinux == Selinux::kPermissive;
  const std::string off = std::string("SELinux is ") +
                          (seen.selinux == Selinux::kOff ? "disabled" : "permissive") + " here";
  const std::string domain = seen.domain.empty() ? "this app's domain" : seen.domain;
  const std::string rules = "an SELinux rule (" + domain +
                            " writing the socket's label, or connecting to the daemon's domain)";
  const std::string mls = seen.categories ? "the MLS constraint (this app's level has categories)"
                                          : "the MLS constraint";
  check->mend = kAskTheShell;
  if (verdict.count == 0) {
    check->detail += ": neither the socket's mode nor SELinux (" + off + ") refuses it";
    check->mend = "see connect(2) for EACCES: a search permission on the socket's path";
    return;
  }
  if (!verdict.Told()) {
    check->detail += ": DAC (the socket's mode, which cannot be seen from this app), " + rules +
                     " or " + mls + ": cannot tell apart from inside the app";
    return;
  }
  const ConnectFailure gate = *verdict.Gate();
  check->failure = ConnectFailureWord(gate);
  if (gate == ConnectFailure::kDac) {
    check->detail += selinux_off && !seen.mode_seen
                         ? ": " + off + ", so the socket's mode keeps this uid out"
                         : std::string(": the socket's mode keeps this uid out");
    check->mend = rsu::protocol::ConnectFailureMend(gate);
  } else if (gate == ConnectFailure::kMlsConstraint) {
    check->detail += ": SELinux refused it, most likely " + mls +
                     "; a missing rule gives the same errno: cannot tell apart from inside the app";
  } else {
    check->detail += ": SELinux refused it: no rule lets " + domain +
                     " write the socket's label or connect to the daemon's domain (which of the "
                     "two cannot be told from inside the app)";
  }
}

AppCheck ConnectCheck(AppView& view, const Seen& seen) {
  AppCheck check("connect");
  const int error = seen.connect_error;
  if (error == 0) {
    check.state = kOk;
    check.detail = "connected";
    return check;
  }
  check.state = kFailed;
  check.error = error;
  check.detail = "refused: " + ErrnoText(error);
  const ConnectVerdict verdict = JudgeConnect(ConnectSeenOf(view, seen));
  if (error == EACCES || error == EPERM) {
    ExplainRefusal(seen, verdict, &check);
  } else if (verdict.count > 1) {
    check.detail += ": no daemon listens, or what is there is no socket: cannot tell apart from "
                    "inside the app, which cannot see its type";
    check.mend = "'ls -lZ /dev/socket' from a shell shows the socket, 'ps -Z' the daemon";
  } else if (verdict.Gate() == ConnectFailure::kNoSocket) {
    check.failure = ConnectFailureWord(ConnectFailure::kNoSocket);
    check.detail += ": no socket";
    check.mend = seen.kind == Kind::kOther ? rsu::protocol::kSocketReplacedMend
                                           : ConnectFailureMend(ConnectFailure::kNoSocket);
  } else if (verdict.Gate() == ConnectFailure::kNoDaemon) {
    check.failure = ConnectFailureWord(ConnectFailure::kNoDaemon);
    check.detail += ": the socket is there, no daemon listens";
    check.mend = ConnectFailureMend(ConnectFailure::kNoDaemon);
  } else {
    check.mend = "see connect(2) for " + ErrnoText(error);
  }
  return check;
}

}  // namespace

std::string ErrnoText(int error) {
  const char* symbol = rsu::protocol::ErrnoSymbol(error);
  const std::string name = symbol != nullptr ? symbol : "errno " + std::to_string(error);
  return name + " (" + strerror(error) + ")";
}

AppDoctorResult RunAppDoctor(AppView& view, const std::string& socket_path) {
  const Seen seen = Look(view, socket_path);
  AppDoctorResult result;
  result.checks.push_back(SocketCheck(seen, socket_path));
  result.checks.push_back(DacCheck(view, seen));
  result.checks.push_back(ContextCheck(seen));
  result.checks.push_back(ConnectCheck(view, seen));
  result.connected = seen.connect_error == 0;
  return result;
}

}  // namespace rsu::jni
