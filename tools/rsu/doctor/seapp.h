// The app's seapp_contexts entry as the platform chooses it: every entry whose input selectors
// match the app, in the platform's order of precedence (the header comment of the platform's
// private/seapp_contexts, which libselinux's seapp_context_cmp implements), the first one winning
// whatever the order of the files and of their lines.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace rsu::doctor {

// One line of a seapp_contexts file: its selectors and outputs as written.
struct SeappEntry {
  std::string file;
  int line = 0;
  bool vendor = false;  // from a vendor or odm file (named so), not the platform's
  std::string text;                                        // the line as written
  std::vector<std::pair<std::string, std::string>> pairs;  // key=value, in order
  const std::string* Get(const std::string& key) const;
};

// The entries of a seapp_contexts file's text; `neverallow` lines and comments are not entries.
std::vector<SeappEntry> ParseSeappContexts(const std::string& file, const std::string& text);
// One line of it (numbered `line`), or nullopt for a comment, blank or neverallow line.
std::optional<SeappEntry> ParseSeappLine(const std::string& file, int line, const std::string& raw);
// Whether a seapp_contexts file is a vendor one (vendor_seapp_contexts, odm_seapp_contexts).
bool IsVendorSeappFile(const std::string& path);

// The platform's rules of precedence, which changed with the releases: Android 10 orders by
// isOwner= and path= too and has no rule for the partition; from Android 11 on, platform entries
// come before vendor ones as the last tie-break.
enum class SeappRules { kAndroid10, kAndroid11On };
SeappRules SeappRulesForSdk(int sdk);  // ro.build.version.sdk; 0 (unknown): the later rules
const char* SeappRulesName(SeappRules rules);

// What is known of the app that the selectors look at.
struct SeappApp {
  std::string package;
  std::optional<uid_t> uid;  // unknown: taken as user 0's app
  std::string seinfo;        // "" when not known: every seinfo= is then possible
  bool privapp = false;
  int target_sdk = 10000;    // unknown: taken as the latest
};

// Whether entry `a` comes before `b` by the rules.
bool SeappBefore(const SeappEntry& a, const SeappEntry& b, SeappRules rules);

// The entry the platform gives the app, or, when its seinfo is not known and the winner depends
// on it, the winner for each seinfo that could decide (in `possible`, `entry` then empty).
struct SeappChoice {
  std::optional<SeappEntry> entry;
  std::vector<SeappEntry> possible;
  bool none_possible = false;  // with some seinfo, no entry at all
};
SeappChoice ChooseSeappEntry(const std::vector<SeappEntry>& entries, const SeappApp& app,
                             SeappRules rules);

// The level an entry gives the app of `uid`: "s0" plus the categories its levelFrom (user, app,
// all) derives from the uid, as the platform computes them; its level= where it has no levelFrom.
// nullopt when categories are wanted and the uid is not known.
std::optional<std::string> SeappLevel(const SeappEntry& entry, std::optional<uid_t> uid);

}  // namespace rsu::doctor
