// One run of the checks: what they found on the way, shared by the files that hold them
// (socket_checks.cpp: the socket, its rights, DAC and the shell's own connect; selinux_checks.cpp:
// the label, the client's context and the policy; library_checks.cpp: the build and the library's
// operations; subject.cpp: whose access it is). Internal to rsu doctor.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "doctor.h"
#include "probe.h"
#include "seapp.h"
#include "selinux.h"

namespace rsu::doctor {

Check Make(const char* name, const char* title);
void Fail(Check* check, std::optional<rsu::protocol::ConnectFailure> kind, std::string detail,
          std::string mend);
// A check that matters but could not see: "cannot see from here: WHAT", what that means, and what
// to run instead.
void CannotSee(Check* check, const std::string& what, const std::string& instead);
std::string Named(uid_t id, const std::string& name);
std::string ModeText(mode_t mode);
std::string SubjectName(const Subject& subject);
const char* ModeKey(Selinux::Mode mode);

// What this process's own connect met.
struct ShellConnect {
  bool connected = false;
  int error = 0;
  std::optional<std::string> peer_context;
  pid_t peer_pid = 0;
};
ShellConnect ConnectAsShell(const Environment& env);

// This process's supplementary groups (none where they cannot be read).
std::vector<gid_t> OwnGroups();

// Whose access it is, as the request names it and the system shows it.
Subject ResolveSubject(const Request& request, const Environment& env);

// The app's entry in the seapp_contexts files, read in order, with the files that could not be.
struct SeappLookup {
  SeappChoice choice;
  SeappRules rules = SeappRules::kAndroid11On;
  std::vector<std::string> read;        // the files read
  std::vector<std::string> unreadable;  // "cannot read FILE: EACCES ...", "FILE is not a regular file"
  std::vector<std::string> absent;      // the files that do not exist
};
SeappLookup LookUpSeapp(const Environment& env, const Subject& subject);

class Doctor {
 public:
  Doctor(const Request& request, const Environment& env) : request_(request), env_(env) {}
  Report Run();

 private:
  void Add(Check check) { report_.checks.push_back(std::move(check)); }

  // socket_checks.cpp
  void CheckSocket();
  void SocketFromListing(Check* check, int lstat_error);
  void CheckRights();
  void CheckDac();
  void CheckShellConnect();
  void ShellRefused(Check* check, int error);
  // The socket's owner, group and mode: its inode's, else the .rc line's (nullopt: neither).
  std::optional<struct stat> KnownRights() const;

  // selinux_checks.cpp
  void CheckLabel();
  void CheckContext();
  void ContextFromSeapp(Check* check);
  bool PolicyAskable(Check* check, const std::string& target, const char* target_what);
  void CheckPolicy(const char* name, const char* title, const char* tclass, const char* perm,
                   const std::string& target);
  void CheckDaemonContext();

  // library_checks.cpp
  void CheckDebuggable();
  void CheckPageSize();
  void CheckOperations();
  void RunOperation(int (*call)(int, unsigned char*, int), Check* check);

  const Request& request_;
  const Environment& env_;
  Report report_;
  Selinux::Mode mode_ = Selinux::Mode::kDisabled;
  ShellConnect shell_;

  // What the socket check saw.
  enum class Presence { kUnknown, kAbsent, kPresent };
  Presence presence_ = Presence::kUnknown;
  bool is_socket_ = false;
  bool stat_known_ = false;  // st_ holds the inode's own lstat
  struct stat st_ {};
  int lstat_error_ = 0;
  std::optional<RcSocket> rc_;
  std::vector<std::string> rc_unreadable_;
  std::optional<bool> listening_;  // /proc/net/unix: nullopt when it cannot be read

  std::string label_;
  std::string levels_from_uid_;
  std::string context_caveat_;  // what makes the context from seapp_contexts less than certain
};

}  // namespace rsu::doctor
