#include "probe.h"

#include <android-base/file.h>
#include <android-base/macros.h>
#include <android-base/unique_fd.h>
#include <errno.h>
#include <sys/stat.h>
#include <android-base/parseint.h>
#include <android-base/strings.h>
#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>

#include "doctor.h"

namespace rsu::doctor {
namespace {

// Non-numeric entries such as "self" and "net" fail ParseInt and drop out. readdir promises no
// order, so the sort makes results repeatable, lowest pid first.
std::vector<pid_t> Pids(const std::string& proc) {
  std::vector<pid_t> pids;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(proc.c_str()), closedir);
  if (!dir) return pids;
  while (const dirent* entry = readdir(dir.get())) {
    pid_t pid = 0;
    if (android::base::ParseInt(entry->d_name, &pid) && pid > 0) pids.push_back(pid);
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

// A file's type in words ("a regular file") and as the JSON names it ("regular").
struct FileType {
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
constexpr FileType kUnknownType = {0, "of an unknown type", "unknown"};

const FileType& FileTypeOf(mode_t mode) {
  for (const FileType& row : kFileTypes) {
    if (row.type == (mode & S_IFMT)) return row;
  }
  return kUnknownType;
}

}  // namespace

const char* FileTypeWords(mode_t mode) { return FileTypeOf(mode).words; }
const char* FileTypeKey(mode_t mode) { return FileTypeOf(mode).key; }

mode_t ModeOfDirentType(unsigned char d_type) {
  switch (d_type) {
    case DT_REG: return S_IFREG;
    case DT_DIR: return S_IFDIR;
    case DT_LNK: return S_IFLNK;
    case DT_CHR: return S_IFCHR;
    case DT_BLK: return S_IFBLK;
    case DT_FIFO: return S_IFIFO;
    case DT_SOCK: return S_IFSOCK;
    default: return 0;
  }
}

LinesRead ReadLines(const std::string& path,
                    const std::function<bool(const std::string& line, int number)>& each) {
  LinesRead out;
  // O_NONBLOCK: a FIFO's open would otherwise wait for a writer before fstat could refuse it.
  android::base::unique_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd == -1) {
    const int error = errno;
    out.error = "cannot read " + path + ": " + ErrnoName(error) + " (" + strerror(error) + ")";
    out.error_number = error;
    return out;
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    out.error = path + " is not a regular file (" + FileTypeWords(st.st_mode) +
                "): not read, as a FIFO or a device could block or never end";
    return out;
  }
  std::string line;
  bool skipping = false;  // inside a line over the bound
  int number = 0;
  size_t total = 0;
  char buffer[65536];
  while (true) {
    const ssize_t n = TEMP_FAILURE_RETRY(read(fd.get(), buffer, sizeof(buffer)));
    if (n < 0) {
      const int error = errno;
      out.error = "cannot read " + path + ": " + ErrnoName(error) + " (" + strerror(error) + ")";
      return out;
    }
    if (n == 0) break;
    const size_t usable = std::min(static_cast<size_t>(n), kMaxFileBytes - total);
    total += usable;
    for (size_t i = 0; i < usable; ++i) {
      const char c = buffer[i];
      if (c != '\n') {
        if (skipping) continue;
        if (line.size() == kMaxLineBytes) {
          skipping = true;
          ++out.long_lines;
          line.clear();
          continue;
        }
        line.push_back(c);
        continue;
      }
      ++number;
      const bool was_skipping = skipping;
      skipping = false;
      if (!was_skipping && !each(line, number)) {
        out.ok = true;
        return out;
      }
      line.clear();
    }
    if (total == kMaxFileBytes) {
      out.cut = true;
      break;
    }
  }
  if (!line.empty() && !skipping) (void)each(line, ++number);
  out.ok = true;
  return out;
}

std::optional<ProcessIds> ReadProcessIds(const std::string& proc, pid_t pid) {
  ProcessIds ids;
  ids.pid = pid;
  bool have_uid = false;
  bool have_gid = false;
  const LinesRead read =
      ReadLines(proc + "/" + std::to_string(pid) + "/status", [&](const std::string& line, int) {
        const std::vector<std::string> words = Words(line);
        if (words.size() < 2) return true;
        if (words[0] == "Uid:") have_uid = android::base::ParseUint(words[1], &ids.uid);
        if (words[0] == "Gid:") have_gid = android::base::ParseUint(words[1], &ids.gid);
        if (words[0] == "Groups:") {
          for (size_t i = 1; i < words.size(); ++i) {
            gid_t group = 0;
            if (android::base::ParseUint(words[i], &group)) ids.groups.push_back(group);
          }
        }
        return true;
      });
  if (!read.ok || !have_uid || !have_gid) return std::nullopt;
  return ids;
}

std::vector<pid_t> FindProcesses(const std::string& proc, const std::string& name) {
  std::vector<pid_t> found;
  for (pid_t pid : Pids(proc)) {
    // argv[0] alone: the first 4 KiB of cmdline hold it (a path is at most PATH_MAX).
    android::base::unique_fd fd(
        open((proc + "/" + std::to_string(pid) + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC));
    if (fd == -1) continue;
    char head[4096];
    const ssize_t n = TEMP_FAILURE_RETRY(read(fd.get(), head, sizeof(head)));
    if (n <= 0) continue;
    const std::string argv0(head, strnlen(head, static_cast<size_t>(n)));
    const size_t slash = argv0.rfind('/');
    const std::string base = slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
    const size_t name_slash = name.rfind('/');
    const std::string name_base = name_slash == std::string::npos ? name : name.substr(name_slash + 1);
    if (argv0 == name || base == name || (name_slash != std::string::npos && base == name_base)) {
      found.push_back(pid);
    }
  }
  return found;
}

std::optional<PackageEntry> ReadPackageEntry(const std::string& packages_list,
                                             const std::string& package, LinesRead* read) {
  std::optional<PackageEntry> found;
  *read = ReadLines(packages_list, [&](const std::string& line, int) {
    const std::vector<std::string> words = Words(line);
    PackageEntry entry;
    if (words.size() < 2 || words[0] != package ||
        !android::base::ParseUint(words[1], &entry.uid)) {
      return true;
    }
    if (words.size() >= 5) {
      // "platform:privapp:targetSdkVersion=34": the seinfo, then its flags.
      const std::vector<std::string> parts = android::base::Split(words[4], ":");
      entry.seinfo = parts[0];
      for (size_t i = 1; i < parts.size(); ++i) {
        if (parts[i] == "privapp") entry.privapp = true;
        if (android::base::StartsWith(parts[i], "targetSdkVersion=")) {
          (void)android::base::ParseInt(parts[i].substr(17), &entry.target_sdk);
        }
      }
    }
    found = entry;
    return false;
  });
  return found;
}

namespace {

// The inodes of the listening sockets bound to `socket_path` in /proc/net/unix: "Num RefCount
// Protocol Flags Type St Inode Path"; a listener has the flag __SO_ACCEPTCON (0x10000).
std::optional<std::set<std::string>> ListeningInodes(const std::string& net_unix,
                                                     const std::string& socket_path) {
  std::set<std::string> inodes;
  const LinesRead read = ReadLines(net_unix, [&](const std::string& line, int) {
    const std::vector<std::string> words = Words(line);
    if (words.size() < 8 || words[7] != socket_path) return true;
    unsigned long flags = 0;
    if (android::base::ParseUint(("0x" + words[3]).c_str(), &flags) && (flags & 0x10000UL) != 0) {
      inodes.insert("socket:[" + words[6] + "]");
    }
    return true;
  });
  if (!read.ok) return std::nullopt;
  return inodes;
}

}  // namespace

std::optional<bool> Listening(const std::string& net_unix, const std::string& socket_path) {
  const std::optional<std::set<std::string>> inodes = ListeningInodes(net_unix, socket_path);
  if (!inodes) return std::nullopt;
  return !inodes->empty();
}

std::vector<pid_t> ListenersOf(const std::string& proc, const std::string& net_unix,
                               const std::string& socket_path) {
  std::vector<pid_t> pids;
  const std::optional<std::set<std::string>> inodes = ListeningInodes(net_unix, socket_path);
  if (!inodes || inodes->empty()) return pids;
  for (pid_t pid : Pids(proc)) {
    const std::string fd_dir = proc + "/" + std::to_string(pid) + "/fd";
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(fd_dir.c_str()), closedir);
    if (!dir) continue;
    while (const dirent* entry = readdir(dir.get())) {
      std::string target;
      if (entry->d_name[0] == '.' ||
          !android::base::Readlink(fd_dir + "/" + entry->d_name, &target)) {
        continue;
      }
      if (inodes->count(target) != 0) {
        pids.push_back(pid);
        break;
      }
    }
  }
  return pids;
}

std::optional<RcSocket> FindRcSocket(const std::vector<std::string>& dirs, const std::string& name,
                                     std::vector<std::string>* unreadable) {
  for (const std::string& dir_path : dirs) {
    std::vector<std::string> files;
    {
      std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(dir_path.c_str()), closedir);
      if (!dir) {
        if (errno != ENOENT && errno != ENOTDIR) {
          unreadable->push_back("cannot list " + dir_path + ": " + ErrnoName(errno));
        }
        continue;
      }
      while (const dirent* entry = readdir(dir.get())) {
        if (android::base::EndsWith(entry->d_name, ".rc")) files.push_back(entry->d_name);
      }
    }
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
      std::string path = dir_path;
      path += "/";
      path += file;
      std::optional<RcSocket> found;
      RcSocket service;
      const LinesRead read = ReadLines(path, [&](const std::string& line, int number) {
        const std::vector<std::string> words = Words(line);
        if (words.empty()) return true;
        if (words[0] == "service" || words[0] == "on" || words[0] == "import") {
          service = RcSocket();
          if (words[0] == "service" && words.size() >= 3) {
            service.service = words[1];
            service.program = words[2];
          }
          return true;
        }
        if (words[0] != "socket" || words.size() < 4 || words[1] != name ||
            service.service.empty()) {
          return true;
        }
        if (words[3].empty() || words[3].size() > 4 ||
            words[3].find_first_not_of("01234567") != std::string::npos) {
          return true;
        }
        found = service;
        found->file = path;
        found->line = number;
        found->mode = static_cast<mode_t>(std::stoul(words[3], nullptr, 8));
        if (words.size() >= 5) found->user = words[4];
        if (words.size() >= 6) found->group = words[5];
        return false;
      });
      if (!read.ok) unreadable->push_back(read.error);
      if (found) return found;
    }
  }
  return std::nullopt;
}

