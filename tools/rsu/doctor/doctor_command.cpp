#include "doctor_command.h"

#include <android-base/macros.h>
#include <android-base/parseint.h>
#include <android-base/properties.h>
#include <errno.h>
#include <android-base/strings.h>
#include <json/value.h>
#include <json/writer.h>

#include <android-base/unique_fd.h>
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "selinux.h"
#include "tools/common/numbers.h"
#include "tools/common/options.h"
#include "tools/common/output.h"

namespace rsu::doctor {
namespace {

using rsu::tools::Option;

// Each id ties a row of kOptions to the Has and Get lookups in RunDoctor, so a new option needs an
// id, a row and a lookup.
enum OptionId {
  kOptApp,
  kOptContext,
  kOptUid,
  kOptJson,
  kOptSeapp,
  kOptPackages,
  kOptLibrary,
  kOptHelp,
};

// One table feeds both ParseOptions and OptionsHelp, so what is accepted and what the help lists
// stay in step. The rows with nullptr for the value name are plain flags.
constexpr Option kOptions[] = {
    {kOptApp, "--app", 0, "PACKAGE",
     "check for this app: its running process, else its seapp_contexts entry"},
    {kOptContext, "--context", 0, "CONTEXT", "check for this SELinux context (with --uid)"},
    {kOptUid, "--uid", 0, "UID", "the uid that goes with --context"},
    {kOptJson, "--json", 0, nullptr, "print one JSON object instead of text (errors too)"},
    {kOptSeapp, "--seapp-contexts", 0, "FILE[:FILE...]",
     "the seapp_contexts files to read, in order, instead of the device's\n"
     "(plat, system_ext, product, vendor, odm)"},
    {kOptPackages, "--packages-list", 0, "FILE",
     "where an app's uid is looked up when it is not running\n"
     "(default /data/system/packages.list)"},
    {kOptLibrary, "--library", 0, "FILE",
     "the librsu_simlock.so whose LOAD alignment is checked (default: the\n"
     "one rsu loaded)"},
    {kOptHelp, "--help", 'h', nullptr, "this text"},
};

constexpr char kHelpHead[] =
    "usage: rsu doctor [--app PACKAGE | --context CONTEXT --uid UID] [--json]\n"
    "\n"
    "Checks, one line each, what stands between a client and the RIL daemon's socket\n"
    "/dev/socket/rild-oem: the socket and its type; its owner, group, mode and label; whether\n"
    "the client's uid may write it (DAC); the client's SELinux context (from its running\n"
    "process, its seapp_contexts entry, or as given; else this shell's own); where SELinux is\n"
    "enabled, whether the policy lets that context write the socket and connect to the daemon;\n"
    "ro.debuggable; the page size against the library's LOAD alignment; this shell's own connect\n"
    "(on a full-Treble device refused by design, which is no failure); and, where this shell\n"
    "may connect, the read-only operations (API version, modem status, SIM slots) with their\n"
    "causes.\n"
    "\n"
    "As the shell of a user build it uses only what the shell may read: the socket from the\n"
    "listing of /dev/socket where lstat is refused, its owner and mode from the daemon's .rc,\n"
    "its label from file_contexts, the daemon by its program in /proc, the policy through\n"
    "/sys/fs/selinux/access (else selinux_check_access), an app's uid from its process or\n"
    "`cmd package list packages -U`. seapp_contexts entries are ordered by the platform's rules\n"
    "of the device's release. Files are read line by line, at most 16 MiB each; a FIFO or a\n"
    "device is refused unread.\n"
    "\n"
    "[✓] passed, [!] a warning, [✗] failed (with the mend below it), [-] not run here (such as\n"
    "SELinux checks where SELinux is disabled) or \"cannot see from here\" (what this shell may\n"
    "not read, with what to run instead): never a pass. A failed access names its kind: DAC,\n"
    "SELinux rule, MLS constraint, no socket or no daemon.\n"
    "\n"
    "Options:\n";

constexpr char kHelpTail[] =
    "\n"
    "Exit codes:\n"
    "   0  no check failed and every check that matters could see\n"
    "   1  a check failed\n"
    "   3  no check failed, but a check that matters could not see from here\n"
    "  64  bad arguments\n"
    "  74  standard output could not be written\n";

// The empty indentation makes jsoncpp write the object on one line, and the newline is added here
// because writeString does not end with one.
std::string UsageJson(const std::string& message) {
  Json::Value json(Json::objectValue);
  json["error"] = "usage";
  json["message"] = message;
  json["exit_code"] = kExitUsage;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, json) + "\n";
}

// False, with the tools' one message on `err`, when `out` cannot take all of `text`.
bool Write(std::ostream& out, std::ostream& err, const std::string& text) {
  out << text;
  out.flush();
  if (!out.fail()) return true;
  err << rsu::tools::CannotWriteStdout("rsu doctor", errno);
  return false;
}

int Usage(bool json, const std::string& message, std::ostream& out, std::ostream& err) {
  err << "rsu doctor: " << message << "\nTry 'rsu doctor --help'.\n";
  if (json && !Write(out, err, UsageJson(message))) return kExitIoError;
  return kExitUsage;
}

// The package manager's uid for `package`: `cmd package list packages -U PACKAGE` run directly
// (no shell: the name is one argument), its lines "package:NAME uid:UID" read up to 64 KiB.
std::optional<uid_t> PackageManagerUid(const std::string& package, std::string* error) {
  static constexpr char kCmd[] = "/system/bin/cmd";
  const bool plain = std::all_of(package.begin(), package.end(), [](char c) {
    return isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '_';
  });
  if (!plain) {
    *error = "'" + package + "' is no package name";
    return std::nullopt;
  }
  if (access(kCmd, X_OK) != 0) {
    *error = std::string("no ") + kCmd + " here (not a device)";
    return std::nullopt;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + strerror(errno);
    return std::nullopt;
  }
  android::base::unique_fd reader(fds[0]);
  android::base::unique_fd writer(fds[1]);
  const pid_t child = fork();
  if (child == -1) {
    *error = std::string("fork: ") + strerror(errno);
    return std::nullopt;
  }
  if (child == 0) {
    dup2(writer.get(), STDOUT_FILENO);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null != -1) {
      dup2(null, STDIN_FILENO);
      dup2(null, STDERR_FILENO);
    }
    execl(kCmd, kCmd, "package", "list", "packages", "-U", package.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  writer.reset();
  std::string out;
  char buffer[4096];
  ssize_t n = 0;
  while (out.size() < 65536 &&
         (n = TEMP_FAILURE_RETRY(read(reader.get(), buffer, sizeof(buffer)))) > 0) {
    out.append(buffer, static_cast<size_t>(n));
  }
  reader.reset();
  int status = 0;
  (void)TEMP_FAILURE_RETRY(waitpid(child, &status, 0));
  for (const std::string& line : android::base::Split(out, "\n")) {
    const std::vector<std::string> words = android::base::Split(line, " ");
    uid_t uid = 0;
    if (words.size() >= 2 && words[0] == "package:" + package &&
        android::base::StartsWith(words[1], "uid:") &&
        android::base::ParseUint(words[1].substr(4), &uid)) {
      return uid;
    }
  }
  *error = "it does not list " + package;
  return std::nullopt;
}

}  // namespace

std::string DoctorHelp() { return kHelpHead + rsu::tools::OptionsHelp(kOptions) + kHelpTail; }

int RunDoctor(const std::vector<std::string>& args, const Environment& base, std::ostream& out,
              std::ostream& err) {
  const rsu::tools::ParsedArgs given = rsu::tools::ParseOptions(kOptions, args);
  bool json = given.Has(kOptJson);
  if (!given.ok()) {
    for (const std::string& arg : args) json = json || arg == "--json";
    return Usage(json, given.error.message, out, err);
  }
  if (given.Has(kOptHelp)) return Write(out, err, DoctorHelp()) ? kExitOk : kExitIoError;
  if (!given.arguments.empty()) {
    return Usage(json, "unexpected argument '" + given.arguments[0] + "'", out, err);
  }
  Request request;
  if (given.Has(kOptApp)) {
    if (given.Has(kOptContext) || given.Has(kOptUid)) {
      return Usage(json, "--app takes no --context or --uid: give one or the other", out, err);
    }
    request.kind = Subject::Kind::kApp;
    request.package = *given.Get(kOptApp);
    if (request.package.empty()) return Usage(json, "--app needs a package name", out, err);
  } else if (given.Has(kOptContext) || given.Has(kOptUid)) {
    if (!given.Has(kOptContext) || !given.Has(kOptUid)) {
      return Usage(json, "--context and --uid go together", out, err);
    }
    request.kind = Subject::Kind::kContext;
    request.context = *given.Get(kOptContext);
    if (!Context::Parse(request.context)) {
      return Usage(json, "--context '" + request.context +
                             "' is no context (user:role:type:level, as u:r:rsu_app:s0)",
                   out, err);
    }
    int64_t uid = 0;
    std::string error;
    if (!rsu::tools::ParseWhole(*given.Get(kOptUid), {0, UINT32_MAX - 1}, "--uid", &uid, &error)) {
      return Usage(json, error, out, err);
    }
    request.uid = static_cast<uid_t>(uid);
  }
  Environment env = base;
  if (const std::string* files = given.Get(kOptSeapp)) {
    env.seapp_contexts = android::base::Split(*files, ":");
  }
  if (const std::string* file = given.Get(kOptPackages)) env.packages_list = *file;
  if (const std::string* file = given.Get(kOptLibrary)) env.library_path = *file;

  const Report report = RunChecks(request, env);
  if (!Write(out, err, json ? FormatJson(report) : FormatText(report))) return kExitIoError;
  return report.ExitCode();
}

Environment SystemEnvironment(const Library* library) {
  static const std::unique_ptr<Selinux> selinux = SystemSelinux();
  Environment env;
  env.selinux = selinux.get();
  env.library = library;
  env.property = [](const std::string& name) { return android::base::GetProperty(name, ""); };
  env.package_uid = PackageManagerUid;
  return env;
}

}  // namespace rsu::doctor
