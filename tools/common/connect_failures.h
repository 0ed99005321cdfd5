// What stops a connect to rild-oem, in the words every tool uses: `rsu doctor` names the check
// that fails with them, `rsu log` the failed connect of a capture. One table, so a user who
// reads both sees one word for one thing.
#pragma once

#include <errno.h>

#include <iterator>
#include <optional>
#include <string_view>

namespace rsu::tools {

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
};

inline constexpr ConnectFailureRow kConnectFailures[] = {
    {ConnectFailure::kDac, "DAC", "dac",
     "the socket's owner, group and mode do not let this uid write it"},
    {ConnectFailure::kSelinuxRule, "SELinux rule", "selinux_rule",
     "no SELinux rule lets this context write the socket or connect to the daemon"},
    {ConnectFailure::kMlsConstraint, "MLS constraint", "mls_constraint",
     "a rule allows the access, but the MLS constraint denies it at these levels"},
    {ConnectFailure::kNoSocket, "no socket", "no_socket",
     "there is no socket at /dev/socket/rild-oem"},
    {ConnectFailure::kNoDaemon, "no daemon", "no_daemon",
     "the socket exists, but no daemon listens on it"},
};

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

// The failure a connect's errno names by itself: ENOENT no socket, ECONNREFUSED no daemon.
// EACCES (and EPERM) is DAC or SELinux, which only the socket's rights and the policy tell apart:
// nullopt, as for any other errno.
constexpr std::optional<ConnectFailure> ConnectFailureOfErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return ConnectFailure::kNoSocket;
    case ECONNREFUSED:
      return ConnectFailure::kNoDaemon;
    default:
      return std::nullopt;
  }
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

}  // namespace rsu::tools
