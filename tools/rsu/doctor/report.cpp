// rsu doctor's two reports: a line a check with its mend below it and a closing count, for people;
// one JSON object with stable keys, for programs.
#include <json/writer.h>

#include "doctor.h"

namespace rsu::doctor {
namespace {

const char* Mark(State state) {
  switch (state) {
    case State::kOk: return "[✓]";
    case State::kWarning: return "[!]";
    case State::kFailed: return "[✗]";
    case State::kNotRun:
    case State::kCannotSee: return "[-]";
  }
  return "";
}

std::string Heading(const Subject& subject) {
  std::string who;
  switch (subject.kind) {
    case Subject::Kind::kShell:
      who = "this shell";
      break;
    case Subject::Kind::kApp:
      who = subject.package;
      break;
    case Subject::Kind::kContext:
      who = subject.context;
      break;
  }
  // The test is for a known uid, not a non-zero one, so root still shows as "(uid 0)".
  if (subject.uid) who += " (uid " + std::to_string(*subject.uid) + ")";
  return "rsu doctor: the way to rild-oem for " + who + "\n";
}

// These words go into the JSON as the subject's kind, so changing one breaks programs that compare
// it.
const char* KindKey(Subject::Kind kind) {
  switch (kind) {
    case Subject::Kind::kShell: return "shell";
    case Subject::Kind::kApp: return "app";
    case Subject::Kind::kContext: return "context";
  }
  return "";
}

}  // namespace

std::string FormatText(const Report& report) {
  std::string text = Heading(report.subject);
  for (const Check& check : report.checks) {
    text += std::string(Mark(check.state)) + " " + check.title + ": ";
    if (check.failure) text += std::string(rsu::protocol::ConnectFailureWord(*check.failure)) + ": ";
    text += check.detail + "\n";
    if (!check.mend.empty()) text += "    mend: " + check.mend + "\n";
    if (!check.instead.empty()) text += "    instead: " + check.instead + "\n";
  }
  // Never "No issues found" over checks that could not see: nothing was found there because
  // nothing could be looked at.
  const size_t problems = report.Problems();
  const size_t unseen = report.Unseen();
  const auto checks = [](size_t n) { return std::to_string(n) + (n == 1 ? " check" : " checks"); };
  if (problems == 0 && unseen == 0) {
    text += "No issues found\n";
  } else if (problems == 0) {
    text += "No problem found, but " + checks(unseen) + " could not see from here\n";
  } else {
    text += checks(problems) + " found a problem" +
            (unseen == 0 ? "" : "; " + checks(unseen) + " could not see from here") + "\n";
  }
  return text;
}

Json::Value ToJson(const Report& report) {
  Json::Value root(Json::objectValue);
  root["schema_version"] = kSchemaVersion;
  root["tool"] = "rsu doctor";
  const Subject& s = report.subject;
  Json::Value subject(Json::objectValue);
  subject["kind"] = KindKey(s.kind);
  subject["package"] = s.kind == Subject::Kind::kApp ? Json::Value(s.package) : Json::Value();
  subject["uid"] = s.uid ? Json::Value(*s.uid) : Json::Value();
  subject["pid"] = s.pid > 0 ? Json::Value(s.pid) : Json::Value();
  subject["context"] = s.context.empty() ? Json::Value() : Json::Value(s.context);
  subject["context_source"] = s.context_source.empty() ? Json::Value() : Json::Value(s.context_source);
  root["subject"] = subject;
  Json::Value checks(Json::arrayValue);
  for (const Check& check : report.checks) {
    Json::Value c(Json::objectValue);
    c["name"] = check.name;
    c["title"] = check.title;
    c["state"] = StateKey(check.state);
    c["detail"] = check.detail;
    c["mend"] = check.mend.empty() ? Json::Value() : Json::Value(check.mend);
    c["instead"] = check.instead.empty() ? Json::Value() : Json::Value(check.instead);
    c["failure"] = check.failure ? Json::Value(rsu::protocol::ConnectFailureOf(*check.failure).key)
                                 : Json::Value();
    c["failure_words"] = check.failure ? Json::Value(rsu::protocol::ConnectFailureWord(*check.failure))
                                       : Json::Value();
    c["data"] = check.data;
    checks.append(c);
  }
  root["checks"] = checks;
  Json::Value counts(Json::objectValue);
  for (State state :
       {State::kOk, State::kWarning, State::kFailed, State::kNotRun, State::kCannotSee}) {
    counts[StateKey(state)] = static_cast<Json::UInt64>(report.Count(state));
  }
  root["counts"] = counts;
  root["problems"] = static_cast<Json::UInt64>(report.Problems());
  root["unseen"] = static_cast<Json::UInt64>(report.Unseen());
  root["exit_code"] = report.ExitCode();
  return root;
}

std::string FormatJson(const Report& report) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, ToJson(report)) + "\n";
}

}  // namespace rsu::doctor
