// What rsu doctor reads of the system besides SELinux: processes in /proc, the daemon behind the
// socket, an ELF file's LOAD alignment. DAC's rule for a uid is the connect failures' table's
// (protocol/connect_failures.h).
#pragma once

#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "protocol/connect_failures.h"

namespace rsu::doctor {

// The bounds of every file the doctor reads as text: it holds one line at a time, of at most
// kMaxLineBytes (a longer one is skipped and counted), and reads at most kMaxFileBytes of a file
// (the rest is left unread and said so). seapp_contexts files, packages.list, .rc files and /proc's
// tables are a few hundred KB at most on a device.
inline constexpr size_t kMaxLineBytes = 4096;
inline constexpr size_t kMaxFileBytes = 16U << 20U;

// A file's type (the S_IFMT bits) in words ("a FIFO") and as the JSON names it ("fifo").
const char* FileTypeWords(mode_t mode);
const char* FileTypeKey(mode_t mode);
// The S_IFMT bits of a directory entry's d_type; 0 for DT_UNKNOWN.
mode_t ModeOfDirentType(unsigned char d_type);

// How a file was read by ReadLines.
struct LinesRead {
  bool ok = false;
  std::string error;      // !ok: "cannot read PATH: EACCES (Permission denied)", "PATH is a FIFO..."
  int error_number = 0;   // !ok: open's errno, 0 for a file refused by its type
  bool cut = false;       // kMaxFileBytes reached: the rest not read
  size_t long_lines = 0;  // lines over kMaxLineBytes, skipped
};

// Reads `path` line by line (without its '\n'), calling `each` with the line and its number, until
// `each` returns false or the file or the bound ends. A path that is not a regular file (a FIFO, a
// device such as /dev/zero, a directory, a socket) is refused before a byte is read: it is opened
// without blocking and looked at with fstat first.
LinesRead ReadLines(const std::string& path,
                    const std::function<bool(const std::string& line, int number)>& each);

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
// Its flags after the seinfo: ":privapp" and ":targetSdkVersion=N".
struct PackageEntry {
  uid_t uid = 0;
  std::string seinfo;
  bool privapp = false;
  int target_sdk = 0;
};
// nullopt when the file does not name the package, or cannot be read (then `read` says why).
std::optional<PackageEntry> ReadPackageEntry(const std::string& packages_list,
                                             const std::string& package, LinesRead* read);

// Whether a socket bound to `socket_path` listens, from /proc/net/unix (readable by the shell);
// nullopt when that table cannot be read.
std::optional<bool> Listening(const std::string& net_unix, const std::string& socket_path);

// The processes holding the listening socket bound to `socket_path` (found through
// /proc/net/unix and each process's descriptors: readable as root, not by the shell for a daemon
// of another uid).
std::vector<pid_t> ListenersOf(const std::string& proc, const std::string& net_unix,
                               const std::string& socket_path);

// The daemon's `socket NAME TYPE MODE [USER [GROUP ...]]` line in an init .rc file, with the
// service it belongs to.
struct RcSocket {
  std::string file;
  int line = 0;
  std::string service;  // the service's name
  std::string program;  // its program's path
  mode_t mode = 0;
  std::string user;     // "" when the line names none (init then makes it root's)
  std::string group;
};
// The first .rc file in `dirs` (each read in name order) with a socket line named `name`; the
// files that could not be read are added to `unreadable`.
std::optional<RcSocket> FindRcSocket(const std::vector<std::string>& dirs, const std::string& name,
                                     std::vector<std::string>* unreadable);

// DAC's rule for writing the socket: the table of connect failures' own.
using rsu::protocol::DacAnswer;
using rsu::protocol::DacWrite;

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

// A uid or gid for a name as the system knows it (bionic knows Android's "radio", "system"...).
std::optional<uid_t> UserId(const std::string& name);
std::optional<gid_t> GroupId(const std::string& name);

// The words of a line, split at spaces and tabs.
std::vector<std::string> Words(const std::string& line);

// A user's or group's name for people ("radio"), or "" when the system has none.
std::string UserName(uid_t uid);
std::string GroupName(gid_t gid);

}  // namespace rsu::doctor
