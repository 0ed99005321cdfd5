// Whose access the checks are about: this shell, an app, or a context as given. An app is found
// by what the shell may read on a user build: its running process (/proc/PID/status and
// attr/current), else packages.list (root only on a device) or the package manager's
// `cmd package list packages -U` for its uid; its seinfo, which picks its seapp_contexts entry,
// only packages.list has.
#include <android-base/stringprintf.h>
#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include "run.h"

namespace rsu::doctor {
namespace {

using android::base::StringPrintf;

void ShellSubject(const Environment& env, Subject* subject) {
  subject->uid = getuid();
  subject->gid = getgid();
  subject->groups = OwnGroups();
  subject->groups_known = true;
  subject->pid = getpid();
  if (env.selinux != nullptr) {
    if (std::optional<std::string> context = env.selinux->ProcessContext(env.proc, 0)) {
      subject->context = *context;
      subject->context_source = "this shell, /proc/self/attr/current";
    }
  }
}

void AppSubject(const Request& request, const Environment& env, Subject* subject) {
  subject->package = request.package;
  for (pid_t pid : FindProcesses(env.proc, request.package)) {
    const std::optional<ProcessIds> ids = ReadProcessIds(env.proc, pid);
    if (!ids) continue;
    subject->pid = pid;
    subject->uid = ids->uid;
    subject->gid = ids->gid;
    subject->groups = ids->groups;
    subject->groups_known = true;
    subject->uid_source = StringPrintf("running process %d", pid);
    if (env.selinux != nullptr) {
      if (std::optional<std::string> context = env.selinux->ProcessContext(env.proc, pid)) {
        subject->context = *context;
        subject->context_source = StringPrintf("running process %d", pid);
      }
    }
    break;
  }
  LinesRead read;
  if (const std::optional<PackageEntry> entry =
          ReadPackageEntry(env.packages_list, request.package, &read)) {
    subject->seinfo = entry->seinfo;
    subject->privapp = entry->privapp;
    subject->target_sdk = entry->target_sdk;
    if (!subject->uid) {
      subject->uid = entry->uid;
      subject->gid = entry->uid;
      subject->uid_source = "uid from " + env.packages_list;
    }
    return;
  }
  subject->unseen.push_back(read.ok ? env.packages_list + " does not name it" : read.error);
  if (subject->uid || !env.package_uid) return;
  std::string error;
  if (const std::optional<uid_t> uid = env.package_uid(request.package, &error)) {
    subject->uid = *uid;
    subject->gid = *uid;
    subject->uid_source = "uid from cmd package list packages -U";
  } else {
    subject->unseen.push_back("cmd package list packages -U: " + error);
  }
}

}  // namespace

std::vector<gid_t> OwnGroups() {
  std::vector<gid_t> groups;
  const int n = getgroups(0, nullptr);
  if (n > 0) {
    groups.resize(static_cast<size_t>(n));
    if (getgroups(n, groups.data()) != n) groups.clear();
  }
  return groups;
}

Subject ResolveSubject(const Request& request, const Environment& env) {
  Subject subject;
  subject.kind = request.kind;
  switch (request.kind) {
    case Subject::Kind::kShell:
      ShellSubject(env, &subject);
      break;
    case Subject::Kind::kContext:
      subject.uid = request.uid;
      // An app's primary group is its uid; its supplementary groups are not known from here.
      if (request.uid) subject.gid = *request.uid;
      subject.context = request.context;
      subject.context_source = "as given";
      subject.uid_source = "as given";
      break;
    case Subject::Kind::kApp:
      AppSubject(request, env, &subject);
      break;
  }
  return subject;
}

SeappLookup LookUpSeapp(const Environment& env, const Subject& subject) {
  SeappLookup lookup;
  const std::string sdk = env.property ? env.property("ro.build.version.sdk") : "";
  lookup.rules = SeappRulesForSdk(atoi(sdk.c_str()));  // NOLINT(cert-err34-c): 0 when unset
  std::vector<SeappEntry> all;
  for (const std::string& path : env.seapp_contexts) {
    const LinesRead read = ReadLines(path, [&](const std::string& line, int number) {
      if (std::optional<SeappEntry> entry = ParseSeappLine(path, number, line)) {
        all.push_back(std::move(*entry));
      }
      return true;
    });
    if (!read.ok) {
      if (read.error_number == ENOENT || read.error_number == ENOTDIR) {
        lookup.absent.push_back(path);
      } else {
        lookup.unreadable.push_back(read.error);
      }
      continue;
    }
    lookup.read.push_back(path);
    if (read.cut) {
      lookup.unreadable.push_back(path + " read only up to its first " +
                                  std::to_string(kMaxFileBytes >> 20U) + " MiB");
    }
  }
  SeappApp app;
  app.package = subject.package;
  app.uid = subject.uid;
  app.seinfo = subject.seinfo;
  app.privapp = subject.privapp;
  if (subject.target_sdk > 0) app.target_sdk = subject.target_sdk;
  lookup.choice = ChooseSeappEntry(all, app, lookup.rules);
  return lookup;
}

}  // namespace rsu::doctor
