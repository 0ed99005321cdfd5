// The checks of rsu doctor, in the order a connect meets them: the socket, its rights and label,
// who the client is, what the policy says, the build, and finally the shell's own connect and the
// read-only operations it allows.
#include <android-base/file.h>
#include <android-base/stringprintf.h>
#include <android-base/unique_fd.h>
#include <elf.h>
#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>

#include "doctor.h"
#include "probe.h"
#include "selinux.h"

namespace rsu::doctor {
namespace {

using android::base::StringPrintf;
using rsu::tools::ConnectFailure;
using rsu::tools::ConnectFailureWord;

// CheckDac attaches this advice when the mode bits refuse the client. A client in neither of the
// two groups is judged by the last digit of the mode, so 0660 would refuse it where 0666 lets it
// through to the SELinux checks.
constexpr char kRcMend[] =
    "make init create it with mode 0666 in the daemon's .rc (socket rild-oem stream 0666 radio "
    "system): an app's uid can be in neither group, and SELinux then keeps every other process out";

// Puts the number beside the name, as in "radio (1001)". An ID without a name gives the bare
// number, so the text is never empty.
std::string Named(uid_t id, const std::string& name) {
  return name.empty() ? std::to_string(id) : name + " (" + std::to_string(id) + ")";
}

// The mask drops the file type bits that st_mode also carries: a socket's 0140666 becomes "0666".
// Set-ID and sticky bits stay, as the mask has four octal digits.
std::string ModeText(mode_t mode) { return StringPrintf("%04o", mode & 07777); }

// A file's type in words ("a regular file") and as the JSON names it ("regular").
struct FileType {
  // Compared with st_mode after masking with S_IFMT, so it holds the bare type bits without
  // permissions.
  mode_t type;
  const char* words;
  const char* key;
};
constexpr FileType kFileTypes[] = {
    {S_IFREG, "a regular file", "regular"}, {S_IFDIR, "a directory", "directory"},
    {S_IFLNK, "a symbolic link", "symlink"}, {S_IFCHR, "a character device", "char"},
    {S_IFBLK, "a block device", "block"},    {S_IFIFO, "a FIFO", "fifo"},
    {S_IFSOCK, "a socket", "socket"},
};
// The fallback row, kept outside the table so that the search cannot match it. FileTypeOf returns
// a reference, so the row needs static storage as the table has.
constexpr FileType kUnknownType = {0, "of an unknown type", "unknown"};

const FileType& FileTypeOf(const struct stat& st) {
  for (const FileType& row : kFileTypes) {
    // The types are values, not single flags: S_IFSOCK (0140000) contains the bits of both S_IFREG
    // (0100000) and S_IFDIR (0040000). Only equality after the mask tells them apart; a bit test
    // would take a socket for a regular file.
    if (row.type == (st.st_mode & S_IFMT)) return row;
  }
  return kUnknownType;
}

std::string TypeOf(const struct stat& st) { return FileTypeOf(st).words; }

std::string TypeKey(const struct stat& st) { return FileTypeOf(st).key; }

// Sets only the name and title, so the state stays at Check's default. The "not run" paths rely on
// this: they fill in a detail, leave the state alone and add the check.
Check Make(const char* name, const char* title) {
  Check check;
  check.name = name;
  check.title = title;
  return check;
}

// Sets all four parts of a failure together. The kind is nullopt where the failure is not one of
// the ConnectFailure reasons, such as an lstat error other than a missing path, or a misaligned
// library.
void Fail(Check* check, std::optional<ConnectFailure> kind, std::string detail, std::string mend) {
  check->state = State::kFailed;
  check->failure = kind;
  check->detail = std::move(detail);
  check->mend = std::move(mend);
}

// What this process's own connect met.
struct ShellConnect {
  // When this is false, error holds the errno of the step that failed; when it is true, error
  // stays 0. The peer fields are filled only after a successful connect, and each may still be
  // missing then.
  bool connected = false;
  int error = 0;
  std::optional<std::string> peer_context;
  // 0 means not known; CheckDaemonContext takes only a pid above 0.
  pid_t peer_pid = 0;
};

// Runs once, before the checks, and its result serves two of them: CheckShellConnect explains the
// error, and CheckDaemonContext takes the daemon's identity from the peer. CheckOperations also
// runs nothing unless this connect succeeded.
ShellConnect ConnectAsShell(const Environment& env) {
  ShellConnect out;
  // A nonzero value is reported as the errno of the connect, and no socket is opened at all.
  if (env.refuse_connect != 0) {
    out.error = env.refuse_connect;
    return out;
  }
  // The descriptor closes itself on every return below. The errno is copied into the result before
  // that, so the close cannot change what is reported.
  android::base::unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd == -1) {
    out.error = errno;
    return out;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path needs room for its ending zero byte, hence >= and not >. With Linux's 108 bytes of
  // sun_path, 107 characters fit and 108 are refused here, before the memcpy that would run past
  // the array.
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
  // For a listening Unix socket the kernel reports the credentials in effect when listen was
  // called, so this is the pid of the process that listens, even if init created the socket. A
  // failure is no error of the connect: the pid just stays 0.
  if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0) out.peer_pid = cred.pid;
  if (env.selinux != nullptr) out.peer_context = env.selinux->PeerContext(fd.get());
  // Closed without a byte sent: the daemon sees a connection that ends at once, as after any
  // client that gives up.
  return out;
}

// Gathers what can be known of the client before any check runs. An unknown uid stays empty and an
// unknown context stays "", and the checks that need them say so. For an app the context may still
// be filled in later, by CheckContext from seapp_contexts.
Subject ResolveSubject(const Request& request, const Environment& env, std::string* note) {
  Subject subject;
  subject.kind = request.kind;
  Selinux* selinux = env.selinux;
  switch (request.kind) {
    case Subject::Kind::kShell: {
      subject.uid = getuid();
      subject.gid = getgid();
      // The first call, with size 0, only asks for the count. If the second does not return that
      // same count the list is dropped, because resize filled it with zeros and a leftover 0 would
      // read as membership of the root group.
      const int n = getgroups(0, nullptr);
      if (n > 0) {
        subject.groups.resize(static_cast<size_t>(n));
        if (getgroups(n, subject.groups.data()) != n) subject.groups.clear();
      }
      subject.groups_known = true;
      subject.pid = getpid();
      if (selinux != nullptr) {
        // Pid 0 stands for this process here, as the source text with /proc/self shows.
        if (std::optional<std::string> context = selinux->ProcessContext(env.proc, 0)) {
          subject.context = *context;
          subject.context_source = "this shell, /proc/self/attr/current";
        }
      }
      break;
    }
    case Subject::Kind::kContext:
      subject.uid = request.uid;
      // An app's primary group is its uid; its supplementary groups are not known from here.
      if (request.uid) subject.gid = *request.uid;
      subject.context = request.context;
      subject.context_source = "as given";
      break;
    case Subject::Kind::kApp: {
      subject.package = request.package;
      const std::vector<pid_t> pids = FindProcesses(env.proc, request.package);
      // The first process whose IDs can be read decides, and the uid, groups and context all come
      // from that one process. A process may end between the search and the read, so a failed read
      // moves on to the next pid instead of giving up.
      for (pid_t pid : pids) {
        const std::optional<ProcessIds> ids = ReadProcessIds(env.proc, pid);
        if (!ids) continue;
        subject.pid = pid;
        subject.uid = ids->uid;
        subject.gid = ids->gid;
        subject.groups = ids->groups;
        subject.groups_known = true;
        if (selinux != nullptr) {
          if (std::optional<std::string> context = selinux->ProcessContext(env.proc, pid)) {
            subject.context = *context;
            subject.context_source = StringPrintf("running process %d", pid);
          }
        }
        break;
      }
      // Read even when a running process was found, because the seinfo comes only from here and
      // the seapp_contexts lookup needs it. The uid of a running process wins over the entry's;
      // only when there is none does the entry supply uid and gid, and the note then tells the
      // reader so.
      if (const std::optional<PackageEntry> entry =
              ReadPackageEntry(env.packages_list, request.package)) {
        subject.seinfo = entry->seinfo;
        if (!subject.uid) {
          subject.uid = entry->uid;
          subject.gid = entry->uid;
          *note = "uid from " + env.packages_list;
        }
      }
      break;
    }
  }
  return subject;
}

// The app's entry in the seapp_contexts files, read in order.
struct SeappLookup {
  std::optional<SeappEntry> entry;
  std::vector<std::string> read;  // the files that could be read
};

// Joins the entries of all readable files into one list, in the order env gives the files, and
// only then picks the app's entry, so an entry of any file can be chosen. A file that cannot be
// read is skipped; CheckContext uses the list of files read to tell "no file readable" from "no
// entry names it".
SeappLookup LookUpSeapp(const Environment& env, const std::string& package,
                        const std::string& seinfo) {
  SeappLookup lookup;
  std::vector<SeappEntry> all;
  for (const std::string& path : env.seapp_contexts) {
    std::string text;
    if (!android::base::ReadFileToString(path, &text)) continue;
    lookup.read.push_back(path);
    // The path goes along so that each entry knows its file and line, which CheckContext quotes.
    std::vector<SeappEntry> entries = ParseSeappContexts(path, text);
    all.insert(all.end(), std::make_move_iterator(entries.begin()),
               std::make_move_iterator(entries.end()));
  }
  lookup.entry = SeappEntryFor(all, package, seinfo);
  return lookup;
}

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

// Holds one run's state. Each check builds a Check and adds it to the report, and the early ones
// leave facts in the fields for the later ones: the stat result, the label, the client's context.
// A check that lacks what it needs is still added, with a detail that says why it did not run, so
// the report has the same rows whatever fails.
class Doctor {
 public:
  Doctor(const Request& request, const Environment& env) : request_(request), env_(env) {}

