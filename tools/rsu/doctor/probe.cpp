/*
 * Reads the raw facts that access checks need: process ids and names from /proc, package entries,
 * the holders of a listening socket, mode-bit verdicts and ELF segment alignment. The /proc and
 * package readers take their paths as parameters and split lines with Words. Missing or unreadable
 * input gives an empty result or nullopt, and only ReadLoadAlignment explains why, through its
 * error string.
 */
#include "probe.h"

#include <android-base/file.h>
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
#include <fstream>
#include <memory>
#include <set>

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

}  // namespace

// A process can exit between being listed and being read, which ends here as nullopt. Both ids are
// required, while a missing Groups line just leaves the list empty.
std::optional<ProcessIds> ReadProcessIds(const std::string& proc, pid_t pid) {
  std::string status;
  if (!android::base::ReadFileToString(proc + "/" + std::to_string(pid) + "/status", &status)) {
    return std::nullopt;
  }
  ProcessIds ids;
  ids.pid = pid;
  bool have_uid = false;
  bool have_gid = false;
  for (const std::string& line : android::base::Split(status, "\n")) {
    const std::vector<std::string> words = Words(line);
    if (words.size() < 2) continue;
    // The first number on the Uid and Gid lines is the real id; the effective, saved and
    // filesystem ids after it are not read.
    if (words[0] == "Uid:") have_uid = android::base::ParseUint(words[1], &ids.uid);
    if (words[0] == "Gid:") have_gid = android::base::ParseUint(words[1], &ids.gid);
    if (words[0] == "Groups:") {
      for (size_t i = 1; i < words.size(); ++i) {
        gid_t group = 0;
        if (android::base::ParseUint(words[i], &group)) ids.groups.push_back(group);
      }
    }
  }
  if (!have_uid || !have_gid) return std::nullopt;
  return ids;
}

std::vector<pid_t> FindProcesses(const std::string& proc, const std::string& name) {
  std::vector<pid_t> found;
  for (pid_t pid : Pids(proc)) {
    std::string cmdline;
    if (!android::base::ReadFileToString(proc + "/" + std::to_string(pid) + "/cmdline",
                                         &cmdline)) {
      continue;
    }
    // Arguments in cmdline are separated by NUL bytes, so the text up to the first one is argv[0].
    // With no NUL, find gives npos and the whole text is kept.
    const std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
    const size_t slash = argv0.rfind('/');
    // Matches the full argv[0] or its last path component: "/system/bin/food" is found as "food",
    // but not as "foo".
    if (argv0 == name || (slash != std::string::npos && argv0.substr(slash + 1) == name)) {
      found.push_back(pid);
    }
  }
  return found;
}

std::optional<PackageEntry> ReadPackageEntry(const std::string& packages_list,
                                             const std::string& package) {
  std::string text;
  if (!android::base::ReadFileToString(packages_list, &text)) return std::nullopt;
  for (const std::string& line : android::base::Split(text, "\n")) {
    const std::vector<std::string> words = Words(line);
    PackageEntry entry;
    if (words.size() >= 2 && words[0] == package &&
        android::base::ParseUint(words[1], &entry.uid)) {
      // The fifth word may carry suffixes after a colon: "default:targetSdkVersion=30" becomes
      // "default". Shorter lines still give the uid, with seinfo left as it was.
      if (words.size() >= 5) entry.seinfo = words[4].substr(0, words[4].find(':'));
      return entry;
    }
  }
  return std::nullopt;
}

// Works in two steps: the socket table gives the inodes listening on the path, then each process's
// descriptors are searched for a link to one of them. Descriptor directories that cannot be opened
// are skipped, so an empty result does not prove that nobody listens.
std::vector<pid_t> ListenersOf(const std::string& proc, const std::string& socket_path) {
  // /proc/net/unix: "Num RefCount Protocol Flags Type St Inode Path"; a listener has the flag
  // __SO_ACCEPTCON (0x10000).
  std::string table;
  std::set<std::string> inodes;
  if (android::base::ReadFileToString(proc + "/net/unix", &table)) {
    for (const std::string& line : android::base::Split(table, "\n")) {
      const std::vector<std::string> words = Words(line);
      if (words.size() < 8 || words[7] != socket_path) continue;
      unsigned long flags = 0;
      // The flags are hex without a prefix, and ParseUint reads decimal unless it sees "0x". Read
      // as decimal, "00010000" would be 0x2710, which lacks the listener bit. Accepted connections
      // can show the same path, and this bit tells them from the listener.
      if (!android::base::ParseUint(("0x" + words[3]).c_str(), &flags) ||
          (flags & 0x10000UL) == 0) {
        continue;
      }
      inodes.insert("socket:[" + words[6] + "]");
    }
  }
  std::vector<pid_t> pids;
  if (inodes.empty()) return pids;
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
      if (inodes.count(target) != 0) {
        pids.push_back(pid);
        // One match is enough; stopping here lists a process once even if it holds several
        // descriptors for the socket.
        break;
      }
    }
  }
  return pids;
}

// The first matching class decides alone, as in the kernel: with mode 0060 an owner who is also in
// the group is still refused. With mode 0660 and group 1001, a non-owner with 1001 among its
// supplementary groups is allowed as "group". Uid 0 is answered without looking at the mode.
DacAnswer DacWrite(const struct stat& st, uid_t uid, gid_t gid, const std::vector<gid_t>& groups) {
  if (uid == 0) return {true, "root"};
  if (uid == st.st_uid) return {(st.st_mode & S_IWUSR) != 0, "owner"};
  if (gid == st.st_gid || std::find(groups.begin(), groups.end(), st.st_gid) != groups.end()) {
    return {(st.st_mode & S_IWGRP) != 0, "group"};
  }
  return {(st.st_mode & S_IWOTH) != 0, "other"};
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
