// The socket, its owner, group and mode, DAC, and this shell's own connect. On a user build the
// shell may not look at the socket's inode (no getattr on its label): its presence and type then
// come from the listing of /dev/socket (readdir's d_type), its rights from the daemon's .rc line
// (as init creates it), a listener from /proc/net/unix; what none of these shows is said so, never
// guessed.
#include <android-base/file.h>
#include <android-base/unique_fd.h>
#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>

#include "protocol/causes.h"
#include "run.h"

namespace rsu::doctor {
namespace {

using rsu::protocol::ConnectFailure;
using rsu::protocol::ConnectFailureMend;
using rsu::protocol::ConnectSeen;
using rsu::protocol::ConnectVerdict;
using rsu::protocol::JudgeConnect;
using rsu::protocol::kSocketReplacedMend;

constexpr char kAsRoot[] =
    "as root (adb root on a userdebug build): ls -lZ /dev/socket/rild-oem; the mode init gives it "
    "is in the daemon's .rc: grep -r 'socket rild-oem' /vendor/etc/init /odm/etc/init "
    "/system/etc/init";

std::string RcWhere(const RcSocket& rc) { return rc.file + " line " + std::to_string(rc.line); }

}  // namespace

ShellConnect ConnectAsShell(const Environment& env) {
  ShellConnect out;
  if (env.refuse_connect != 0) {
    out.error = env.refuse_connect;
    return out;
  }
  android::base::unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd == -1) {
    out.error = errno;
    return out;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (env.socket_path.size() >= sizeof(addr.sun_path)) {
    out.error = ENAMETOOLONG;
    return out;
  }
  memcpy(addr.sun_path, env.socket_path.c_str(), env.socket_path.size() + 1);
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    out.error = errno;
    return out;
  }
  out.connected = true;
  ucred cred{};
  socklen_t length = sizeof(cred);
  if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0) out.peer_pid = cred.pid;
  if (env.selinux != nullptr) out.peer_context = env.selinux->PeerContext(fd.get());
  // Closed without a byte sent: the daemon sees a connection that ends at once, as after any
  // client that gives up.
  return out;
}

void Doctor::CheckSocket() {
  Check check = Make("socket", "Socket");
  const std::string& path = env_.socket_path;
  check.data["path"] = path;
  listening_ = Listening(env_.net_unix, path);
  check.data["listening"] = listening_ ? Json::Value(*listening_) : Json::Value();
  rc_ = FindRcSocket(env_.init_rc_dirs, android::base::Basename(path), &rc_unreadable_);
  if (lstat(path.c_str(), &st_) != 0) {
    const int error = errno;
    lstat_error_ = error;
    check.data["errno"] = ErrnoName(error);
    if (error == ENOENT || error == ENOTDIR) {
      presence_ = Presence::kAbsent;
      Fail(&check, ConnectFailure::kNoSocket, path + " does not exist",
           ConnectFailureMend(ConnectFailure::kNoSocket));
    } else {
      SocketFromListing(&check, error);
    }
    Add(std::move(check));
    return;
  }
  stat_known_ = true;
  presence_ = Presence::kPresent;
  check.data["seen_by"] = "lstat";
  check.data["type"] = FileTypeKey(st_.st_mode);
  if (!S_ISSOCK(st_.st_mode)) {
    Fail(&check, ConnectFailure::kNoSocket,
         path + " is " + FileTypeWords(st_.st_mode) + ", not a socket",
         kSocketReplacedMend);
    Add(std::move(check));
    return;
  }
  is_socket_ = true;
  check.state = State::kOk;
  check.detail = path + " is a socket";
  Add(std::move(check));
}

// lstat refused (the shell on a user build has no getattr on the socket's label): the listing of
// its folder still gives its presence and type, and /proc/net/unix a listener.
void Doctor::SocketFromListing(Check* check, int lstat_error) {
  const std::string& path = env_.socket_path;
  const std::string folder = android::base::Dirname(path);
  const std::string name = android::base::Basename(path);
  const std::string refused = "lstat is refused here (" + ErrnoName(lstat_error) + ")";
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (dir) {
    mode_t type = 0;
    bool found = false;
    while (const dirent* entry = readdir(dir.get())) {
      if (name != entry->d_name) continue;
      found = true;
      type = ModeOfDirentType(entry->d_type);
      break;
    }
    check->data["seen_by"] = "readdir";
    if (!found) {
      presence_ = Presence::kAbsent;
      Fail(check, ConnectFailure::kNoSocket,
           path + " is not in the listing of " + folder + " (" + refused + ")",
           ConnectFailureMend(ConnectFailure::kNoSocket));
      return;
    }
    if (type != 0) {
      presence_ = Presence::kPresent;
      check->data["type"] = FileTypeKey(type);
      if (!S_ISSOCK(type)) {
        Fail(check, ConnectFailure::kNoSocket,
             path + " is " + FileTypeWords(type) + ", not a socket (from the listing of " +
                 folder + "; " + refused + ")",
             kSocketReplacedMend);
        return;
      }
      is_socket_ = true;
      check->state = State::kOk;
      check->detail = path + " is a socket (from the listing of " + folder + "; " + refused +
                      ", so its inode is not looked at)";
      return;
    }
  }
  if (listening_ && *listening_) {
    presence_ = Presence::kPresent;
    is_socket_ = true;
    check->data["seen_by"] = "proc_net_unix";
    check->data["type"] = "socket";
    check->state = State::kOk;
    check->detail = path + " is a socket a process listens on (/proc/net/unix; " + refused +
                    ", and so is the listing of " + folder + ")";
    return;
  }
  CannotSee(check,
            refused + (dir ? ", and the listing of " + folder + " does not give its type"
                           : ", and so is the listing of " + folder) +
                ": whether the socket is there is not known",
            kAsRoot);
}

