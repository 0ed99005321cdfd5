// What stops a connect to rild-oem: one row a gate, in the words every reader uses. `rsu doctor`
// and the app's SimLockDoctor name the check that fails with them, `rsu log` the failed connect of
// a capture. The rule of DAC and the verdict on a connect's errno live here too, so that the two
// doctors and the log reader reason alike and a user who reads them sees one word for one thing.
#pragma once

#include <errno.h>
#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

namespace rsu::protocol {

enum class ConnectFailure {
  kDac,            // the socket's owner, group and mode keep this uid out
  kSelinuxRule,    // no SELinux rule allows the access (or a neverallow forbids writing one)
  kMlsConstraint,  // a rule allows it, but the MLS constraint denies it at these levels
  kNoSocket,       // no /dev/socket/rild-oem (ENOENT), or something else in its place
  kNoDaemon,       // the socket is there, but nobody listens on it (ECONNREFUSED)
};

struct ConnectFailureRow {
  ConnectFailure kind;
  const char* word;   // for people: "SELinux rule"
  const char* key;    // for JSON: "selinux_rule"
  const char* means;  // one sentence
  // The connect errnos that name this gate by themselves, and those that may mean it among other
  // gates (0 ends a list early).
  int names[2];
  int may_mean[2];
  // What to change on the device so that this gate lets the app through: the sentence both
  // doctors give under a check that fails with this word, unless what they saw calls for a
  // narrower one (which access of the policy, or something else in the socket's place).
  const char* mend;
};

inline constexpr ConnectFailureRow kConnectFailures[] = {
    {ConnectFailure::kDac, "DAC", "dac",
     "the socket's owner, group and mode do not let this uid write it", {0, 0}, {EACCES, EPERM},
     "make init create it with mode 0666 in the daemon's .rc (socket rild-oem stream 0666 radio "
     "system): an app's uid can be in neither group, and SELinux then keeps every other process "
     "out"},
    {ConnectFailure::kSelinuxRule, "SELinux rule", "selinux_rule",
     "no SELinux rule lets this context write the socket or connect to the daemon", {0, 0},
     {EACCES, EPERM},
     "allow it in the vendor policy: unix_socket_connect(APP_DOMAIN, rild_oem, rild) from "
     "te_macros (see docs/integration.md)"},
    {ConnectFailure::kMlsConstraint, "MLS constraint", "mls_constraint",
     "a rule allows the access, but the MLS constraint denies it at these levels", {0, 0},
     {EACCES, EPERM}, "give the app's seapp_contexts entry levelFrom=none"},
    {ConnectFailure::kNoSocket, "no socket", "no_socket",
     "there is no socket at /dev/socket/rild-oem", {ENOENT, ENOTDIR}, {ECONNREFUSED, 0},
     "start the daemon: init creates the socket from the daemon's .rc (socket rild-oem stream "
     "0666 radio system) when it starts it"},
    {ConnectFailure::kNoDaemon, "no daemon", "no_daemon",
     "the socket exists, but no daemon listens on it", {ECONNREFUSED, 0}, {0, 0},
     "start the daemon (or restart it: a daemon that died leaves its socket behind)"},
};

// The no-socket gate's mend when something that is not a socket holds the socket's path.
inline constexpr char kSocketReplacedMend[] =
    "remove it and restart the daemon, whose socket init creates in its place";

constexpr bool ConnectFailuresInOrder() {
  for (size_t i = 0; i < std::size(kConnectFailures); ++i) {
    if (static_cast<size_t>(kConnectFailures[i].kind) != i) return false;
  }
  return true;
}
static_assert(ConnectFailuresInOrder(), "kConnectFailures[kind] is the row of kind");

constexpr const ConnectFailureRow& ConnectFailureOf(ConnectFailure kind) {
  return kConnectFailures[static_cast<size_t>(kind)];
}

constexpr const char* ConnectFailureWord(ConnectFailure kind) {
  return ConnectFailureOf(kind).word;
}

constexpr const char* ConnectFailureMend(ConnectFailure kind) {
  return ConnectFailureOf(kind).mend;
}

constexpr bool Holds(const int (&errors)[2], int error) {
  return error != 0 && (errors[0] == error || errors[1] == error);
}

// The failure a connect's errno names by itself (the table's `names`): ENOENT no socket,
// ECONNREFUSED no daemon. EACCES (and EPERM) is DAC or SELinux, which only the socket's rights and
// the policy tell apart: nullopt, as for any other errno.
constexpr std::optional<ConnectFailure> ConnectFailureOfErrno(int error) {
  for (const ConnectFailureRow& row : kConnectFailures) {
    if (Holds(row.names, error)) return row.kind;
  }
  return std::nullopt;
}

// DAC's rule for writing a file, as the kernel applies it: root always; the owner's bits when the
// uid owns it, else the group's when its gid or one of its groups is the file's, else the others'.
struct DacAnswer {
  bool may_write = false;
  const char* by = "";  // "root", "owner", "group", "other": whose bits decided
};

// `in_group(gid)` says whether the uid's gid or one of its groups is `gid`; it is asked only when
// the group's bits decide.
template <typename InGroup>
constexpr DacAnswer DacWriteBy(uid_t uid, const struct stat& st, InGroup in_group) {
  if (uid == 0) return {true, "root"};
  if (uid == st.st_uid) return {(st.st_mode & S_IWUSR) != 0, "owner"};
  if (in_group(st.st_gid)) return {(st.st_mode & S_IWGRP) != 0, "group"};
  return {(st.st_mode & S_IWOTH) != 0, "other"};
}

inline DacAnswer DacWrite(const struct stat& st, uid_t uid, gid_t gid,
                          const std::vector<gid_t>& groups) {
  return DacWriteBy(uid, st, [&](gid_t group) {
    return gid == group || std::find(groups.begin(), groups.end(), group) != groups.end();
  });
}

// What a reader knows of a connect besides its errno.
struct ConnectSeen {
  enum class Path { kUnseen, kSocket, kOther };  // what holds the socket's path
  enum class Selinux { kUnknown, kOff, kPermissive, kEnforcing };
  // The connect's errno; false for a reader that has none (the library's log line carries none).
  bool errno_known = true;
  int error = 0;
  Path path = Path::kUnseen;
  // DAC's answer on the socket's rights (DacWrite), when its owner, group and mode are known.
  std::optional<bool> may_write;
  Selinux selinux = Selinux::kUnknown;
  bool categories = false;  // the client's level has categories (s0:c512,c768)
  bool denial = false;      // an enforcing SELinux denial of this connect was seen
};

// The gates a failed connect may have met, in the order people read them: one when what was seen
// tells, more when they cannot be told apart, none when the errno is no gate's (or an EACCES that
// neither the socket's mode nor SELinux explains).
struct ConnectVerdict {
  ConnectFailure gates[std::size(kConnectFailures)] = {};
  size_t count = 0;