  // The order matters. CheckSocket fills st_ and the two flags that the rights, DAC and connect
  // checks read; CheckLabel sets label_ before the write policy is asked; CheckContext may
  // complete the subject's context, which both policy checks use as their source. May be called
  // once, since it moves the report out.
  Report Run() {
    // Without a Selinux object the mode is kDisabled. The code that uses env_.selinux without a
    // null check, in the policy checks, relies on this: PolicyAskable turns back on kDisabled
    // first.
    mode_ = env_.selinux != nullptr ? env_.selinux->mode() : Selinux::Mode::kDisabled;
    shell_ = ConnectAsShell(env_);
    report_.subject = ResolveSubject(request_, env_, &uid_note_);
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
    // A member is not moved implicitly on return; without std::move the whole report would be
    // copied.
    return std::move(report_);
  }

 private:
  void Add(Check check) { report_.checks.push_back(std::move(check)); }

  void CheckSocket() {
    Check check = Make("socket", "Socket");
    check.data["path"] = env_.socket_path;
    // lstat does not follow a symbolic link, so a link at this path is itself reported as "a
    // symbolic link, not a socket", whatever it points to.
    if (lstat(env_.socket_path.c_str(), &st_) != 0) {
      // Saved at once, because the calls that build the messages may change errno.
      const int error = errno;
      check.data["errno"] = ErrnoName(error);
      // ENOTDIR means that a part of the path before the last is not a directory, so the socket
      // cannot exist either. Other errors say nothing about whether it exists and so get no
      // failure kind.
      if (error == ENOENT || error == ENOTDIR) {
        Fail(&check, ConnectFailure::kNoSocket, env_.socket_path + " does not exist",
             "start the daemon: init creates the socket from the daemon's .rc (socket rild-oem "
             "stream 0666 radio system) when it starts it");
      } else {
        Fail(&check, std::nullopt,
             "cannot look at " + env_.socket_path + ": " + ErrnoName(error) + " (" +
                 strerror(error) + ")",
             "run rsu doctor as a user that may read /dev/socket (root on a userdebug build)");
      }
      Add(std::move(check));
      return;
    }
    // Set before the type is tested: exists_ means that st_ is filled, is_socket_ that it
    // describes a socket. A regular file at the path therefore still gets its owner, mode and
    // label reported.
    exists_ = true;
    check.data["type"] = TypeKey(st_);
    if (!S_ISSOCK(st_.st_mode)) {
      Fail(&check, ConnectFailure::kNoSocket,
           env_.socket_path + " is " + TypeOf(st_) + ", not a socket",
           "remove it and restart the daemon, whose socket init creates in its place");
      Add(std::move(check));
      return;
    }
    is_socket_ = true;
    check.state = State::kOk;
    check.detail = env_.socket_path + " is a socket";
    Add(std::move(check));
  }

