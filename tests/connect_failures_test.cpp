// The table of what stops a connect: its verdict on what a reader saw, the errnos its rows claim,
// and the rule of DAC. The readers (both doctors, rsu log) are held to it by their own tests.
#include "protocol/connect_failures.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace rsu::protocol {
namespace {

using Path = ConnectSeen::Path;
using Selinux = ConnectSeen::Selinux;
using F = ConnectFailure;

std::string Words(const ConnectVerdict& verdict) {
  std::string text;
  for (size_t i = 0; i < verdict.count; ++i) {
    text += std::string(i > 0 ? ", " : "") + ConnectFailureWord(verdict.gates[i]);
  }
  return text.empty() ? "(none)" : text;
}

std::string Words(std::initializer_list<F> gates) {
  ConnectVerdict verdict;
  for (F gate : gates) verdict.Add(gate);
  return Words(verdict);
}

TEST(ConnectFailures, VerdictFromWhatWasSeen) {
  struct Case {  // NOLINT(clang-analyzer-optin.performance.Padding): a test's table
    const char* name;
    ConnectSeen seen;
    std::initializer_list<F> gates;
  };
  auto seen = [](int error, Path path, std::optional<bool> may_write, Selinux selinux,
                 bool categories) {
    ConnectSeen s;
    s.error = error;
    s.path = path;
    s.may_write = may_write;
    s.selinux = selinux;
    s.categories = categories;
    return s;
  };
  ConnectSeen no_errno;
  no_errno.errno_known = false;
  ConnectSeen denied = no_errno;
  denied.denial = true;
  const Case cases[] = {
      {"a log line without errno", no_errno,
       {F::kNoSocket, F::kNoDaemon, F::kDac, F::kSelinuxRule, F::kMlsConstraint}},
      {"a log line and an enforcing denial", denied, {F::kSelinuxRule, F::kMlsConstraint}},
      {"ENOENT", seen(ENOENT, Path::kUnseen, {}, Selinux::kUnknown, false), {F::kNoSocket}},
      {"ENOTDIR", seen(ENOTDIR, Path::kSocket, {}, Selinux::kUnknown, false), {F::kNoSocket}},
      {"refused by a socket", seen(ECONNREFUSED, Path::kSocket, {}, Selinux::kUnknown, false),
       {F::kNoDaemon}},
      {"refused by a file", seen(ECONNREFUSED, Path::kOther, {}, Selinux::kUnknown, false),
       {F::kNoSocket}},
      {"refused, type unseen", seen(ECONNREFUSED, Path::kUnseen, {}, Selinux::kUnknown, false),
       {F::kNoDaemon, F::kNoSocket}},
      {"EACCES, mode refuses", seen(EACCES, Path::kSocket, false, Selinux::kEnforcing, true),
       {F::kDac}},
      {"EPERM, mode refuses, SELinux off", seen(EPERM, Path::kSocket, false, Selinux::kOff, false),
       {F::kDac}},
      {"EACCES, mode unseen, SELinux off", seen(EACCES, Path::kUnseen, {}, Selinux::kOff, false),
       {F::kDac}},
      {"EACCES, mode unseen, permissive",
       seen(EACCES, Path::kUnseen, {}, Selinux::kPermissive, false), {F::kDac}},
      {"EACCES, mode allows, SELinux off", seen(EACCES, Path::kSocket, true, Selinux::kOff, false),
       {}},
      {"EACCES, mode unseen, enforcing", seen(EACCES, Path::kUnseen, {}, Selinux::kEnforcing, false),
       {F::kDac, F::kSelinuxRule, F::kMlsConstraint}},
      {"EACCES, mode allows", seen(EACCES, Path::kSocket, true, Selinux::kUnknown, false),
       {F::kSelinuxRule}},
      {"EACCES, mode allows, categories",
       seen(EACCES, Path::kSocket, true, Selinux::kEnforcing, true), {F::kMlsConstraint}},
      {"another errno", seen(EINVAL, Path::kSocket, true, Selinux::kEnforcing, false), {}},
      {"no errno at all", seen(0, Path::kSocket, true, Selinux::kEnforcing, false), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Words(c.gates), Words(JudgeConnect(c.seen))) << c.name;
    EXPECT_EQ(c.gates.size() == 1, JudgeConnect(c.seen).Told()) << c.name;
  }
}

// An errno names at most one gate by itself, and ConnectFailureOfErrno gives that row's.
TEST(ConnectFailures, ErrnosTheRowsClaim) {
  for (const ConnectFailureRow& row : kConnectFailures) {
    EXPECT_NE(nullptr, row.word);
    EXPECT_NE(nullptr, row.mend);
    EXPECT_EQ(&row, FindConnectFailure(row.key));
    EXPECT_EQ(&row, FindConnectFailure(row.word));
    for (int error : row.names) {
      if (error == 0) continue;
      EXPECT_EQ(row.kind, ConnectFailureOfErrno(error)) << row.word;
      EXPECT_NE(nullptr, ErrnoSymbol(error));
      ConnectSeen seen;
      seen.error = error;
      seen.path = Path::kSocket;
      EXPECT_EQ(row.kind, JudgeConnect(seen).Gate()) << row.word;
    }
    for (int error : row.may_mean) {
      if (error == 0) continue;
      EXPECT_FALSE(ConnectFailureOfErrno(error) == row.kind) << row.word;
    }
  }
  for (int error : {EACCES, EPERM, EINVAL, ETIMEDOUT, 0}) {
    EXPECT_FALSE(ConnectFailureOfErrno(error).has_value()) << error;
  }
}

TEST(ConnectFailures, DacTakesTheBitsOfWhoever) {
  struct stat st {};
  st.st_uid = 1001;
  st.st_gid = 1000;
  st.st_mode = S_IFSOCK | 0620;
  int asked = 0;
  auto member = [&asked](gid_t gid) {
    ++asked;
    return gid == 1000;
  };
  EXPECT_STREQ("owner", DacWriteBy(1001, st, member).by);
  EXPECT_EQ(0, asked);  // the group is asked only when the owner's bits do not decide
  EXPECT_TRUE(DacWriteBy(1001, st, member).may_write);
  EXPECT_STREQ("group", DacWriteBy(10123, st, member).by);
  EXPECT_TRUE(DacWriteBy(10123, st, member).may_write);
  EXPECT_FALSE(DacWriteBy(10123, st, [](gid_t) { return false; }).may_write);
  EXPECT_STREQ("root", DacWriteBy(0, st, member).by);
  EXPECT_FALSE(DacWrite(st, 10123, 10123, {}).may_write);
  EXPECT_TRUE(DacWrite(st, 10123, 10123, {3003, 1000}).may_write);
}

}  // namespace
}  // namespace rsu::protocol
