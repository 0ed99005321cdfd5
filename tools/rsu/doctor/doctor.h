// rsu doctor: what stands between a client and rild-oem, one check a line. The checks read the
// system through two seams, so that tests can feed what a workstation cannot show: the SELinux
// side (selinux.h: labels, contexts and the policy's verdicts) and the library's read-only
// operations with their causes (Library below). Everything else (the socket's inode, /proc, the
// seapp_contexts files, the library's program headers) is read for real, from paths a test may
// point elsewhere.
#pragma once

#include <json/value.h>
#include <stddef.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "rsu_simlock/rsu_simlock_cause.h"
#include "protocol/connect_failures.h"

namespace rsu::doctor {

class Selinux;

// The states of a check, as `[✓]`, `[!]`, `[✗]` and `[-]` show them. kFailed makes the doctor
// exit 1. kNotRun is a check with nothing to look at here (SELinux disabled, an earlier check
// failed); kCannotSee is a check that matters but could not see what it needs from here (the
// shell's rights, a file it may not read): never a pass, and the report then does not close with
// "No issues found" (exit 3 where nothing failed).
enum class State { kOk, kWarning, kFailed, kNotRun, kCannotSee };

const char* StateKey(State state);  // "ok", "warning", "failed", "not_run", "cannot_see"

struct Check {
  std::string name;   // stable key: "dac_write"
  std::string title;  // for people: "Socket write permission (DAC)"
  State state = State::kNotRun;
  std::string detail;
  std::string mend;  // what to change; "" when nothing needs to
  std::string instead;  // kCannotSee: what to run to see it (as root, on the device, ...)
  std::optional<rsu::protocol::ConnectFailure> failure;
  Json::Value data = Json::Value(Json::objectValue);  // the facts behind the detail
};

// Whose access the checks are about.
struct Subject {
  enum class Kind { kShell, kApp, kContext };
  Kind kind = Kind::kShell;
  std::string package;             // kApp
  std::optional<uid_t> uid;        // kContext: as given; kApp: found, or not
  std::optional<gid_t> gid;        // the primary group
  std::vector<gid_t> groups;       // supplementary groups, where known
  bool groups_known = false;       // from a process (or the shell's own)
  std::string context;             // "" when not known
  std::string context_source;      // "running process 1234", "as given", ...
  pid_t pid = 0;                   // kApp: the running process, 0 when none was found
  std::string seinfo;              // kApp: from packages.list, "" when not known
  bool privapp = false;            // kApp: packages.list's ":privapp"
  int target_sdk = 0;              // kApp: packages.list's ":targetSdkVersion=N", 0 not known
  std::string uid_source;          // where the uid came from, for people
  std::vector<std::string> unseen;  // what could not be read on the way ("cannot read ...")
};

// The library's calls the read-only checks make (rsu passes its own, tests theirs).
struct Library {
  int (*api_version)(int, unsigned char*, int) = nullptr;
  int (*modem_status)(int, unsigned char*, int) = nullptr;
  int (*sim_slots)(int, unsigned char*, int) = nullptr;
  int (*last_cause)(struct rsu_cause*, size_t) = nullptr;
  const char* (*cause_name)(int) = nullptr;
  const char* (*cause_description)(int) = nullptr;
};

// Where the doctor looks, and through what.
struct Environment {
  std::string socket_path = "/dev/socket/rild-oem";
  // Read in order; a package's entry in a later file wins over an earlier one's, as the
  // platform's own lookup gives the vendor's entries the last word for their apps.
  std::vector<std::string> seapp_contexts = {
      "/system/etc/selinux/plat_seapp_contexts",
      "/system_ext/etc/selinux/system_ext_seapp_contexts",
      "/product/etc/selinux/product_seapp_contexts",
      "/vendor/etc/selinux/vendor_seapp_contexts",
      "/odm/etc/selinux/odm_seapp_contexts",
  };
  std::string packages_list = "/data/system/packages.list";
  std::string proc = "/proc";
  // The kernel's table of unix sockets: its listeners, readable by the shell. It shows every
  // socket of this network namespace, whatever the mount namespace that has its path.
  std::string net_unix = "/proc/net/unix";
  // Where init's .rc files are: the daemon's `socket rild-oem ...` line gives the socket's owner,
  // group and mode where its inode cannot be looked at, and its service the daemon's program.
  std::vector<std::string> init_rc_dirs = {
      "/system/etc/init", "/system_ext/etc/init", "/product/etc/init",
      "/vendor/etc/init", "/vendor/etc/init/hw",  "/odm/etc/init",
  };
  // The package manager's uid for a package (`cmd package list packages -U`): nullopt with the
  // reason in `error` where it cannot be asked or does not know it. Unset: not asked.
  std::function<std::optional<uid_t>(const std::string& package, std::string* error)> package_uid;
  // librsu_simlock.so whose alignment is checked; "" for the one this process loaded (dladdr of
  // library->api_version), else the one beside the program.
  std::string library_path;
  Selinux* selinux = nullptr;
  const Library* library = nullptr;  // nullptr: the read-only operations are not run
  std::function<std::string(const std::string&)> property;  // "" for an unset property
  long page_size = 0;                                       // 0: sysconf(_SC_PAGESIZE)
  // Not 0: the shell's own connect is refused with this errno before it is tried, as SELinux
  // refuses it on a device (a host cannot make that refusal; tests play it).
  int refuse_connect = 0;
};

struct Report {
  Subject subject;
  std::vector<Check> checks;

  size_t Count(State state) const;
  size_t Problems() const { return Count(State::kFailed); }
  size_t Unseen() const { return Count(State::kCannotSee); }
  // 1 when a check failed; else 3 when a check that matters could not see; else 0.
  int ExitCode() const { return Problems() != 0 ? 1 : Unseen() != 0 ? 3 : 0; }
};

// What the subject's identity is, as the command line named it: the shell (nothing named), a
// package, or a context and uid as given.
struct Request {
  Subject::Kind kind = Subject::Kind::kShell;
  std::string package;
  std::string context;
  std::optional<uid_t> uid;
};

Report RunChecks(const Request& request, const Environment& env);

// The report as text (a line a check, its mend below it, the closing count) and as one JSON
// object with "schema_version".
inline constexpr int kSchemaVersion = 1;
std::string FormatText(const Report& report);
Json::Value ToJson(const Report& report);
std::string FormatJson(const Report& report);

// errno's symbolic name ("ECONNREFUSED"), or "errno N".
std::string ErrnoName(int error);

}  // namespace rsu::doctor