  void CheckRights() {
    Check check = Make("socket_rights", "Socket owner, group and mode");
    // Without exists_ the zeros in st_ would read as owner root and mode 0000.
    if (!exists_) {
      check.detail = "not run: there is nothing at " + env_.socket_path;
      Add(std::move(check));
      return;
    }
    check.data["uid"] = st_.st_uid;
    check.data["gid"] = st_.st_gid;
    check.data["owner"] = UserName(st_.st_uid);
    check.data["group"] = GroupName(st_.st_gid);
    check.data["mode"] = ModeText(st_.st_mode);
    check.state = State::kOk;
    check.detail = "owner " + Named(st_.st_uid, UserName(st_.st_uid)) + ", group " +
                   Named(st_.st_gid, GroupName(st_.st_gid)) + ", mode " + ModeText(st_.st_mode);
    Add(std::move(check));
  }

  void CheckLabel() {
    Check check = Make("socket_label", "Socket label");
    check.data["selinux"] = ModeKey(mode_);
    if (!exists_) {
      check.detail = "not run: there is nothing at " + env_.socket_path;
      Add(std::move(check));
      return;
    }
    int error = 0;
    std::optional<std::string> label =
        env_.selinux != nullptr ? env_.selinux->FileLabel(env_.socket_path, &error) : std::nullopt;
    // label_ stays empty on this path, but PolicyAskable stops at the disabled mode before it
    // looks at the target.
    if (mode_ == Selinux::Mode::kDisabled) {
      // A label may still be there (a file system that keeps it), but nothing enforces it.
      check.detail = label ? *label + " (SELinux disabled here: nothing enforces it)"
                           : "no label (SELinux disabled here)";
      check.data["label"] = label ? Json::Value(*label) : Json::Value();
      Add(std::move(check));
      return;
    }
    // Only a warning, since the label itself may be fine. label_ stays empty, so the write policy
    // check then reports that the socket's label is not known.
    if (!label) {
      check.state = State::kWarning;
      check.detail = "its label cannot be read: " + ErrnoName(error);
      Add(std::move(check));
      return;
    }
    // Kept before the type is judged: even if the label fails below, CheckPolicy still asks the
    // policy about it, and the report shows both answers.
    label_ = *label;
    check.data["label"] = *label;
    const std::optional<Context> context = Context::Parse(*label);
    const std::string type = context ? context->type : "";
    check.data["type"] = type;
    if (type == "socket_device") {
      Fail(&check, ConnectFailure::kSelinuxRule,
           *label + ": the socket has no type of its own, and no app may write a socket_device "
                    "(neverallow appdomain socket_device:sock_file write)",
           "give it a type of its own in the vendor's file_contexts: /dev/socket/rild-oem "
           "u:object_r:rild_oem_socket:s0 (see docs/integration.md)");
    } else if (type == "rild_socket") {
      Fail(&check, ConnectFailure::kSelinuxRule,
           *label + ": the platform's rild_socket, which only radio may write "
                    "(neverallow { appdomain -radio } rild_socket:sock_file write)",
           "give it a type of its own in the vendor's file_contexts (see docs/integration.md)");
    } else {
      check.state = State::kOk;
      check.detail = *label;
    }
    Add(std::move(check));
  }

