#include "seapp.h"

#include <android-base/strings.h>
#include <ctype.h>
#include <stdlib.h>
#include <strings.h>

#include <algorithm>
#include <set>

#include "probe.h"

namespace rsu::doctor {
namespace {

bool Is(const SeappEntry& entry, const char* key, const char* value) {
  const std::string* v = entry.Get(key);
  return v != nullptr && strcasecmp(v->c_str(), value) == 0;
}

bool Has(const SeappEntry& entry, const char* key) { return entry.Get(key) != nullptr; }

// A user= or name= selector against a value: exact, or a prefix where it ends in '*';
// case-insensitive, as the platform matches them.
bool StringMatches(const std::string& selector, const std::string& value) {
  if (!selector.empty() && selector.back() == '*') {
    const size_t n = selector.size() - 1;
    return value.size() >= n && strncasecmp(selector.c_str(), value.c_str(), n) == 0;
  }
  return strcasecmp(selector.c_str(), value.c_str()) == 0;
}

// -1 when `a` is the more specific of two user= or name= selectors, 1 when `b` is, 0 when neither:
// specified before unspecified, fixed before a prefix, a longer prefix before a shorter one.
int MoreSpecific(const std::string* a, const std::string* b) {
  if ((a == nullptr) != (b == nullptr)) return a != nullptr ? -1 : 1;
  if (a == nullptr) return 0;
  const bool a_prefix = !a->empty() && a->back() == '*';
  const bool b_prefix = !b->empty() && b->back() == '*';
  if (a_prefix != b_prefix) return a_prefix ? 1 : -1;
  if (a_prefix && a->size() != b->size()) return a->size() > b->size() ? -1 : 1;
  return 0;
}

int Specified(const SeappEntry& a, const SeappEntry& b, const char* key) {
  if (Has(a, key) != Has(b, key)) return Has(a, key) ? -1 : 1;
  return 0;
}

int MinSdk(const SeappEntry& entry) {
  const std::string* v = entry.Get("minTargetSdkVersion");
  int sdk = 0;
  if (v != nullptr) sdk = atoi(v->c_str());  // NOLINT(cert-err34-c): the platform's own reading
  return sdk;
}

// The user name the platform matches user= against for an app's uid.
std::string UserOf(std::optional<uid_t> uid) {
  if (!uid) return "_app";
  const uid_t appid = *uid % 100000;
  if (appid >= 99000 && appid <= 99999) return "_isolated";
  if (appid >= 10000 && appid <= 19999) return "_app";
  const std::string name = UserName(*uid);
  return name.empty() ? std::to_string(*uid) : name;
}

// Whether the entry's selectors match the app, its seinfo= aside.
bool MatchesBesidesSeinfo(const SeappEntry& entry, const SeappApp& app, SeappRules rules) {
  if (!Has(entry, "domain")) return false;
  for (const char* key : {"isSystemServer", "isEphemeralApp", "fromRunAs", "isIsolatedComputeApp",
                          "isSdkSandboxNext", "isSdkSandboxAudit"}) {
    if (Is(entry, key, "true")) return false;  // none of these is an ordinary app's process
  }
  if (Has(entry, "path")) return false;  // an entry for an app's directories
  if (rules == SeappRules::kAndroid10 && Has(entry, "isOwner")) {
    const bool owner = !app.uid || *app.uid / 100000 == 0;
    if (Is(entry, "isOwner", "true") != owner) return false;
  }
  if (const std::string* user = entry.Get("user")) {
    if (!StringMatches(*user, UserOf(app.uid))) return false;
  }
  if (const std::string* name = entry.Get("name")) {
    if (!StringMatches(*name, app.package)) return false;
  }
  if (Has(entry, "isPrivApp") && Is(entry, "isPrivApp", "true") != app.privapp) return false;
  return app.target_sdk >= MinSdk(entry);
}

bool SameOutcome(const SeappEntry& a, const SeappEntry& b) {
  for (const char* key : {"domain", "levelFrom", "level"}) {
    const std::string* x = a.Get(key);
    const std::string* y = b.Get(key);
    if ((x == nullptr) != (y == nullptr) || (x != nullptr && *x != *y)) return false;
  }
  return true;
}

}  // namespace

const std::string* SeappEntry::Get(const std::string& key) const {
  for (const auto& [k, v] : pairs) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::vector<SeappEntry> ParseSeappContexts(const std::string& file, const std::string& text) {
  std::vector<SeappEntry> entries;
  int number = 0;
  for (const std::string& raw : android::base::Split(text, "\n")) {
    if (std::optional<SeappEntry> entry = ParseSeappLine(file, ++number, raw)) {
      entries.push_back(std::move(*entry));
    }
  }
  return entries;
}

std::optional<SeappEntry> ParseSeappLine(const std::string& file, int line,
                                         const std::string& raw) {
  std::string text = android::base::Trim(raw);
  const size_t hash = text.find('#');
  if (hash != std::string::npos) text = android::base::Trim(text.substr(0, hash));
  if (text.empty() || android::base::StartsWith(text, "neverallow")) return std::nullopt;
  SeappEntry entry;
  entry.file = file;
  entry.line = line;
  entry.vendor = IsVendorSeappFile(file);
  entry.text = text;
  for (const std::string& word : Words(text)) {
    const size_t eq = word.find('=');
    if (eq == std::string::npos) continue;
    entry.pairs.emplace_back(word.substr(0, eq), word.substr(eq + 1));
  }
  return entry;
}

bool IsVendorSeappFile(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return android::base::StartsWith(base, "vendor") || android::base::StartsWith(base, "odm");
}

SeappRules SeappRulesForSdk(int sdk) {
  return sdk > 0 && sdk <= 29 ? SeappRules::kAndroid10 : SeappRules::kAndroid11On;
}

const char* SeappRulesName(SeappRules rules) {
  return rules == SeappRules::kAndroid10 ? "Android 10's" : "Android 11 and later's";
}

bool SeappBefore(const SeappEntry& a, const SeappEntry& b, SeappRules rules) {
  const bool android10 = rules == SeappRules::kAndroid10;
  int order = Specified(a, b, "isEphemeralApp");
  if (order == 0 && android10) order = Specified(a, b, "isOwner");
  if (order == 0) order = MoreSpecific(a.Get("user"), b.Get("user"));
  if (order == 0) order = Specified(a, b, "seinfo");
  if (order == 0) order = MoreSpecific(a.Get("name"), b.Get("name"));
  if (order == 0 && android10) order = Specified(a, b, "path");
  if (order == 0) order = Specified(a, b, "isPrivApp");
  if (order == 0 && MinSdk(a) != MinSdk(b)) order = MinSdk(a) > MinSdk(b) ? -1 : 1;
  if (order == 0 && !android10 && a.vendor != b.vendor) order = a.vendor ? 1 : -1;
  return order < 0;
}

SeappChoice ChooseSeappEntry(const std::vector<SeappEntry>& entries, const SeappApp& app,
                             SeappRules rules) {
  std::vector<const SeappEntry*> candidates;
  for (const SeappEntry& entry : entries) {
    if (!MatchesBesidesSeinfo(entry, app, rules)) continue;
    const std::string* seinfo = entry.Get("seinfo");
    if (seinfo != nullptr && !app.seinfo.empty() &&
        strcasecmp(seinfo->c_str(), app.seinfo.c_str()) != 0) {
      continue;
    }
    candidates.push_back(&entry);
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [rules](const SeappEntry* a, const SeappEntry* b) {
                     return SeappBefore(*a, *b, rules);
                   });
  SeappChoice choice;
  if (candidates.empty()) return choice;
  if (!app.seinfo.empty()) {
    choice.entry = *candidates.front();
    return choice;
  }
  // The seinfo not known: the winner for each seinfo= among the candidates, and for any other.
  std::set<std::string> seinfos = {""};
  for (const SeappEntry* entry : candidates) {
    if (const std::string* s = entry->Get("seinfo")) {
      std::string lower = *s;
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char c) { return static_cast<char>(tolower(c)); });
      seinfos.insert(lower);
    }
  }
  std::vector<const SeappEntry*> winners;
  bool none_for_some = false;
  for (const std::string& seinfo : seinfos) {
    bool won = false;
    for (const SeappEntry* entry : candidates) {
      const std::string* s = entry->Get("seinfo");
      if (s != nullptr && strcasecmp(s->c_str(), seinfo.c_str()) != 0) continue;
      if (std::find(winners.begin(), winners.end(), entry) == winners.end()) {
        winners.push_back(entry);
      }
      won = true;
      break;
    }
    none_for_some = none_for_some || !won;
  }
  const bool agree = std::all_of(winners.begin(), winners.end(), [&](const SeappEntry* w) {
    return SameOutcome(*w, *winners.front());
  });
  if (agree && !none_for_some) {
    choice.entry = *winners.front();
  } else {
    for (const SeappEntry* w : winners) choice.possible.push_back(*w);
    choice.none_possible = none_for_some;
  }
  return choice;
}

std::optional<std::string> SeappLevel(const SeappEntry& entry, std::optional<uid_t> uid) {
  const std::string* from = entry.Get("levelFrom");
  if (from == nullptr || *from == "none") {
    const std::string* level = entry.Get("level");
    return level != nullptr ? *level : std::string("s0");
  }
  if (!uid) return std::nullopt;
  // The platform's split of an app's uid: a user of 100000 uids, apps from 10000 within it.
  constexpr uid_t kUserOffset = 100000;
  constexpr uid_t kAppStart = 10000;
  const uid_t userid = *uid / kUserOffset;
  uid_t appid = *uid % kUserOffset;
  if (appid >= kAppStart) appid -= kAppStart;
  const std::string app = "c" + std::to_string(appid & 0xffU) + ",c" +
                          std::to_string(256 + ((appid >> 8U) & 0xffU));
  const std::string user = "c" + std::to_string(512 + (userid & 0xffU)) + ",c" +
                           std::to_string(768 + ((userid >> 8U) & 0xffU));
  if (*from == "app") return "s0:" + app;
  if (*from == "user") return "s0:" + user;
  if (*from == "all") return "s0:" + app + "," + user;
  return std::nullopt;
}

}  // namespace rsu::doctor
