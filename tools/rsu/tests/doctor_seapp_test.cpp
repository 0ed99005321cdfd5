// The seapp_contexts entry an app gets, by the platform's rules of precedence for each release
// (the header comment of private/seapp_contexts in Android 10, 14 and 15), whatever the order of
// the files and their lines; and the bounded line reader every file of the doctor goes through.
#include <android-base/file.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "doctor/probe.h"
#include "doctor/seapp.h"
#include "doctor_fixture.h"

namespace rsu::doctor {
namespace {

using test_support::TempDir;

// The domain the platform gives `app` among these files' entries; "" for none; "?" when the
// winner depends on a seinfo that is not known.
std::string DomainOf(const std::vector<std::pair<std::string, std::string>>& files,
                     const SeappApp& app, SeappRules rules) {
  std::vector<SeappEntry> all;
  for (const auto& [name, text] : files) {
    for (SeappEntry& entry : ParseSeappContexts(name, text)) all.push_back(std::move(entry));
  }
  const SeappChoice choice = ChooseSeappEntry(all, app, rules);
  if (!choice.possible.empty()) return "?";
  return choice.entry ? *choice.entry->Get("domain") : "";
}

SeappApp App(const std::string& seinfo, bool privapp = false, int target_sdk = 34,
             uid_t uid = 10123) {
  SeappApp app;
  app.package = "com.example.a";
  app.uid = uid;
  app.seinfo = seinfo;
  app.privapp = privapp;
  app.target_sdk = target_sdk;
  return app;
}

TEST(SeappTest, PrecedenceAsThePlatformOrdersIt) {
  const SeappRules later = SeappRules::kAndroid11On;
  const SeappRules android10 = SeappRules::kAndroid10;
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    SeappApp app;
    SeappRules rules;
    const char* domain;
  };
  const std::string plat = "/system/etc/selinux/plat_seapp_contexts";
  const std::string vendor = "/vendor/etc/selinux/vendor_seapp_contexts";
  const Case cases[] = {
      {"a specified seinfo= before none, whatever the line order",
       {{plat, "user=_app seinfo=s name=com.example.a domain=first\n"
               "user=_app name=com.example.a domain=last\n"}},
       App("s"), later, "first"},
      {"an entry for another seinfo does not match",
       {{plat, "user=_app seinfo=s name=com.example.a domain=first\n"
               "user=_app name=com.example.a domain=last\n"}},
       App("t"), later, "last"},
      {"a fixed user= before a prefix, before name= is looked at",
       {{plat, "user=* name=com.example.a domain=star\nuser=_app domain=fixed_user\n"}},
       App("default"), later, "fixed_user"},
      {"a fixed name= before a prefix",
       {{plat, "user=_app name=com.example.* domain=prefix\n"
               "user=_app name=com.example.a domain=exact\n"}},
       App("default"), later, "exact"},
      {"a longer prefix before a shorter one",
       {{plat, "user=_app name=com.* domain=short\nuser=_app name=com.example.* domain=long\n"}},
       App("default"), later, "long"},
      {"isPrivApp=true only for a privileged app",
       {{plat, "user=_app isPrivApp=true domain=priv\nuser=_app domain=plain\n"}},
       App("default", true), later, "priv"},
      {"isPrivApp=true not for another",
       {{plat, "user=_app isPrivApp=true domain=priv\nuser=_app domain=plain\n"}},
       App("default", false), later, "plain"},
      {"the higher minTargetSdkVersion= the app reaches",
       {{plat, "user=_app minTargetSdkVersion=28 domain=old\n"
               "user=_app minTargetSdkVersion=30 domain=new\n"}},
       App("default", false, 34), later, "new"},
      {"not one it does not reach",
       {{plat, "user=_app minTargetSdkVersion=28 domain=old\n"
               "user=_app minTargetSdkVersion=30 domain=new\n"}},
       App("default", false, 29), later, "old"},
      {"platform before vendor as the last tie-break, though the vendor's file is read later",
       {{plat, "user=_app name=com.example.a domain=plat_d\n"},
        {vendor, "user=_app name=com.example.a domain=vendor_d\n"}},
       App("default"), later, "plat_d"},
      {"platform before vendor whatever order the files are read in",
       {{vendor, "user=_app name=com.example.a domain=vendor_d\n"},
        {plat, "user=_app name=com.example.a domain=plat_d\n"}},
       App("default"), later, "plat_d"},
      {"Android 10 has no partition rule: the entry read first",
       {{vendor, "user=_app name=com.example.a domain=vendor_d\n"},
        {plat, "user=_app name=com.example.a domain=plat_d\n"}},
       App("default"), android10, "vendor_d"},
      {"a vendor entry with its seinfo= before a platform one without",
       {{plat, "user=_app name=com.example.a domain=plat_d\n"},
        {vendor, "user=_app seinfo=rsu name=com.example.a domain=rsu_app\n"}},
       App("rsu"), later, "rsu_app"},
      {"Android 10: isOwner= specified comes before seinfo=",
       {{plat, "user=_app isOwner=true domain=owner_d\nuser=_app seinfo=rsu domain=rsu_app\n"}},
       App("rsu"), android10, "owner_d"},
      {"Android 11 on: no isOwner rule, the seinfo= decides",
       {{plat, "user=_app isOwner=true domain=owner_d\nuser=_app seinfo=rsu domain=rsu_app\n"}},
       App("rsu"), later, "rsu_app"},
      {"Android 10: isOwner=true is user 0's only",
       {{plat, "user=_app isOwner=true domain=owner_d\nuser=_app domain=plain\n"}},
       App("rsu", false, 34, 1010123), android10, "plain"},
      {"a path= entry labels directories, never a process",
       {{plat, "user=_app name=com.example.a path=/data domain=dir_d\nuser=_app domain=plain\n"}},
       App("default"), android10, "plain"},
      {"no system server, ephemeral or run-as entry for an app",
       {{plat, "isSystemServer=true domain=system_server\n"
               "user=_app isEphemeralApp=true domain=ephemeral_app\n"
               "user=_app fromRunAs=true domain=runas_app\nuser=_app domain=plain\n"}},
       App("default"), later, "plain"},
      {"an entry without domain= is a data entry",
       {{plat, "user=_app name=com.example.a type=only_data\nuser=_app domain=plain\n"}},
       App("default"), later, "plain"},
      {"the seinfo not known and the entries disagree",
       {{plat, "user=_app seinfo=platform domain=platform_app\nuser=_app domain=untrusted_app\n"},
        {vendor, "user=_app seinfo=rsu name=com.example.a domain=rsu_app\n"}},
       App(""), later, "?"},
      {"the seinfo not known but every entry that could win says the same",
       {{vendor, "user=_app name=com.example.a domain=rsu_app levelFrom=none\n"
                 "user=_app seinfo=rsu name=com.example.a domain=rsu_app levelFrom=none\n"}},
       App(""), later, "rsu_app"},
      {"no entry at all", {{plat, "user=_app name=com.other domain=other\n"}}, App("default"),
       later, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.domain, DomainOf(c.files, c.app, c.rules));
  }
}

TEST(SeappTest, TheReleasesRulesFromItsSdk) {
  EXPECT_EQ(SeappRules::kAndroid10, SeappRulesForSdk(29));
  EXPECT_EQ(SeappRules::kAndroid11On, SeappRulesForSdk(30));
  EXPECT_EQ(SeappRules::kAndroid11On, SeappRulesForSdk(35));
  EXPECT_EQ(SeappRules::kAndroid11On, SeappRulesForSdk(0));
  EXPECT_TRUE(IsVendorSeappFile("/vendor/etc/selinux/vendor_seapp_contexts"));
  EXPECT_TRUE(IsVendorSeappFile("/odm/etc/selinux/odm_seapp_contexts"));
  EXPECT_FALSE(IsVendorSeappFile("/system_ext/etc/selinux/system_ext_seapp_contexts"));
}

TEST(SeappTest, WithTheSeinfoUnknownEachPossibleWinnerIsNamed) {
  const std::vector<SeappEntry> entries = ParseSeappContexts(
      "/vendor/etc/selinux/vendor_seapp_contexts",
      "user=_app seinfo=rsu name=com.example.a domain=rsu_app\n"
      "user=_app seinfo=platform domain=platform_app\n");
  const SeappChoice choice = ChooseSeappEntry(entries, App(""), SeappRules::kAndroid11On);
  EXPECT_FALSE(choice.entry);
  ASSERT_EQ(2U, choice.possible.size());
  EXPECT_TRUE(choice.none_possible);  // with any other seinfo, no entry at all
}

TEST(SeappTest, LevelsAsThePlatformDerivesThem) {
  struct Case {
    const char* entry;
    std::optional<uid_t> uid;
    std::optional<std::string> level;
  };
  const Case cases[] = {
      {"name=a domain=d levelFrom=user", 10123, "s0:c512,c768"},
      {"name=a domain=d levelFrom=user", 1010123, "s0:c522,c768"},
      {"name=a domain=d levelFrom=all", 10160, "s0:c160,c256,c512,c768"},
      {"name=a domain=d levelFrom=all", 1010256, "s0:c0,c257,c522,c768"},
      {"name=a domain=d levelFrom=app", 10511, "s0:c255,c257"},
      {"name=a domain=d levelFrom=none", 10123, "s0"},
      {"name=a domain=d", std::nullopt, "s0"},
      {"name=a domain=d level=s0:c1", std::nullopt, "s0:c1"},
      {"name=a domain=d levelFrom=user", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    const std::vector<SeappEntry> entries = ParseSeappContexts("f", c.entry);
    ASSERT_EQ(1U, entries.size());
    EXPECT_EQ(c.level, SeappLevel(entries[0], c.uid));
  }
}

TEST(ReadLinesTest, LineByLineWithinTheBound) {
  TempDir dir;
  std::vector<std::pair<int, std::string>> seen;
  const auto keep = [&seen](const std::string& line, int number) {
    seen.emplace_back(number, line);
    return true;
  };
  const std::string path = dir.Write("f", "a\n" + std::string(kMaxLineBytes + 1, 'x') + "\nb\nlast");
  LinesRead read = ReadLines(path, keep);
  EXPECT_TRUE(read.ok) << read.error;
  EXPECT_EQ(1U, read.long_lines);
  EXPECT_FALSE(read.cut);
  EXPECT_EQ((std::vector<std::pair<int, std::string>>{{1, "a"}, {3, "b"}, {4, "last"}}), seen);

  // A line of exactly the bound is read.
  seen.clear();
  read = ReadLines(dir.Write("g", std::string(kMaxLineBytes, 'y') + "\n"), keep);
  ASSERT_EQ(1U, seen.size());
  EXPECT_EQ(kMaxLineBytes, seen[0].second.size());
  EXPECT_EQ(0U, read.long_lines);

  // Stopped by the reader.
  int calls = 0;
  read = ReadLines(path, [&calls](const std::string&, int) { return ++calls < 1; });
  EXPECT_EQ(1, calls);

  // More than the file bound: the rest is left unread, and said so.
  calls = 0;
  read = ReadLines(dir.Write("big", std::string(kMaxFileBytes + 100, '\n')),
                   [&calls](const std::string&, int) { return ++calls > 0; });
  EXPECT_TRUE(read.cut);
  EXPECT_EQ(static_cast<int>(kMaxFileBytes), calls);
}

TEST(ReadLinesTest, WhatIsNoRegularFileIsRefusedUnread) {
  TempDir dir;
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  struct Case {
    std::string path;
    const char* error;
  };
  const Case cases[] = {
      // No writer: an open that waited for one would never return.
      {fifo, " is not a regular file (a FIFO)"},
      {"/dev/zero", " is not a regular file (a character device)"},
      {dir.path(), " is not a regular file (a directory)"},
      {dir.path() + "/absent", ": ENOENT (No such file or directory)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    int calls = 0;
    const LinesRead read = ReadLines(c.path, [&calls](const std::string&, int) { return ++calls; });
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(0, calls);
    EXPECT_NE(std::string::npos, read.error.find(c.path)) << read.error;
    EXPECT_NE(std::string::npos, read.error.find(c.error)) << read.error;
  }
}

}  // namespace
}  // namespace rsu::doctor