  void CheckContext() {
    Check check = Make("context", "Client context");
    Subject& subject = report_.subject;
    check.data["subject"] = SubjectName(subject);
    if (subject.kind == Subject::Kind::kApp) {
      const SeappLookup lookup = LookUpSeapp(env_, subject.package, subject.seinfo);
      check.data["seinfo"] = subject.seinfo.empty() ? Json::Value() : Json::Value(subject.seinfo);
      Json::Value read(Json::arrayValue);
      for (const std::string& path : lookup.read) read.append(path);
      check.data["seapp_contexts_read"] = read;
      if (lookup.entry) {
        const SeappEntry& entry = *lookup.entry;
        check.data["seapp_entry"] = entry.file + ":" + std::to_string(entry.line) + ": " + entry.text;
        const std::string* from = entry.Get("levelFrom");
        // Remembers any levelFrom other than none, even if the app is running and its real context
        // is used, so the warning at the end can name the setting that gives the categories.
        if (from != nullptr && *from != "none") levels_from_uid_ = *from;
        // The context of a running process wins; the entry only predicts one for an app that is
        // not running. A domain "demo" without a level, for instance, gives "u:r:demo:s0", and the
        // source then says that the categories need the uid.
        if (subject.context.empty()) {
          const std::optional<std::string> level = SeappLevel(entry, subject.uid);
          // The seapp lookup leaves user and role to the zygote's: u and r.
          subject.context =
              "u:r:" + *entry.Get("domain") + ":" + (level ? *level : std::string("s0"));
          subject.context_source = StringPrintf("seapp_contexts entry, %s line %d%s",
                                                entry.file.c_str(), entry.line,
                                                level ? "" : " (its categories need the uid)");
        }
      }
      if (subject.context.empty()) {
        check.data["context"] = Json::Value();
        // Shared by both outcomes below. With SELinux disabled the missing entry has no effect, so
        // the check is only not run; otherwise it is a failure.
        const std::string none =
            subject.package + " is not running" +
            (lookup.read.empty() ? " and no seapp_contexts file could be read"
                                 : " and no seapp_contexts entry names it" +
                                       (subject.seinfo.empty()
                                            ? std::string()
                                            : " with its seinfo " + subject.seinfo + " (" +
                                                  env_.packages_list + ")"));
        if (mode_ == Selinux::Mode::kDisabled) {
          check.detail = "not run: " + none + " (SELinux disabled here)";
        } else {
          Fail(&check, ConnectFailure::kSelinuxRule,
               none + ": it runs in the platform's default app domain, which may not reach a "
                      "vendor socket",
               "give the app an entry in vendor_seapp_contexts (user=_app seinfo=... name=" +
                   subject.package + " domain=... levelFrom=none) and its seinfo in "
                   "mac_permissions.xml (see docs/integration.md)");
        }
        Add(std::move(check));
        return;
      }
    }
    check.data["context"] = subject.context.empty() ? Json::Value() : Json::Value(subject.context);
    check.data["source"] = subject.context_source;
    if (subject.context.empty()) {
      check.detail = mode_ == Selinux::Mode::kDisabled
                         ? "not run: SELinux disabled here, so this process has no context"
                         : "not run: the context of " + SubjectName(subject) + " cannot be read";
      Add(std::move(check));
      return;
    }
    check.state = State::kOk;
    check.detail = subject.context + " (" + subject.context_source + ")";
    const std::optional<Context> parsed = Context::Parse(subject.context);
    // In a level, a colon separates the sensitivity from the categories: "s0:c12,c256" has one,
    // plain "s0" has none. This catches categories seen in a real or given context, even without a
    // seapp_contexts entry to explain them.
    const bool categories = parsed && parsed->level.find(':') != std::string::npos;
    if (!levels_from_uid_.empty() || categories) {
      // A warning and not a failure: whether the categories really block the client is decided by
      // the two policy checks, which ask about this same context.
      check.state = State::kWarning;
      check.detail += levels_from_uid_.empty()
                          ? "; its level has categories"
                          : "; levelFrom=" + levels_from_uid_ + " gives it categories";
      check.mend =
          "the MLS constraint then denies it the socket at s0 unless the socket is mlstrustedobject "
          "and the daemon mlstrustedsubject: give this app's entry levelFrom=none (see "
          "docs/integration.md)";
    }
    Add(std::move(check));
  }