std::optional<struct stat> Doctor::KnownRights() const {
  if (stat_known_) return st_;
  if (!rc_ || !is_socket_) return std::nullopt;
  // init makes the socket its user's and group's (root where the line names none).
  const std::optional<uid_t> uid = UserId(rc_->user.empty() ? "root" : rc_->user);
  const std::optional<gid_t> gid = GroupId(rc_->group.empty() ? "root" : rc_->group);
  if (!uid || !gid) return std::nullopt;
  struct stat st {};
  st.st_mode = S_IFSOCK | rc_->mode;
  st.st_uid = *uid;
  st.st_gid = *gid;
  return st;
}

void Doctor::CheckRights() {
  Check check = Make("socket_rights", "Socket owner, group and mode");
  if (presence_ == Presence::kAbsent) {
    check.detail = "not run: there is nothing at " + env_.socket_path;
    Add(std::move(check));
    return;
  }
  const std::optional<struct stat> rights = KnownRights();
  if (!rights) {
    std::string what = "the socket's inode cannot be looked at (lstat: " + ErrnoName(lstat_error_) +
                       "), and no .rc file under the init folders names a socket rild-oem";
    if (rc_ && is_socket_) what = "its .rc line names a user or group this system does not know";
    for (const std::string& unreadable : rc_unreadable_) what += "; " + unreadable;
    CannotSee(&check, what, kAsRoot);
    Add(std::move(check));
    return;
  }
  check.data["uid"] = rights->st_uid;
  check.data["gid"] = rights->st_gid;
  check.data["owner"] = UserName(rights->st_uid);
  check.data["group"] = GroupName(rights->st_gid);
  check.data["mode"] = ModeText(rights->st_mode);
  check.data["from"] = stat_known_ ? "lstat" : "rc";
  check.state = State::kOk;
  check.detail = "owner " + Named(rights->st_uid, UserName(rights->st_uid)) + ", group " +
                 Named(rights->st_gid, GroupName(rights->st_gid)) + ", mode " +
                 ModeText(rights->st_mode);
  if (!stat_known_) {
    check.data["rc"] = RcWhere(*rc_);
    check.detail += ", as the daemon's .rc makes it (" + RcWhere(*rc_) + ", service " +
                    rc_->service + "); its inode cannot be looked at from here (lstat: " +
                    ErrnoName(lstat_error_) + ")";
  }
  Add(std::move(check));
}

void Doctor::CheckDac() {
  Check check = Make("dac_write", "Socket write permission (DAC)");
  const Subject& subject = report_.subject;
  if (presence_ == Presence::kAbsent) {
    check.detail = "not run: there is nothing at " + env_.socket_path;
    Add(std::move(check));
    return;
  }
  if (!subject.uid) {
    std::string what = "the uid of " + SubjectName(subject) + " is not known: it is not running";
    for (const std::string& why : subject.unseen) what += "; " + why;
    CannotSee(&check, what,
              "start the app and run rsu doctor --app again, or give it as --context CONTEXT "
              "--uid UID");
    Add(std::move(check));
    return;
  }
  const std::optional<struct stat> rights = KnownRights();
  if (!rights) {
    CannotSee(&check,
              "the socket's owner, group and mode are not known here (lstat: " +
                  ErrnoName(lstat_error_) + ", no .rc line): refused lstat gives no DAC verdict",
              kAsRoot);
    Add(std::move(check));
    return;
  }
  const uid_t uid = *subject.uid;
  const gid_t gid = subject.gid.value_or(uid);
  const DacAnswer answer = DacWrite(*rights, uid, gid, subject.groups);
  check.data["uid"] = uid;
  check.data["gid"] = gid;
  Json::Value groups(Json::arrayValue);
  for (gid_t g : subject.groups) groups.append(g);
  check.data["groups"] = subject.groups_known ? groups : Json::Value();
  check.data["may_write"] = answer.may_write;
  check.data["decided_by"] = answer.by;
  check.data["rights_from"] = stat_known_ ? "lstat" : "rc";
  const std::string who = "uid " + Named(uid, UserName(uid)) +
                          (subject.uid_source.empty() ? "" : " (" + subject.uid_source + ")");
  const std::string from = stat_known_ ? "" : " (the mode of the daemon's .rc, " + RcWhere(*rc_) + ")";
  if (answer.may_write) {
    check.state = State::kOk;
    check.detail = who + (std::string(answer.by) == "root"
                              ? " is root: DAC does not stop it"
                              : " may write it, by the " + std::string(answer.by) +
                                    "'s bits of mode " + ModeText(rights->st_mode) + from);
  } else {
    std::string detail = who + " may not write it: mode " + ModeText(rights->st_mode) +
                         " gives the " + answer.by + " no write (owner " +
                         Named(rights->st_uid, UserName(rights->st_uid)) + ", group " +
                         Named(rights->st_gid, GroupName(rights->st_gid)) + ")" + from;
    if (!subject.groups_known) detail += "; supplementary groups not known, only the uid's own";
    Fail(&check, ConnectFailure::kDac, detail, ConnectFailureMend(ConnectFailure::kDac));
  }
  Add(std::move(check));
}

