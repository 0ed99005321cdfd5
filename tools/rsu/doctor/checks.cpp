// The checks of rsu doctor, in the order a connect meets them: the socket, its rights and label,
// who the client is, what the policy says, the build, and finally the shell's own connect and the
// read-only operations it allows. Each part lives in a file of its own (run.h names them).
#include <android-base/stringprintf.h>

#include <algorithm>

#include "run.h"

namespace rsu::doctor {

// Sets only the name and title, so the state stays at Check's default. The "not run" paths rely on
// this: they fill in a detail, leave the state alone and add the check.
Check Make(const char* name, const char* title) {
  Check check;
  check.name = name;
  check.title = title;
  return check;
}

void Fail(Check* check, std::optional<rsu::protocol::ConnectFailure> kind, std::string detail,
          std::string mend) {
  check->state = State::kFailed;
  check->failure = kind;
  check->detail = std::move(detail);
  check->mend = std::move(mend);
}

void CannotSee(Check* check, const std::string& what, const std::string& instead) {
  check->state = State::kCannotSee;
  check->detail = "cannot see from here: " + what;
  check->instead = instead;
}

// Puts the number beside the name, as in "radio (1001)". An ID without a name gives the bare
// number, so the text is never empty.
std::string Named(uid_t id, const std::string& name) {
  return name.empty() ? std::to_string(id) : name + " (" + std::to_string(id) + ")";
}

std::string ModeText(mode_t mode) { return android::base::StringPrintf("%04o", mode & 07777); }

std::string SubjectName(const Subject& subject) {
  switch (subject.kind) {
    case Subject::Kind::kShell: return "this shell";
    case Subject::Kind::kApp: return subject.package;
    case Subject::Kind::kContext: return "the context given";
  }
  return "";
}

const char* ModeKey(Selinux::Mode mode) {
  switch (mode) {
    case Selinux::Mode::kDisabled: return "disabled";
    case Selinux::Mode::kPermissive: return "permissive";
    case Selinux::Mode::kEnforcing: return "enforcing";
  }
  return "";
}

Report Doctor::Run() {
  mode_ = env_.selinux != nullptr ? env_.selinux->mode() : Selinux::Mode::kDisabled;
  shell_ = ConnectAsShell(env_);
  report_.subject = ResolveSubject(request_, env_);
  CheckSocket();
  CheckRights();
  CheckLabel();
  CheckDac();
  CheckContext();
  CheckPolicy("selinux_write", "SELinux: write the socket", "sock_file", "write", label_);
  CheckDaemonContext();
  CheckDebuggable();
  CheckPageSize();
  CheckShellConnect();
  CheckOperations();
  return std::move(report_);
}

const char* StateKey(State state) {
  switch (state) {
    case State::kOk: return "ok";
    case State::kWarning: return "warning";
    case State::kFailed: return "failed";
    case State::kNotRun: return "not_run";
    case State::kCannotSee: return "cannot_see";
  }
  return "";
}

size_t Report::Count(State state) const {
  return static_cast<size_t>(std::count_if(checks.begin(), checks.end(),
                                           [state](const Check& c) { return c.state == state; }));
}

Report RunChecks(const Request& request, const Environment& env) {
  return Doctor(request, env).Run();
}

std::string ErrnoName(int error) {
  const char* symbol = rsu::protocol::ErrnoSymbol(error);
  return symbol != nullptr ? symbol : "errno " + std::to_string(error);
}

}  // namespace rsu::doctor