  void CheckDac() {
    Check check = Make("dac_write", "Socket write permission (DAC)");
    const Subject& subject = report_.subject;
    if (!exists_) {
      check.detail = "not run: there is nothing at " + env_.socket_path;
      Add(std::move(check));
      return;
    }
    // Mode bits cannot be judged without a uid. This happens for an app that neither runs nor is
    // listed, or for a given context without a uid.
    if (!subject.uid) {
      check.detail = "not run: the uid of " + SubjectName(subject) +
                     " is not known (it is not running and " + env_.packages_list +
                     " does not name it; --context CONTEXT --uid UID gives it)";
      Add(std::move(check));
      return;
    }
    const uid_t uid = *subject.uid;
    const gid_t gid = subject.gid.value_or(uid);
    // DacWrite names the class that decided as well as the answer. The kernel uses one class only,
    // the owner's, else the group's, else the others', so with mode 0466 the owner may not write
    // although everyone else may.
    const DacAnswer answer = DacWrite(st_, uid, gid, subject.groups);
    check.data["uid"] = uid;
    check.data["gid"] = gid;
    Json::Value groups(Json::arrayValue);
    for (gid_t g : subject.groups) groups.append(g);
    // Null means that the groups are not known, an empty array that there are none; the two must
    // stay distinct, since an unknown group could have given the right to write.
    check.data["groups"] = subject.groups_known ? groups : Json::Value();
    check.data["may_write"] = answer.may_write;
    check.data["decided_by"] = answer.by;
    const std::string who = "uid " + Named(uid, UserName(uid)) +
                            (uid_note_.empty() ? "" : " (" + uid_note_ + ")");
    if (answer.may_write) {
      check.state = State::kOk;
      check.detail = std::string(who) +
                     (std::string(answer.by) == "root"
                          ? " is root: DAC does not stop it"
                          : " may write it, by the " + std::string(answer.by) + "'s bits of mode " +
                                ModeText(st_.st_mode));
    } else {
      std::string detail = who + " may not write it: mode " + ModeText(st_.st_mode) + " gives the " +
                           answer.by + " no write (owner " + Named(st_.st_uid, UserName(st_.st_uid)) +
                           ", group " + Named(st_.st_gid, GroupName(st_.st_gid)) + ")";
      if (!subject.groups_known) detail += "; supplementary groups not known, only the uid's own";
      Fail(&check, ConnectFailure::kDac, detail, kRcMend);
    }
    Add(std::move(check));
  }

  // Whether the policy may be asked here; otherwise the check says why not.
  bool PolicyAskable(Check* check, const std::string& target, const char* target_what) {
    // Must be the first test: past it env_.selinux is known not to be null. The later tests go
    // from the general to the particular, so the detail names the broadest reason.
    if (mode_ == Selinux::Mode::kDisabled) {
      check->detail = "not run: SELinux disabled here";
      return false;
    }
    std::string why;
    if (!env_.selinux->CanDecide(&why)) {
      check->detail = "not run: " + why;
      return false;
    }
    if (report_.subject.context.empty()) {
      check->detail = "not run: the client's context is not known";
      return false;
    }
    if (target.empty()) {
      check->detail = std::string("not run: ") + target_what + " is not known";
      return false;
    }
    return true;
  }