void Doctor::CheckShellConnect() {
  Check check = Make("shell_connect", "This shell's own connect");
  check.data["uid"] = getuid();
  if (shell_.connected) {
    check.state = State::kOk;
    check.data["errno"] = Json::Value();
    check.detail = "connected as uid " + Named(getuid(), UserName(getuid())) +
                   (shell_.peer_context ? "; the daemon runs as " + *shell_.peer_context : "");
    Add(std::move(check));
    return;
  }
  const int error = shell_.error;
  check.data["errno"] = ErrnoName(error);
  const std::string refused = "refused: " + ErrnoName(error) + " (" + strerror(error) + ")";
  ConnectSeen seen;
  seen.error = error;
  seen.path = is_socket_                       ? ConnectSeen::Path::kSocket
              : presence_ == Presence::kPresent ? ConnectSeen::Path::kOther
                                                : ConnectSeen::Path::kUnseen;
  const ConnectVerdict verdict = JudgeConnect(seen);
  if (rsu::protocol::DeniedConnect(error)) {
    ShellRefused(&check, error);
  } else if (verdict.count > 1) {
    Fail(&check, std::nullopt,
         refused + ": no daemon listens, or what is at " + env_.socket_path +
             " is no socket: its type cannot be seen here",
         kAsRoot);
  } else if (verdict.Gate() == ConnectFailure::kNoSocket) {
    Fail(&check, ConnectFailure::kNoSocket, refused + ": no socket at " + env_.socket_path,
         error == ECONNREFUSED ? kSocketReplacedMend
                               : ConnectFailureMend(ConnectFailure::kNoSocket));
  } else if (verdict.Gate() == ConnectFailure::kNoDaemon) {
    Fail(&check, ConnectFailure::kNoDaemon, refused + ": the socket is there, no daemon listens",
         ConnectFailureMend(ConnectFailure::kNoDaemon));
  } else {
    Fail(&check, std::nullopt, refused, "see " + ErrnoName(error) + " in connect(2)");
  }
  Add(std::move(check));
}

// EACCES: DAC or SELinux, told apart by the socket's rights where they are known.
void Doctor::ShellRefused(Check* check, int error) {
  const std::string refused = "refused: " + ErrnoName(error) + " (" + strerror(error) + ")";
  const std::string daemon =
      listening_ ? (*listening_ ? "; a daemon listens on it (/proc/net/unix)"
                                : "; no daemon listens on it (/proc/net/unix)")
                 : "";
  const std::optional<struct stat> rights = KnownRights();
  if (!rights) {
    CannotSee(check,
              refused + ": DAC or SELinux, which cannot be told apart without the socket's mode" +
                  daemon,
              std::string(kAsRoot) + "; a denial of this shell shows in the audit log "
                                     "(logcat -b all | grep avc)");
    return;
  }
  const bool treble = env_.property && env_.property("ro.treble.enabled") == "true";
  const DacAnswer dac = DacWrite(*rights, getuid(), getgid(), OwnGroups());
  check->data["rights_from"] = stat_known_ ? "lstat" : "rc";
  // The shell's own level has no categories; its SELinux mode is not taken to clear SELinux, as
  // the shell's policy is not the app's.
  ConnectSeen seen;
  seen.error = error;
  seen.path = ConnectSeen::Path::kSocket;
  seen.may_write = dac.may_write;
  const std::optional<ConnectFailure> gate = JudgeConnect(seen).Gate();
  if (treble && gate == ConnectFailure::kSelinuxRule) {
    // The shell is a core-platform domain: on full Treble it may not reach a vendor daemon's
    // socket, whatever the app may.
    check->state = State::kWarning;
    check->detail = refused + ": by design on a full-Treble device, where the shell (a "
                              "core-platform domain) may not connect to a vendor daemon; the "
                              "checks above are about the app" + daemon;
  } else if (gate == ConnectFailure::kDac) {
    Fail(check, ConnectFailure::kDac,
         refused + ": uid " + Named(getuid(), UserName(getuid())) + " may not write the socket" +
             daemon,
         "run it as root, or see dac_write for the socket's mode");
  } else {
    Fail(check, ConnectFailure::kSelinuxRule,
         refused + ": DAC lets this uid write it, so SELinux refused it" + daemon,
         "see the SELinux checks; adb shell's domain is not the app's");
  }
}

}  // namespace rsu::doctor
