// What rsu doctor reads of the system besides SELinux: processes in /proc, the daemon behind the
// socket, an ELF file's LOAD alignment, and the DAC rule of a socket for a uid.
#pragma once

#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace rsu::doctor {

// A process's credentials from /proc/PID/status.
struct ProcessIds {
  pid_t pid = 0;
  uid_t uid = 0;  // real uid
  gid_t gid = 0;
  std::vector<gid_t> groups;
};
std::optional<ProcessIds> ReadProcessIds(const std::string& proc, pid_t pid);

// The processes whose argv[0] is `name` (Android names an app's process after its package; a
// path's last part counts too, for a daemon started by path).
std::vector<pid_t> FindProcesses(const std::string& proc, const std::string& name);

// What packages.list says of `package`: its uid (the second column) and its seinfo (the fifth,
// up to its first ':', as "platform" of "platform:privapp:targetSdkVersion=34"; "" when absent).
struct PackageEntry {
  uid_t uid = 0;
  std::string seinfo;
};
std::optional<PackageEntry> ReadPackageEntry(const std::string& packages_list,
                                             const std::string& package);

// The processes holding the listening socket bound to `socket_path` (found through
// /proc/net/unix and each process's descriptors: readable as root).
std::vector<pid_t> ListenersOf(const std::string& proc, const std::string& socket_path);

// Whether `uid` with these groups may write a file of this owner, group and mode: the owner's
// bits when it is the owner, else the group's when in the group, else the others'; root always.
struct DacAnswer {
  bool may_write = false;
  const char* by = "";  // "root", "owner", "group", "other": whose bits decided
};
DacAnswer DacWrite(const struct stat& st, uid_t uid, gid_t gid, const std::vector<gid_t>& groups);

// The smallest p_align of the PT_LOAD segments of an ELF file, with its machine (e_machine);
// nullopt with the reason in `error`.
struct LoadAlignment {
  uint64_t min_align = 0;
  uint16_t machine = 0;
  size_t load_segments = 0;
};
std::optional<LoadAlignment> ReadLoadAlignment(const std::string& path, std::string* error);

// The path of the shared object holding `address` (dladdr), or "".
std::string ObjectPathOf(const void* address);

// The words of a line, split at spaces and tabs.
std::vector<std::string> Words(const std::string& line);

// A user's or group's name for people ("radio"), or "" when the system has none.
std::string UserName(uid_t uid);
std::string GroupName(gid_t gid);

}  // namespace rsu::doctor