  // Asks the policy one question, source context against target, and adds exactly one check on
  // every path. CheckDaemonContext counts on that to find the check again. The class tells the two
  // uses apart: sock_file is the write to the socket file, anything else the connect to the
  // daemon, and the advice differs for each.
  void CheckPolicy(const char* name, const char* title, const char* tclass, const char* perm,
                   const std::string& target) {
    Check check = Make(name, title);
    check.data["class"] = tclass;
    check.data["perm"] = perm;
    check.data["target"] = target.empty() ? Json::Value() : Json::Value(target);
    check.data["source"] =
        report_.subject.context.empty() ? Json::Value() : Json::Value(report_.subject.context);
    const bool is_write = std::string(tclass) == "sock_file";
    if (!PolicyAskable(&check, target, is_write ? "the socket's label" : "the daemon's context")) {
      Add(std::move(check));
      return;
    }
    const std::string& scon = report_.subject.context;
    const Decision decision = DecideWithCause(*env_.selinux, scon, target, tclass, perm);
    const std::string access = std::string(tclass) + " " + perm + " for " + scon + " on " + target;
    // Only the text changes in permissive mode. A denial still counts as failed, because it would
    // block the client once SELinux enforces the policy.
    const std::string permissive =
        mode_ == Selinux::Mode::kPermissive ? " (SELinux is permissive here: not enforced)" : "";
    switch (decision.verdict) {
      case Verdict::kAllow:
        check.state = State::kOk;
        check.detail = "allowed: " + access + permissive;
        check.data["verdict"] = "allow";
        break;
      // The policy gave neither yes nor no, so this must not pass as allowed or denied.
      case Verdict::kError:
        check.state = State::kWarning;
        check.detail = "the policy cannot answer " + access + ": " + decision.error;
        check.data["verdict"] = "error";
        break;
      case Verdict::kDeny:
        check.data["verdict"] = "deny";
        // Two denials with different remedies: here a rule already exists and the levels are at
        // fault, so adding another allow rule would not help. In the other branch the rule itself
        // is missing.
        if (decision.denial == Denial::kMlsConstraint) {
          Fail(&check, ConnectFailure::kMlsConstraint,
               "denied: " + access + ": a rule allows it, the MLS constraint denies it at these "
                                     "levels" + permissive,
               is_write ? "give the app's seapp_contexts entry levelFrom=none (least privilege), "
                          "or make the socket's type mlstrustedobject and the daemon "
                          "mlstrustedsubject, which lifts MLS for the whole daemon"
                        : "give the app's seapp_contexts entry levelFrom=none: connectto the "
                          "daemon at s0 needs equal levels, or a trusted daemon");
        } else {
          Fail(&check, ConnectFailure::kSelinuxRule,
               "denied: " + access + ": no rule allows it" + permissive,
               is_write ? "allow it in the vendor policy: unix_socket_connect(APP_DOMAIN, "
                          "rild_oem, rild) from te_macros writes both rules; on full Treble the "
                          "app needs a vendor app domain, not system_app (see docs/integration.md)"
                        : "allow it in the vendor policy: unix_socket_connect(APP_DOMAIN, "
                          "rild_oem, rild) from te_macros (see docs/integration.md)");
        }
        break;
    }
    Add(std::move(check));
  }

  void CheckDaemonContext() {
    // The daemon: the peer of the shell's own connect, else the process listening on the socket.
    std::string daemon;
    std::string from;
    // The kernel's answer for the connected peer is the best source. Without it the candidates are
    // the peer's pid, then the processes found listening on the path, and the first whose context
    // can be read is taken. If none can, daemon stays empty and CheckPolicy reports that it is not
    // known.
    if (shell_.peer_context) {
      daemon = *shell_.peer_context;
      from = "the socket's peer";
    } else if (env_.selinux != nullptr) {
      std::vector<pid_t> pids;
      if (shell_.peer_pid > 0) pids.push_back(shell_.peer_pid);
      for (pid_t pid : ListenersOf(env_.proc, env_.socket_path)) pids.push_back(pid);
      for (pid_t pid : pids) {
        if (std::optional<std::string> context = env_.selinux->ProcessContext(env_.proc, pid)) {
          daemon = *context;
          from = StringPrintf("process %d, which listens on it", pid);
          break;
        }
      }
    }
    // The index of the check that CheckPolicy is about to add. An index stays right when the
    // vector grows, where a pointer or reference taken earlier might not.
    const size_t before = report_.checks.size();
    CheckPolicy("selinux_connect", "SELinux: connect to the daemon", "unix_stream_socket",
                "connectto", daemon);
    if (!from.empty()) report_.checks[before].data["target_source"] = from;
  }

  void CheckDebuggable() {
    Check check = Make("debuggable", "ro.debuggable");
    // The property reader may be absent; that gives the same empty value as an unset property.
    const std::string value = env_.property ? env_.property("ro.debuggable") : "";
    check.data["value"] = value;
    check.state = State::kOk;
    if (value.empty()) {
      // atoi reads leading digits and gives 0 for text without any, so "1" is debuggable while "0"
      // and "true" are not.
      check.detail = "unset: counts as 0, a user build: the library shows *** for modem traffic";
    } else if (atoi(value.c_str()) == 1) {  // NOLINT(cert-err34-c): the library's own reading
      check.detail = value + ": a debuggable build: the library logs the command and reply text "
                             "(never the shared key)";
    } else {
      check.detail = value + ": not debuggable: the library shows *** for modem traffic";
    }
    Add(std::move(check));
  }