namespace {

// What the alignment check reads of an ELF header and a program header, of either class.
struct ElfHead {
  uint64_t phoff;
  uint16_t phnum;
  uint16_t phentsize;
  uint16_t machine;
};
struct Segment {
  uint32_t type;
  uint64_t align;
};

// Copies with memcpy because a string's bytes carry no alignment promise for the struct. The
// caller must pass at least sizeof(Ehdr) bytes.
template <typename Ehdr>
ElfHead HeadOf(const std::string& bytes) {
  Ehdr eh;
  memcpy(&eh, bytes.data(), sizeof(eh));
  return {eh.e_phoff, eh.e_phnum, eh.e_phentsize, eh.e_machine};
}

template <typename Phdr>
Segment SegmentOf(const std::string& bytes) {
  Phdr ph;
  memcpy(&ph, bytes.data(), sizeof(ph));
  return {ph.p_type, ph.p_align};
}

}  // namespace

std::optional<LoadAlignment> ReadLoadAlignment(const std::string& path, std::string* error) {
  android::base::unique_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd == -1) {
    *error = "cannot open " + path + ": " + strerror(errno);
    return std::nullopt;
  }
  std::string head;
  // The class is unknown until the header is read, so the larger 64-bit size is read for both; the
  // 52-byte 32-bit header fits inside it.
  head.resize(sizeof(Elf64_Ehdr));
  if (!android::base::ReadFully(fd, head.data(), head.size()) ||
      memcmp(head.data(), ELFMAG, SELFMAG) != 0) {
    *error = path + " is not an ELF file";
    return std::nullopt;
  }
  const bool is64 = head[EI_CLASS] == ELFCLASS64;
  if (!is64 && head[EI_CLASS] != ELFCLASS32) {
    *error = path + " has an unknown ELF class";
    return std::nullopt;
  }
  // The host's byte order: a library for another order is not one this system loads.
  LoadAlignment out;
  const ElfHead eh = is64 ? HeadOf<Elf64_Ehdr>(head) : HeadOf<Elf32_Ehdr>(head);
  out.machine = eh.machine;
  const size_t want = is64 ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr);
  // Entries are stepped by the file's own phentsize, which may exceed the struct, but a smaller
  // one would make each read run into the next entry.
  if (eh.phentsize < want) {
    *error = path + " has program headers of " + std::to_string(eh.phentsize) + " bytes";
    return std::nullopt;
  }
  for (uint16_t i = 0; i < eh.phnum; ++i) {
    std::string entry(want, '\0');
    if (!android::base::ReadFullyAtOffset(
            fd, entry.data(), want, static_cast<off64_t>(eh.phoff + uint64_t{i} * eh.phentsize))) {
      *error = path + "'s program headers are cut short";
      return std::nullopt;
    }
    const auto [type, align] = is64 ? SegmentOf<Elf64_Phdr>(entry) : SegmentOf<Elf32_Phdr>(entry);
    if (type != PT_LOAD) continue;
    // The first LOAD segment seeds the minimum, so the initial value never takes part. Segments
    // aligned to 0x4000 and 0x1000 give 0x1000: the least aligned one decides.
    out.min_align = out.load_segments == 0 ? align : std::min(out.min_align, align);
    ++out.load_segments;
  }
  if (out.load_segments == 0) {
    *error = path + " has no LOAD segment";
    return std::nullopt;
  }
  return out;
}

