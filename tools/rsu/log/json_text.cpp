#include "log/json_text.h"

#include <stdio.h>

#include <cmath>
#include <string_view>

namespace rsu::log {

namespace {

void AppendQuoted(std::string_view text, std::string* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto escape_unit = [out](unsigned unit) {
    out->append("\\u");
    for (int shift = 12; shift >= 0; shift -= 4) out->push_back(kHex[(unit >> shift) & 0xF]);
  };
  out->push_back('"');
  const auto* at = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = at + text.size();
  while (at < end) {
    const unsigned char c = *at;
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      // A run of plain characters at once.
      const auto* run = at;
      while (run < end && *run >= 0x20 && *run < 0x80 && *run != '"' && *run != '\\') ++run;
      out->append(reinterpret_cast<const char*>(at), static_cast<size_t>(run - at));
      at = run;
      continue;
    }
    ++at;
    switch (c) {
      case '"': out->append("\\\""); continue;
      case '\\': out->append("\\\\"); continue;
      case '\b': out->append("\\b"); continue;
      case '\f': out->append("\\f"); continue;
      case '\n': out->append("\\n"); continue;
      case '\r': out->append("\\r"); continue;
      case '\t': out->append("\\t"); continue;
      default: break;
    }
    if (c < 0x80) {
      escape_unit(c);
      continue;
    }
    // UTF-8 as \u escapes, as jsoncpp writes it; a byte that begins no valid sequence is U+FFFD.
    const size_t length = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    unsigned code_point = 0xFFFD;
    if (length > 0 && length <= 4 && static_cast<size_t>(end - at) >= length - 1) {
      unsigned value = c & (0xFF >> (length + 1));
      bool valid = true;
      for (size_t k = 0; k + 1 < length; ++k) {
        valid = valid && (at[k] & 0xC0) == 0x80;
        value = (value << 6) | (at[k] & 0x3F);
      }
      const unsigned least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
      if (valid && value >= least && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF)) {
        code_point = value;
        at += length - 1;
      }
    }
    if (code_point >= 0x10000) {
      escape_unit(0xD800 + ((code_point - 0x10000) >> 10));
      escape_unit(0xDC00 + ((code_point - 0x10000) & 0x3FF));
    } else {
      escape_unit(code_point);
    }
  }
  out->push_back('"');
}

// As jsoncpp writes a double: 17 significant digits, ".0" added to a whole number.
void AppendDouble(double value, std::string* out) {
  if (!std::isfinite(value)) {
    out->append("null");
    return;
  }
  char text[40];
  const int length = snprintf(text, sizeof text, "%.17g", value);
  const size_t size = length > 0 ? static_cast<size_t>(length) : 0;
  out->append(text, size);
  if (std::string_view(text, size).find_first_of(".e") == std::string_view::npos) {
    out->append(".0");
  }
}

}  // namespace

void AppendJson(const Json::Value& value, std::string* out) {
  switch (value.type()) {
    case Json::nullValue: out->append("null"); return;
    case Json::intValue: out->append(std::to_string(value.asLargestInt())); return;
    case Json::uintValue: out->append(std::to_string(value.asLargestUInt())); return;
    case Json::realValue: AppendDouble(value.asDouble(), out); return;
    case Json::stringValue: {
      const char* begin = nullptr;
      const char* end = nullptr;
      value.getString(&begin, &end);
      AppendQuoted(std::string_view(begin, static_cast<size_t>(end - begin)), out);
      return;
    }
    case Json::booleanValue: out->append(value.asBool() ? "true" : "false"); return;
    case Json::arrayValue: {
      out->push_back('[');
      for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
        if (i > 0) out->push_back(',');
        AppendJson(value[i], out);
      }
      out->push_back(']');
      return;
    }
    case Json::objectValue: {
      out->push_back('{');
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out->push_back(',');
        first = false;
        const char* begin = nullptr;
        const char* end = nullptr;
        begin = it.memberName(&end);
        AppendQuoted(std::string_view(begin, static_cast<size_t>(end - begin)), out);
        out->push_back(':');
        AppendJson(*it, out);
      }
      out->push_back('}');
      return;
    }
  }
}

std::string WriteJson(const Json::Value& value) {
  std::string text;
  AppendJson(value, &text);
  return text;
}

}  // namespace rsu::log