  void CheckPageSize() {
    Check check = Make("page_size", "Page size and the library's alignment");
    // A page size given in env replaces the system's. sysconf may return -1, which is why the
    // comparison below first tests page > 0.
    const long page = env_.page_size > 0 ? env_.page_size : sysconf(_SC_PAGESIZE);
    check.data["page_size"] = static_cast<Json::Int64>(page);
    std::string path = env_.library_path;
    // Finds the library through the address of one of its functions, so the file examined is the
    // one really loaded. Only without a loaded library is the path guessed, as librsu_simlock.so
    // in the directory of this executable.
    if (path.empty() && env_.library != nullptr) {
      path = ObjectPathOf(reinterpret_cast<const void*>(env_.library->api_version));
    }
    if (path.empty()) {
      std::string self;
      if (android::base::Readlink("/proc/self/exe", &self)) {
        path = android::base::Dirname(self) + "/librsu_simlock.so";
      }
    }
    check.data["library"] = path;
    std::string error;
    // With no path at all, error stays empty, and the detail below then says "not found".
    const std::optional<LoadAlignment> align =
        path.empty() ? std::nullopt : ReadLoadAlignment(path, &error);
    if (!align) {
      check.detail = "not run: the library cannot be read: " +
                     (error.empty() ? std::string("not found") : error);
      Add(std::move(check));
      return;
    }
    check.data["load_align"] = static_cast<Json::UInt64>(align->min_align);
    const std::string facts = StringPrintf("pages of %ld bytes; %s's LOAD segments aligned to %llu",
                                           page, path.c_str(),
                                           static_cast<unsigned long long>(align->min_align));
    constexpr uint64_t k16K = 16384;
    // Each LOAD segment has to be aligned to a multiple of the page size. Segments at 4096 fail on
    // 16384-byte pages; segments at 65536 pass on both 4096 and 16384. min_align is the smallest
    // of the file, so one badly aligned segment is enough to fail.
    if (page > 0 && (align->min_align < static_cast<uint64_t>(page) ||
                     align->min_align % static_cast<uint64_t>(page) != 0)) {
      Fail(&check, std::nullopt, facts + ": this system cannot load it",
           "link it with -Wl,-z,max-page-size=16384 (or GNU ld's arm64 default of 65536)");
    } else if (align->machine == EM_AARCH64 && align->min_align < k16K) {
      check.state = State::kWarning;
      check.detail = facts + ": loads here, but a device with 16 KB pages refuses it";
      check.mend = "link it with -Wl,-z,max-page-size=16384";
    } else {
      check.state = State::kOk;
      check.detail = facts;
    }
    Add(std::move(check));
  }

  void CheckShellConnect() {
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
    if (error == ENOENT || error == ENOTDIR ||
        (error == ECONNREFUSED && exists_ && !is_socket_)) {
      Fail(&check, ConnectFailure::kNoSocket, refused + ": no socket at " + env_.socket_path,
           "start the daemon, whose socket init creates");
    } else if (error == ECONNREFUSED) {
      Fail(&check, ConnectFailure::kNoDaemon, refused + ": the socket is there, no daemon listens",
           "start the daemon (or restart it: a daemon that died leaves its socket behind)");
    } else if (error == EACCES || error == EPERM) {
      const bool treble = env_.property && env_.property("ro.treble.enabled") == "true";
      const DacAnswer dac = is_socket_ ? DacWrite(st_, getuid(), getgid(), {}) : DacAnswer{};
      // EACCES alone does not say who refused. If the mode bits would let this uid write, the
      // refusal is put down to SELinux: expected on full Treble, hence a warning there, and a
      // failure elsewhere. If they would not, it is a DAC failure, on Treble too.
      if (treble && dac.may_write) {
        // The shell is a core-platform domain: on full Treble it may not reach a vendor
        // daemon's socket, whatever the app may.
        check.state = State::kWarning;
        check.detail = refused + ": by design on a full-Treble device, where the shell (a "
                                 "core-platform domain) may not connect to a vendor daemon; the "
                                 "checks above are about the app";
      } else if (!dac.may_write) {
        Fail(&check, ConnectFailure::kDac,
             refused + ": uid " + Named(getuid(), UserName(getuid())) + " may not write the socket",
             "run it as root, or see dac_write for the socket's mode");
      } else {
        Fail(&check, ConnectFailure::kSelinuxRule,
             refused + ": DAC lets this uid write it, so SELinux refused it",
             "see the SELinux checks; adb shell's domain is not the app's");
      }
    } else {
      Fail(&check, std::nullopt, refused, "see " + ErrnoName(error) + " in connect(2)");
    }
    Add(std::move(check));
  }

  // Calls the library only after this shell's own connect succeeded; otherwise each operation
  // would just repeat the same refusal. The three rows appear in the report in any case.
  void CheckOperations() {
    struct Row {
      const char* name;
      const char* title;
      int (*call)(int, unsigned char*, int);
    };
    const Library* lib = env_.library;
    const Row rows[] = {
        {"api_version", "API version", lib != nullptr ? lib->api_version : nullptr},
        {"modem_status", "Modem status", lib != nullptr ? lib->modem_status : nullptr},
        {"sim_slots", "SIM slots", lib != nullptr ? lib->sim_slots : nullptr},
    };
    for (const Row& row : rows) {
      Check check = Make(row.name, row.title);
      if (!shell_.connected) {
        check.detail = "not run: this shell may not connect (shell_connect)";
      } else if (row.call == nullptr) {
        check.detail = "not run: no library";
      } else {
        RunOperation(row.call, &check);
      }
      Add(std::move(check));
    }
  }

