// rsu's reports: the result with its name and meaning, the reply bytes as the result says the
// library left them, in text or as one JSON object.
#include <string.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "cli.h"
#include "common/secret.h"
#include "log/describe.h"
#include "log/report.h"
#include "protocol/causes.h"
#include "protocol/hex.h"
#include "protocol/limits.h"
#include "protocol/operations.h"
#include "rsu_simlock/rsu_simlock.h"
#include "why.h"

namespace rsu::cli {
namespace {

// The catalogue's row of the operation the invocation runs, or nullptr (an unsupported ID).
const rsu::protocol::Operation* OperationOf(const Invocation& invocation) {
  return invocation.command == Command::kRequest
             ? rsu::protocol::FindByRequestId(invocation.request_id)
             : rsu::protocol::FindByCommand(invocation.name);
}

bool IsKeyRequest(const Invocation& invocation) {
  const rsu::protocol::Operation* op = OperationOf(invocation);
  return op != nullptr && op->secret;
}

// The reply went to the library's own scratch area, not to the caller's buffer.
bool IsReset(const Invocation& invocation) {
  const rsu::protocol::Operation* op = OperationOf(invocation);
  return op != nullptr && op->buffer == rsu::protocol::BufferUse::kScratch;
}

// The reply bytes that the result says were decoded, or none.
struct Reply {
  bool has_bytes = false;  // result >= 0 and the bytes are in the caller's buffer
  size_t length = 0;
  std::string hex;
  bool hidden = false;
  std::optional<uint32_t> needed;  // for a buffer too small
  // A result of n >= 0 is also what a text reply of n characters (neither hex nor ERROR) gives,
  // and that writes nothing. A result above the buffer's length can only be such a text; bytes
  // that are still what rsu filled the buffer with (the payload, then zero bytes) may be.
  bool text_reply = false;
  bool maybe_text = false;
};

// The library's cause of this outcome's call, or nullptr (none read, or not of this result).
const rsu_cause* CauseOf(const Outcome& outcome) {
  return outcome.cause && outcome.cause->result == outcome.result ? &*outcome.cause : nullptr;
}

// A whole reply that is text, not data, as the cause's row says (its result counts characters).
bool IsTextKind(const rsu_cause* cause) {
  return cause != nullptr && rsu::protocol::OutcomeOf(cause->kind) == rsu::protocol::Outcome::kText;
}

Reply ReplyOf(const Invocation& invocation, const Outcome& outcome) {
  Reply reply;
  const int result = outcome.result;
  const rsu_cause* cause = CauseOf(outcome);
  if (result >= 0) {
    reply.length = static_cast<size_t>(result);
    if (IsReset(invocation)) return reply;  // the reply went to the library's own area
    // The cause says which a count is; without it, only a count above the buffer is sure.
    if (IsTextKind(cause) || reply.length > static_cast<size_t>(invocation.buffer_len)) {
      reply.text_reply = true;
      return reply;
    }
    reply.has_bytes = true;
    const size_t shown = std::min(reply.length, outcome.buffer.size());
    // Not for a hidden key: that the bytes are still the fill would tell something about them.
    if (shown > 0 && cause == nullptr && !(IsKeyRequest(invocation) && !invocation.show_key)) {
      reply.maybe_text = true;
      for (size_t i = 0; i < shown && reply.maybe_text; ++i) {
        const uint8_t before =
            i < invocation.payload.size() ? static_cast<uint8_t>(invocation.payload[i]) : 0;
        reply.maybe_text = outcome.buffer[i] == before;
      }
    }
    if (IsKeyRequest(invocation) && !invocation.show_key) {
      reply.hidden = true;
    } else {
      reply.hex = rsu::protocol::EncodeHex(
          std::string_view(reinterpret_cast<const char*>(outcome.buffer.data()), shown));
    }
  } else if (result == MODEM_STATUS_BUFFER_ERROR &&
             invocation.buffer_len >= rsu::protocol::kNeededCountBytes &&
             outcome.buffer.size() >= rsu::protocol::kNeededCountBytes && !IsReset(invocation)) {
    // The library stores the needed byte count in the first 4 bytes, least significant first;
    // rsu clears the buffer first, so a count above the buffer's length can only be that.
    const uint32_t needed = rsu::protocol::ReadNeededCount(outcome.buffer.data());
    if (needed > static_cast<uint32_t>(invocation.buffer_len)) reply.needed = needed;
  }
  return reply;
}

bool IsError3001(const Outcome& outcome) {
  const rsu_cause* cause = CauseOf(outcome);
  return cause != nullptr && cause->kind == RSU_CAUSE_MODEM_ERROR_3001;
}

// A text reply, as the cause tells it (the result alone is a count of bytes or of characters).
bool IsTextReply(const Outcome& outcome) { return IsTextKind(CauseOf(outcome)); }

using rsu::log::kTextForKeyMeaning;

// A text reply where the shared key was due: no key, and a failure.
bool IsTextForKey(const Invocation& invocation, const Outcome& outcome) {
  return IsTextKind(CauseOf(outcome)) && IsKeyRequest(invocation);
}

// What the cause says that the library's lines cannot (why.h), for a failure; "" otherwise.
std::string CauseWords(const Invocation& invocation, const Outcome& outcome) {
  const rsu_cause* cause = CauseOf(outcome);
  if (cause == nullptr || IsTextKind(cause)) return "";
  return CauseWhy(*cause, invocation.timeout_ms);
}

// For a failed outcome: the failed step and why, in the cause's words where it says more than the
// library's lines, else in the lines' words.
std::string Why(const Invocation& invocation, const Outcome& outcome) {
  if (ExitCodeForOutcome(invocation, outcome) == kExitOk) return "";
  if (const std::string words = CauseWords(invocation, outcome); !words.empty()) {
    const std::string step = outcome.exchange && !outcome.exchange->failed_step.empty()
                                 ? outcome.exchange->failed_step
                                 : StepFunction(CauseOf(outcome)->step);
    return "at " + step + ": " + words;
  }
  return outcome.exchange ? WhyLine(*outcome.exchange) : "";
}

std::string Note(const Outcome& outcome) {
  const rsu_cause* cause = CauseOf(outcome);
  return cause != nullptr ? SentNote(*cause) : "";
}

// The cause in a JSON report, where it says what the result cannot: ERROR:3001, a text reply,
// ERROR without a code, the time limit, a reset connection, a request that may have reached the
// modem. Other reports keep the form they had before the cause was read.
std::optional<Json::Value> CauseJson(const Invocation& invocation, const Outcome& outcome) {
  const rsu_cause* cause = CauseOf(outcome);
  if (cause == nullptr) return std::nullopt;
  const std::string words =
      IsTextKind(cause) ? CauseWhy(*cause, invocation.timeout_ms) : CauseWords(invocation, outcome);
  const std::string note = SentNote(*cause);
  if (words.empty() && note.empty() && cause->kind != RSU_CAUSE_MODEM_ERROR_3001) {
    return std::nullopt;
  }
  Json::Value json(Json::objectValue);
  const rsu::protocol::CauseKind* kind = rsu::protocol::FindCauseKind(cause->kind);
  json["kind"] = kind != nullptr ? kind->name : "UNKNOWN";
  json["step"] = StepFunction(cause->step);
  json["sent"] = SentName(cause->sent);
  json["errno"] = cause->sys_errno != 0 ? Json::Value(ErrnoName(cause->sys_errno))
                                        : Json::Value(Json::nullValue);
  json["modem_code"] = cause->modem_code;
  json["lock_retries"] = cause->lock_retries;
  json["reply_len"] = cause->reply_len;
  json["received"] = cause->received;
  if (!words.empty()) json["why"] = words;
  if (!note.empty()) json["note"] = note;
  return json;
}

std::string Characters(size_t count) {
  return std::to_string(count) + (count == 1 ? " character" : " characters");
}

std::string Title(const Invocation& invocation) {
  if (invocation.command == Command::kRequest) {
    return "request " + std::to_string(invocation.request_id);
  }
  return invocation.name;
}

}  // namespace

// The reply's hex may be the shared key. A report that shows it gets room for all of itself up
// front and takes the hex in place, so no grown or temporary string leaves a copy behind; the
// caller wipes the report, and the hex is wiped here.
constexpr size_t kReportRoom = 1024;

std::string FormatText(const Invocation& invocation, const Outcome& outcome) {
  Reply reply = ReplyOf(invocation, outcome);
  std::string text;
  text.reserve(kReportRoom + reply.hex.size());
  const bool error3001 = IsError3001(outcome);
  const bool text_for_key = IsTextForKey(invocation, outcome);
  if (error3001) {
    text += Title(invocation) + ": result 1 (MODEM_STATUS_MODEM_ERROR_3001: " +
            rsu::protocol::FindCauseKind(RSU_CAUSE_MODEM_ERROR_3001)->description + ")\n";
  } else if (text_for_key) {
    text += Title(invocation) + ": result " + std::to_string(outcome.result) +
            " (RSU_CAUSE_TEXT_REPLY: " + kTextForKeyMeaning + ")\n";
  } else if (IsTextReply(outcome)) {
    text += Title(invocation) + ": result " + std::to_string(outcome.result) +
            " (RSU_CAUSE_TEXT_REPLY: " +
            rsu::protocol::FindCauseKind(RSU_CAUSE_TEXT_REPLY)->description + ")\n";
  } else {
    text += Title(invocation) + ": result " + std::to_string(outcome.result) + " (" +
            ResultName(outcome.result) + ": " + ResultMeaning(outcome.result) + ")\n";
  }
  if (error3001) {
    // No reply bytes: the 1 is the modem's error.
  } else if (text_for_key) {
    text += "reply: none: a text reply of " + Characters(reply.length) +
            ", not a key; the library wrote nothing\n";
  } else if (reply.text_reply && CauseOf(outcome) != nullptr) {
    text += "reply: none: " + CauseWhy(*CauseOf(outcome), invocation.timeout_ms) + "\n";
  } else if (reply.text_reply) {
    text += "reply: none: more than --buffer-len " + std::to_string(invocation.buffer_len) +
            ", so a text reply of " + Characters(reply.length) +
            " (not hex); the library wrote nothing\n";
  } else if (outcome.result >= 0 && !reply.has_bytes) {
    text += "reply: " + std::to_string(reply.length) +
            " bytes, dropped by the library (the reset has no caller's buffer)\n";
  } else if (reply.hidden) {
    text += "reply: " + std::to_string(reply.length) +
            " key bytes, not shown (--show-key prints them)\n";
  } else if (reply.has_bytes) {
    text += "reply: ";
    text += reply.hex.empty() ? "(empty)" : reply.hex.c_str();
    text += "\n";
  }
  if (reply.maybe_text && !error3001 && !text_for_key) {
    text += "note: the buffer is as rsu filled it; a text reply of " + Characters(reply.length) +
            " (not hex) gives the same, writing nothing\n";
  }
  if (reply.needed) {
    text += "needed: " + std::to_string(*reply.needed) + " bytes (more than --buffer-len " +
            std::to_string(invocation.buffer_len) + ")\n";
  }
  if (const std::string why = Why(invocation, outcome); !why.empty()) text += "why: " + why + "\n";
  if (const std::string note = Note(outcome); !note.empty()) text += "note: " + note + "\n";
  WipeSecret(reply.hex.data(), reply.hex.size());
  return text;
}

constexpr char kReplyPlaceholder[] = "@reply@";
constexpr char kQuotedReplyPlaceholder[] = "\"@reply@\"";

std::string FormatJson(const Invocation& invocation, const Outcome& outcome) {
  Json::Value json(Json::objectValue);
  json["command"] = invocation.name;
  if (invocation.command == Command::kRequest) {
    json["request_id"] = invocation.request_id;
  } else {
    json["request_code"] = invocation.request_code;
  }
  if (invocation.command != Command::kReset) json["buffer_len"] = invocation.buffer_len;
  if (invocation.has_payload) {
    json["payload_len"] = static_cast<Json::UInt64>(invocation.payload.size());
  }
  json["result"] = outcome.result;
  const bool error3001 = IsError3001(outcome);
  const bool text_for_key = IsTextForKey(invocation, outcome);
  if (error3001) {
    json["name"] = "MODEM_STATUS_MODEM_ERROR_3001";
    json["meaning"] = rsu::protocol::FindCauseKind(RSU_CAUSE_MODEM_ERROR_3001)->description;
  } else if (text_for_key) {
    json["name"] = "RSU_CAUSE_TEXT_REPLY";
    json["meaning"] = kTextForKeyMeaning;
  } else {
    json["name"] = ResultName(outcome.result);
    json["meaning"] = ResultMeaning(outcome.result);
  }
  json["exit_code"] = ExitCodeForOutcome(invocation, outcome);
  Reply reply = ReplyOf(invocation, outcome);
  if (error3001) reply = Reply{};
  if (text_for_key) {
    reply.has_bytes = false;
    reply.maybe_text = false;
    reply.text_reply = true;
  }
  const bool shown = reply.has_bytes && !reply.hidden;
  // The hex (it may be the shared key) never enters jsoncpp, whose copies could not be wiped: the
  // text is written with a placeholder, which the hex then replaces in a string with room for it.
  json["reply"] = shown ? Json::Value(kReplyPlaceholder) : Json::Value(Json::nullValue);
  json["reply_length"] = static_cast<Json::UInt64>(reply.length);
  if (IsKeyRequest(invocation)) json["key_shown"] = shown;
  if (reply.text_reply) json["text_reply"] = true;
  if (reply.maybe_text) json["maybe_text_reply"] = true;
  if (reply.needed) json["needed_length"] = *reply.needed;
  if (const std::optional<Json::Value> cause = CauseJson(invocation, outcome)) {
    json["library_cause"] = *cause;
  }
  if (ExitCodeForOutcome(invocation, outcome) != kExitOk && outcome.exchange) {
    json["exchange"] = rsu::log::ToJson(*outcome.exchange);
  }
  const std::string written = rsu::log::WriteJson(json);
  const size_t at = shown ? written.find(kQuotedReplyPlaceholder) : std::string::npos;
  std::string text;
  text.reserve(written.size() + reply.hex.size() + 4);
  if (at == std::string::npos) {
    text += written;
  } else {
    text.append(written, 0, at);
    text += '"';
    text += reply.hex;  // hex digits need no escaping
    text += '"';
    text.append(written, at + sizeof(kQuotedReplyPlaceholder) - 1);
  }
  text += '\n';
  WipeSecret(reply.hex.data(), reply.hex.size());
  return text;
}

int ExitCodeForOutcome(const Invocation& invocation, const Outcome& outcome) {
  if (IsError3001(outcome)) return rsu::protocol::kExitModemError3001;
  if (IsTextForKey(invocation, outcome)) return rsu::protocol::kExitTextReplyForKey;
  return ExitCodeFor(outcome.result);
}

std::string FormatJsonUsageError(const std::string& message) {
  Json::Value json(Json::objectValue);
  json["error"] = "usage";
  json["message"] = message;
  json["exit_code"] = kExitUsage;
  return rsu::log::WriteJson(json) + "\n";
}

}  // namespace rsu::cli