// Gives "" for a null address or one that dladdr places in no loaded object.
std::string ObjectPathOf(const void* address) {
  Dl_info info{};
  if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) return "";
  return info.dli_fname;
}

// Runs of spaces and tabs count as one separator, so "Uid:\t1000  1000" gives three words and
// column numbers stay stable in padded tables.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    // Trailing blanks leave i equal to start; without this test they would add an empty last word.
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

namespace {

// Android's fixed ids of the names an .rc line uses most (system/core's
// android_filesystem_config.h): what bionic's getpwnam gives on a device, known on a host too.
constexpr std::pair<const char*, unsigned> kAndroidIds[] = {
    {"root", 0},      {"system", 1000}, {"radio", 1001},  {"bluetooth", 1002}, {"graphics", 1003},
    {"input", 1004},  {"audio", 1005},  {"camera", 1006}, {"log", 1007},       {"wifi", 1010},
    {"media", 1013},  {"shell", 2000},  {"inet", 3003},   {"net_raw", 3004},
};

std::optional<unsigned> AndroidId(const std::string& name) {
  for (const auto& [known, id] : kAndroidIds) {
    if (name == known) return id;
  }
  return std::nullopt;
}

}  // namespace

std::optional<uid_t> UserId(const std::string& name) {
  if (const std::optional<unsigned> id = AndroidId(name)) return *id;
  const passwd* pw = name.empty() ? nullptr : getpwnam(name.c_str());
  if (pw == nullptr) return std::nullopt;
  return pw->pw_uid;
}

std::optional<gid_t> GroupId(const std::string& name) {
  if (const std::optional<unsigned> id = AndroidId(name)) return *id;
  const group* gr = name.empty() ? nullptr : getgrnam(name.c_str());
  if (gr == nullptr) return std::nullopt;
  return gr->gr_gid;
}

// getpwuid returns storage that a later call may overwrite, so the name is copied out at once. An
// unknown uid gives "".
std::string UserName(uid_t uid) {
  const passwd* pw = getpwuid(uid);
  return pw != nullptr && pw->pw_name != nullptr ? pw->pw_name : "";
}

std::string GroupName(gid_t gid) {
  const group* gr = getgrgid(gid);
  return gr != nullptr && gr->gr_name != nullptr ? gr->gr_name : "";
}

}  // namespace rsu::doctor