  constexpr void Add(ConnectFailure kind) { gates[count++] = kind; }
  constexpr bool Told() const { return count == 1; }
  constexpr std::optional<ConnectFailure> Gate() const {
    return Told() ? std::optional<ConnectFailure>(gates[0]) : std::nullopt;
  }
};

// The table's verdict on a failed connect: the errno's rows (`names`, then `may_mean`), narrowed
// by what else was seen. Every reader of a connect's failure asks this, none decides on its own.
constexpr ConnectVerdict JudgeConnect(const ConnectSeen& seen) {
  using Path = ConnectSeen::Path;
  using Selinux = ConnectSeen::Selinux;
  constexpr ConnectFailure kRefusals[] = {ConnectFailure::kDac, ConnectFailure::kSelinuxRule,
                                          ConnectFailure::kMlsConstraint};
  ConnectVerdict verdict;
  if (!seen.errno_known) {
    // Only an enforcing denial narrows it down, and a denial does not tell a rule's refusal from
    // an MLS constraint's.
    if (!seen.denial) {
      verdict.Add(ConnectFailure::kNoSocket);
      verdict.Add(ConnectFailure::kNoDaemon);
      verdict.Add(ConnectFailure::kDac);
    }
    verdict.Add(ConnectFailure::kSelinuxRule);
    verdict.Add(ConnectFailure::kMlsConstraint);
    return verdict;
  }
  const int error = seen.error;
  if (Holds(ConnectFailureOf(ConnectFailure::kNoSocket).names, error)) {
    verdict.Add(ConnectFailure::kNoSocket);
  } else if (Holds(ConnectFailureOf(ConnectFailure::kNoDaemon).names, error)) {
    // Refused by a listener's absence, or by what is there not being a socket.
    if (seen.path != Path::kOther) verdict.Add(ConnectFailure::kNoDaemon);
    if (seen.path != Path::kSocket) verdict.Add(ConnectFailure::kNoSocket);
  } else if (Holds(ConnectFailureOf(ConnectFailure::kDac).may_mean, error)) {
    const bool selinux_refuses = seen.selinux != Selinux::kOff &&
                                 seen.selinux != Selinux::kPermissive;
    if (seen.may_write.has_value() && !*seen.may_write) {
      verdict.Add(ConnectFailure::kDac);
    } else if (!selinux_refuses) {
      // SELinux refuses nothing here: the mode, if it could not be seen, must be why; if it was
      // seen and lets the uid write, no gate of the table explains the errno.
      if (!seen.may_write.has_value()) verdict.Add(ConnectFailure::kDac);
    } else if (!seen.may_write.has_value()) {
      for (ConnectFailure kind : kRefusals) verdict.Add(kind);
    } else if (seen.categories) {
      // The likely one: a missing rule gives the same errno.
      verdict.Add(ConnectFailure::kMlsConstraint);
    } else {
      verdict.Add(ConnectFailure::kSelinuxRule);
    }
  }
  return verdict;
}

// errno's symbolic name for the errors a connect, an exchange and the doctor's checks meet
// ("ECONNREFUSED"), or nullptr: bionic has no strerrorname_np.
constexpr const char* ErrnoSymbol(int error) {
  switch (error) {
    case EPERM: return "EPERM";
    case ENOENT: return "ENOENT";
    case EINTR: return "EINTR";
    case EIO: return "EIO";
    case EBADF: return "EBADF";
    case EAGAIN: return "EAGAIN";
    case ENOMEM: return "ENOMEM";
    case EACCES: return "EACCES";
    case ENOTDIR: return "ENOTDIR";
    case EINVAL: return "EINVAL";
    case ENFILE: return "ENFILE";
    case EMFILE: return "EMFILE";
    case EPIPE: return "EPIPE";
    case ENAMETOOLONG: return "ENAMETOOLONG";
    case ELOOP: return "ELOOP";
    case ENODATA: return "ENODATA";
    case ENOTSOCK: return "ENOTSOCK";
    case EPROTOTYPE: return "EPROTOTYPE";
    case EOPNOTSUPP: return "EOPNOTSUPP";
    case ECONNABORTED: return "ECONNABORTED";
    case ECONNRESET: return "ECONNRESET";
    case ENOBUFS: return "ENOBUFS";
    case ETIMEDOUT: return "ETIMEDOUT";
    case ECONNREFUSED: return "ECONNREFUSED";
    case ENOTCONN: return "ENOTCONN";
    case EINPROGRESS: return "EINPROGRESS";
    default: return nullptr;
  }
}

// The row whose word or key is `text`, or nullptr.
constexpr const ConnectFailureRow* FindConnectFailure(std::string_view text) {
  for (const ConnectFailureRow& row : kConnectFailures) {
    if (text == row.word || text == row.key) return &row;
  }
  return nullptr;
}

}  // namespace rsu::protocol