  // Sorts the result three ways: zero or more is a reply, a negative result with an error from the
  // modem is a warning, and any other negative result is a failure on the way to the modem.
  void RunOperation(int (*call)(int, unsigned char*, int), Check* check) {
    unsigned char buffer[256] = {};
    const int result = call(100, buffer, sizeof(buffer));
    check->data["result"] = result;
    rsu_cause cause{};
    // The cause is optional: without last_cause, or if it returns nonzero, the check still reports
    // the bare result. The name and description may each be missing too, and the cause's number
    // then stands in for the name.
    const bool have_cause = env_.library->last_cause != nullptr &&
                            env_.library->last_cause(&cause, sizeof(cause)) == 0;
    std::string why;
    if (have_cause) {
      const char* name = env_.library->cause_name != nullptr ? env_.library->cause_name(cause.kind)
                                                             : nullptr;
      const char* text = env_.library->cause_description != nullptr
                             ? env_.library->cause_description(cause.kind)
                             : nullptr;
      check->data["cause"] = name != nullptr ? name : std::to_string(cause.kind);
      check->data["sys_errno"] = cause.sys_errno != 0 ? Json::Value(ErrnoName(cause.sys_errno))
                                                      : Json::Value();
      why = std::string(name != nullptr ? name : "cause " + std::to_string(cause.kind)) +
            (text != nullptr ? std::string(": ") + text : "") +
            (cause.sys_errno != 0 ? " (" + ErrnoName(cause.sys_errno) + ")" : "");
    }
    if (result >= 0) {
      std::string hex;
      // Bounded by the buffer as well as by the result, since a result can exceed the buffer's
      // size: for 300 the loop stops after 256 bytes instead of reading past the end.
      for (int i = 0; i < std::min(result, static_cast<int>(sizeof(buffer))); ++i) {
        hex += StringPrintf("%02X", buffer[i]);
      }
      check->data["reply"] = hex;
      // This modem error comes with a result that is not negative, so the result alone would look
      // like success; only the cause shows it.
      const bool modem_error = have_cause && cause.kind == RSU_CAUSE_MODEM_ERROR_3001;
      check->state = modem_error ? State::kWarning : State::kOk;
      check->detail = StringPrintf("result %d", result) + (hex.empty() ? "" : ", reply " + hex) +
                      (why.empty() ? "" : " (" + why + ")");
      return;
    }
    const bool modem_answered =
        have_cause && (cause.kind == RSU_CAUSE_MODEM_ERROR_3000 ||
                       cause.kind == RSU_CAUSE_MODEM_ERROR_CODE ||
                       cause.kind == RSU_CAUSE_MODEM_ERROR_NO_CODE);
    const std::string detail = StringPrintf("result %d", result) + (why.empty() ? "" : ": " + why);
    if (modem_answered) {
      // The daemon answered: the way to it works, the modem has something to say.
      check->state = State::kWarning;
      check->detail = detail + "; the daemon answered, the modem reported an error";
      return;
    }
    // Only a failed connect has an errno that maps to a ConnectFailure. After a later failure,
    // such as no reply, the kind stays empty, because the connect itself worked.
    std::optional<ConnectFailure> kind;
    if (have_cause && cause.kind == RSU_CAUSE_CONNECT_FAILED) {
      kind = rsu::tools::ConnectFailureOfErrno(cause.sys_errno);
    }
    Fail(check, kind, detail,
         have_cause && cause.kind == RSU_CAUSE_NO_REPLY
             ? "the daemon accepted the connection and closed it without a reply: see its log"
             : "see 'rsu log' on a capture of this run for the step that failed");
  }

  // References, not copies: the caller's request and environment must outlive this object.
  // RunChecks ensures it by using a temporary within one statement.
  const Request& request_;
  const Environment& env_;
  Report report_;
  Selinux::Mode mode_ = Selinux::Mode::kDisabled;
  ShellConnect shell_;
  std::string uid_note_;
  // Meaningful only when exists_ is true; until then it is all zeros.
  struct stat st_ {};
  bool exists_ = false;
  bool is_socket_ = false;
  // The socket's label as read by CheckLabel; empty when SELinux is disabled or the label could
  // not be read.
  std::string label_;
  // The levelFrom value of the app's entry, empty if there is no entry or it says none.
  std::string levels_from_uid_;
};

}  // namespace

const char* StateKey(State state) {
  switch (state) {
    case State::kOk: return "ok";
    case State::kWarning: return "warning";
    case State::kFailed: return "failed";
    case State::kNotRun: return "not_run";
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

// A number without a known symbol is still reported, in the form "errno 4095", so the result is
// never empty.
std::string ErrnoName(int error) {
  const char* symbol = rsu::tools::ErrnoSymbol(error);
  return symbol != nullptr ? symbol : "errno " + std::to_string(error);
}

}  // namespace rsu::doctor
