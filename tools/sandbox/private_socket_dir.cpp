#include "private_socket_dir.h"

#include <android-base/file.h>
#include <android-base/stringprintf.h>
#include <android-base/unique_fd.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rsu {
namespace {

constexpr char kDev[] = "/dev";
constexpr char kSocketDir[] = "/dev/socket";

bool Fail(std::string* error, const std::string& what) {
  *error = what + ": " + strerror(errno);
  return false;
}

// Unprivileged: a user namespace that maps our own ids gives the rights to mount within it.
bool EnterUserNamespace(std::string* error) {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
    return Fail(error, "unshare(CLONE_NEWUSER | CLONE_NEWNS) (are user namespaces allowed?)");
  }
  if (!android::base::WriteStringToFile("deny", "/proc/self/setgroups") ||
      !android::base::WriteStringToFile(android::base::StringPrintf("%d %d 1", uid, uid),
                                        "/proc/self/uid_map") ||
      !android::base::WriteStringToFile(android::base::StringPrintf("%d %d 1", gid, gid),
                                        "/proc/self/gid_map")) {
    return Fail(error, "writing the user namespace's id maps");
  }
  return true;
}

// The machine has no /dev/socket to mount over, and making one would change the machine's /dev.
// Instead /dev itself becomes a tmpfs that carries every entry of the old /dev, bound in place,
// plus an empty socket folder.
bool ReplaceDev(std::string* error) {
  android::base::unique_fd old_dev(open(kDev, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (old_dev < 0) return Fail(error, "open /dev");
  if (mount("tmpfs", kDev, "tmpfs", MS_NOSUID, "mode=0755") != 0) {
    return Fail(error, "mount tmpfs on /dev");
  }
  DIR* dir = fdopendir(fcntl(old_dev, F_DUPFD_CLOEXEC, 0));
  if (dir == nullptr) return Fail(error, "read the old /dev");
  bool ok = true;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string source =
        android::base::StringPrintf("/proc/self/fd/%d/%s", old_dev.get(), name.c_str());
    const std::string target = std::string(kDev) + "/" + name;
    struct stat st;
    if (fstatat(old_dev, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      char link[PATH_MAX];
      const ssize_t n = readlinkat(old_dev, name.c_str(), link, sizeof(link) - 1);
      if (n < 0) continue;
      link[n] = '\0';
      if (symlink(link, target.c_str()) != 0) ok = false;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (mkdir(target.c_str(), 0755) != 0) ok = false;
    } else {
      android::base::unique_fd placeholder(
          open(target.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
      if (placeholder < 0) ok = false;
    }
    // Entries we may not bind (some device nodes for an unprivileged user) are left out.
    mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr);
  }
  closedir(dir);
  if (!ok) return Fail(error, "recreate the entries of /dev");
  if (mkdir(kSocketDir, 0755) != 0) return Fail(error, "mkdir /dev/socket on the private /dev");
  return true;
}

}  // namespace

bool EnterPrivateSocketDir(std::string* error) {
  if (unshare(CLONE_NEWNS) != 0) {
    if (errno != EPERM || !EnterUserNamespace(error)) {
      if (error->empty()) Fail(error, "unshare(CLONE_NEWNS)");
      return false;
    }
  }
  // Nothing mounted from here on may leak back into the machine's namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return Fail(error, "make / private");
  }
  struct stat st;
  if (stat(kSocketDir, &st) == 0 && S_ISDIR(st.st_mode)) {
    if (mount("tmpfs", kSocketDir, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
      return Fail(error, "mount tmpfs on /dev/socket");
    }
    return true;
  }
  return ReplaceDev(error);
}

}  // namespace rsu
