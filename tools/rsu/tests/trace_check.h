// The rules of Chrome's trace-event format that Perfetto's UI and chrome://tracing rely on, as a
// test check: a "traceEvents" array; every event with a string name and phase and integer pid and
// tid; complete events ("X") with ts and dur of 0 or more; metadata events ("M") naming a
// process or thread; and on each thread, complete events that nest and never partly overlap.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace rsu::log::test {

inline ::testing::AssertionResult IsValidTrace(const Json::Value& trace) {
  if (!trace.isObject() || !trace["traceEvents"].isArray()) {
    return ::testing::AssertionFailure() << "no traceEvents array";
  }
  if (trace.isMember("displayTimeUnit") && trace["displayTimeUnit"] != "ms" &&
      trace["displayTimeUnit"] != "ns") {
    return ::testing::AssertionFailure() << "displayTimeUnit must be ms or ns";
  }
  std::map<std::pair<int64_t, int64_t>, std::vector<std::pair<int64_t, int64_t>>> slices;
  for (const Json::Value& event : trace["traceEvents"]) {
    const std::string text = event.toStyledString();
    if (!event["name"].isString() || !event["ph"].isString() || !event["pid"].isIntegral() ||
        !event["tid"].isIntegral()) {
      return ::testing::AssertionFailure() << "event without name, ph, pid or tid: " << text;
    }
    const std::string phase = event["ph"].asString();
    if (phase == "M") {
      const std::string name = event["name"].asString();
      if ((name != "process_name" && name != "thread_name") || !event["args"]["name"].isString()) {
        return ::testing::AssertionFailure() << "bad metadata event: " << text;
      }
      continue;
    }
    if (phase != "X") return ::testing::AssertionFailure() << "unexpected phase: " << text;
    if (!event["ts"].isNumeric() || !event["dur"].isNumeric() || event["ts"].asDouble() < 0 ||
        event["dur"].asDouble() < 0) {
      return ::testing::AssertionFailure() << "complete event needs ts and dur >= 0: " << text;
    }
    if (event.isMember("args") && !event["args"].isObject()) {
      return ::testing::AssertionFailure() << "args must be an object: " << text;
    }
    const int64_t ts = event["ts"].asInt64();
    slices[{event["pid"].asInt64(), event["tid"].asInt64()}].push_back(
        {ts, ts + event["dur"].asInt64()});
  }
  // On one thread, slices either nest or follow each other.
  for (auto& [thread, list] : slices) {
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first < b.first : a.second > b.second;
    });
    std::vector<int64_t> open_ends;
    for (const auto& [begin, end] : list) {
      while (!open_ends.empty() && open_ends.back() <= begin) open_ends.pop_back();
      if (!open_ends.empty() && end > open_ends.back()) {
        return ::testing::AssertionFailure()
               << "slices overlap without nesting on pid " << thread.first << " tid "
               << thread.second << " at ts " << begin;
      }
      open_ends.push_back(end);
    }
  }
  return ::testing::AssertionSuccess();
}

inline Json::Value ParseJson(const std::string& text) {
  Json::CharReaderBuilder builder;
  builder["failIfExtra"] = true;
  builder["rejectDupKeys"] = true;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string error;
  if (!reader->parse(text.data(), text.data() + text.size(), &value, &error)) {
    ADD_FAILURE() << "not JSON (" << error << "): " << text.substr(0, 300);
    return Json::Value();
  }
  return value;
}

}  // namespace rsu::log::test
