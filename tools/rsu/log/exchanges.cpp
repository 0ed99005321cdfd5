#include "log/exchanges.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <map>
#include <string_view>
#include <utility>

#include "cli.h"
#include "rsu_simlock/rsu_simlock.h"

namespace rsu::log {
namespace {

using std::string_view;

// Every line the library writes, by kind.
enum class Kind {
  kDispatch,
  kUnsupported,
  kEntry,
  kExit,
  kGuardNull,
  kGuardLength,
  kSetUp,
  kSetUpFailed,
  kTryLock,
  kLockUnsuccessful,
  kLockFailed,
  kLockSuccessful,
  kConnectTargetFailed,
  kSendRequestFailed,
  kUnlock,
  kExecuteRet,
  kRecvNullBuffer,
  kRecvLengthError,
  kRecvLength,
  kRecvAllocFailed,
  kRecvData,
  kRecvRet,
  kCheckByte,
  kHexString,
  kHexTooSmall,
  kHexNeed,
  kToByte,
  kParseResponse,
  kConnect,
  kConnectReturn,
  kConnectFail,
  kDisconnect,
  kDisconnectFd,
  kDisconnectNotConnected,
  kSendStart,
  kSendNotConnected,
  kSendInvalid,
  kSendSlot,
  kSendTooLong,
  kSendArgCount,
  kSendArgCountFailed,
  kSendLength,
  kSendLengthFailed,
  kSendMalloc,
  kSendSprintCommand,
  kSendSprintSlb,
  kSendSprintf,
  kSendCommand,
  kSendCommandFailed,
  kSendFree,
  kSendDisconnect,
  kNotInExchange,  // shutDown, sendResponse: the facade used directly
};

struct LineFormat {
  Kind kind;
  string_view tag;
  string_view format;  // the library's format: %d a number, %c a character, %s the rest
};

constexpr LineFormat kFormats[] = {
    {Kind::kUnsupported, kTagDispatch, "MODEM_STATUS_UNSUPPORTED_COMMAND: request_ID:%d"},
    {Kind::kGuardNull, kTagSimlock, "rsu_op_buff: buff is NULL"},
    {Kind::kGuardLength, kTagSimlock, "rsu_op_buff: invalid length, buffer_len=%d, payload_len=%d"},
    {Kind::kSetUpFailed, kTagSimlock, "setUp failed!"},
    {Kind::kTryLock, kTagSimlock, "try lock returns %d"},
    {Kind::kLockUnsuccessful, kTagSimlock, "s_mutex_operation lock unsuccessful: %d"},
    {Kind::kLockFailed, kTagSimlock, "s_mutex_operation lock failed !!!"},
    {Kind::kLockSuccessful, kTagSimlock, "s_mutex_operation lock Successful"},
    {Kind::kConnectTargetFailed, kTagSimlock, "connectTarget failed!"},
    {Kind::kSendRequestFailed, kTagSimlock, "sendRequest failed !!!"},
    {Kind::kUnlock, kTagSimlock, "s_mutex_operation unlock Successful: %d"},
    {Kind::kExecuteRet, kTagSimlock, "executeRequest: ret: %d"},
    {Kind::kRecvNullBuffer, kTagSimlock, "[recv_data] buff is null or data length is wrong."},
    {Kind::kRecvLengthError, kTagSimlock, "recv_data: recv data length error, ret=%d, error=%d"},
    {Kind::kRecvLength, kTagSimlock, "(recv-1). recv data length: %d, buffer length: %d"},
    {Kind::kRecvAllocFailed, kTagSimlock, "recv_data: alloc outBuffer failed!"},
    {Kind::kRecvData, kTagSimlock, "(recv-2). received data: %s"},
    {Kind::kRecvRet, kTagSimlock, "[recv_data] ret=%d, recv_length=%d."},
    {Kind::kCheckByte, kTagSimlock, "checkByte Error: %c"},
    {Kind::kHexString, kTagSimlock, "hexStringToByteArray: hexString=%d, destLength=%d"},
    {Kind::kHexTooSmall, kTagSimlock, "hexStringToByteArray: buffer size is too small"},
    {Kind::kHexNeed, kTagSimlock, "hexStringToByteArray: need data length: %s"},
    {Kind::kToByte, kTagSimlock, "toByte Error: %c"},
    {Kind::kParseResponse, kTagSimlock, "[parse_response]: %d"},
    {Kind::kSetUp, kTagAdaptor, "setUp %d ..."},
    {Kind::kNotInExchange, kTagAdaptor, "shutDown %d ..."},
    {Kind::kConnect, kTagAdaptor, "connect..."},
    {Kind::kConnectReturn, kTagAdaptor, "connect return: %d, fd=%d"},
    {Kind::kConnectFail, kTagAdaptor, "Fail to connect to socket rild-oem. return code: %d"},
    {Kind::kDisconnect, kTagAdaptor, "disconnect..."},
    {Kind::kDisconnectFd, kTagAdaptor, "[disconnect] %d"},
    {Kind::kDisconnectNotConnected, kTagAdaptor, "disconnect: not connected"},
    {Kind::kSendStart, kTagAdaptor, "[sendRequest]: slotId: %d, reqType = %d, dataSize = %d"},
    {Kind::kSendNotConnected, kTagAdaptor, "[sendRequest] not connected!"},
    {Kind::kSendInvalid, kTagAdaptor, "[sendRequest] invalid request: %d, %d!"},
    {Kind::kSendSlot, kTagAdaptor, "[sendRequest] sprint tempbuff error!"},
    {Kind::kSendTooLong, kTagAdaptor, "[sendRequest] data is too long: %d!"},
    {Kind::kSendArgCount, kTagAdaptor, "[sendRequest]-1 arg count: %d to %d"},
    {Kind::kSendArgCountFailed, kTagAdaptor, "[sendRequest] send arg count failed"},
    {Kind::kSendLength, kTagAdaptor, "[sendRequest]-2. command length: %d"},
    {Kind::kSendLengthFailed, kTagAdaptor, "[sendRequest] send command length failed"},
    {Kind::kSendMalloc, kTagAdaptor, "malloc buffer fail!!"},
    {Kind::kSendSprintCommand, kTagAdaptor, "[sendRequest] sprint command error!"},
    {Kind::kSendSprintSlb, kTagAdaptor, "[sendRequest] sprint slb error!"},
    {Kind::kSendSprintf, kTagAdaptor, "sprintf error!!"},
    {Kind::kSendCommand, kTagAdaptor, "[sendRequest]-3 send command: %s"},
    {Kind::kSendCommandFailed, kTagAdaptor, "[sendRequest] send command failed"},
    {Kind::kSendFree, kTagAdaptor, "[sendRequest] free command"},
    {Kind::kSendDisconnect, kTagAdaptor, "[sendRequest] disconnect for send failed"},
    {Kind::kNotInExchange, kTagAdaptor, "RilAdaptor::sendResponse: sendLen = %d"},
};

// The operations, by request type, with the request ID and the dispatcher's line for it.
struct Operation {
  string_view name;
  int type;
  int request_id;  // 0: none
  string_view dispatch;
  bool reset;
};

constexpr std::array<Operation, 8> kOperations = {{
    {"rsu_get_shared_key", 1, 1, "MODEM_REQUEST_GET_SHARED_KEY: buffer_length:%d", false},
    {"rsu_update_simlock_settings", 2, 2,
     "MODEM_REQUEST_UPDATE_SIMLOCK_SETTINGS: buffer_len:%d, payload_len:%d", false},
    {"rsu_get_simlock_version", 3, 3, "MODEM_REQUEST_GET_SIMLOCK_VERSION: buffer_len:%d", false},
    {"rsu_reset_simlock_settings", 4, 4, "MODEM_REQUEST_RESET_SIMLOCK_SETTINGS: buffer_len:%d",
     true},
    {"rsu_get_modem_status", 5, 5, "MODEM_REQUEST_GET_MODEM_STATUS: buffer_len:%d", false},
    {"rsu_get_modem_config", 6, 6, "MODEM_REQUEST_GET_MODEM_CONFIG: buffer_len:%d, payload_len:%d",
     false},
    {"rsu_get_api_version", 7, 7, "MODEM_REQUEST_GET_API_VERSION: buffer_len:%d, payload_len:%d",
     false},
    {"rsu_get_sim_slots", 8, 0, "", false},
}};

const Operation* OperationByType(int type) {
  for (const Operation& op : kOperations) {
    if (op.type == type) return &op;
  }
  return nullptr;
}

// A line taken apart by its format.
struct Parsed {
  Kind kind = Kind::kNotInExchange;
  std::vector<int64_t> numbers;
  std::string rest;  // %s
  char character = 0;
  const Operation* op = nullptr;
};

// Matches `text` against a format of the library's: literal text, %d (a decimal int, maybe
// negative), %c (one character) and %s (the rest, maybe empty; last).
bool Match(string_view text, string_view format, Parsed* out) {
  size_t t = 0;
  for (size_t f = 0; f < format.size(); ++f) {
    if (format[f] == '%' && f + 1 < format.size()) {
      const char conversion = format[++f];
      if (conversion == 's') {
        out->rest = std::string(text.substr(t));
        return true;
      }
      if (conversion == 'c') {
        if (t >= text.size()) return false;
        out->character = text[t++];
        continue;
      }
      // %d
      const size_t begin = t;
      if (t < text.size() && text[t] == '-') ++t;
      const size_t digits = t;
      while (t < text.size() && text[t] >= '0' && text[t] <= '9' && t - digits < 11) ++t;
      if (t == digits) return false;
      out->numbers.push_back(strtoll(std::string(text.substr(begin, t - begin)).c_str(), nullptr, 10));
      continue;
    }
    if (t >= text.size() || text[t] != format[f]) return false;
    ++t;
  }
  return t == text.size();
}

bool TagFits(const Record& record, string_view tag) {
  return !record.has_tag || record.tag == tag;
}

bool Classify(const Record& record, Parsed* out) {
  const string_view text = record.message;
  for (const LineFormat& format : kFormats) {
    Parsed parsed;
    if (TagFits(record, format.tag) && Match(text, format.format, &parsed)) {
      parsed.kind = format.kind;
      *out = std::move(parsed);
      return true;
    }
  }
  for (const Operation& op : kOperations) {
    Parsed parsed;
    parsed.op = &op;
    if (!op.dispatch.empty() && TagFits(record, kTagDispatch) && Match(text, op.dispatch, &parsed)) {
      parsed.kind = Kind::kDispatch;
      *out = std::move(parsed);
      return true;
    }
    if (!TagFits(record, kTagSimlock) || text.substr(0, op.name.size()) != op.name ||
        text.substr(op.name.size(), 2) != ": ") {
      continue;
    }
    const std::string entry = std::string(op.name) + (op.reset ? ": %d, %d" : ": %d, %d, %d");
    if (Match(text, entry, &parsed)) {
      parsed.kind = Kind::kEntry;
      *out = std::move(parsed);
      return true;
    }
    // The exit line, with or without the buffer's first four bytes after the result.
    parsed = Parsed();
    parsed.op = &op;
    if (Match(text, std::string(op.name) + ": ret=%d%s", &parsed) &&
        (parsed.rest.empty() || parsed.rest.rfind(", [", 0) == 0)) {
      parsed.kind = Kind::kExit;
      *out = std::move(parsed);
      return true;
    }
  }
  return false;
}

// How far an exchange has come, in the order its lines are written.
enum Phase {
  kPhaseNew = 0,
  kPhaseDispatched,
  kPhaseEntered,
  kPhaseSetUp,
  kPhaseLocking,
  kPhaseLocked,
  kPhaseConnecting,
  kPhaseSending,
  kPhaseReceiving,
  kPhaseClosing,
  kPhaseExecuted,
  kPhaseExited,
};

struct Step {
  int min_phase;
  int max_phase;
  int next_phase;
};

Step StepOf(Kind kind) {
  switch (kind) {
    case Kind::kDispatch:
    case Kind::kUnsupported:
      return {kPhaseNew, kPhaseNew, kPhaseDispatched};
    case Kind::kEntry:
      return {kPhaseDispatched, kPhaseDispatched, kPhaseEntered};
    case Kind::kGuardNull:
    case Kind::kGuardLength:
      return {kPhaseEntered, kPhaseEntered, kPhaseExecuted};
    case Kind::kSetUp:
      return {kPhaseEntered, kPhaseEntered, kPhaseSetUp};
    case Kind::kSetUpFailed:
      return {kPhaseSetUp, kPhaseSetUp, kPhaseExecuted};
    case Kind::kTryLock:
    case Kind::kLockUnsuccessful:
      return {kPhaseSetUp, kPhaseLocking, kPhaseLocking};
    case Kind::kLockFailed:
      return {kPhaseSetUp, kPhaseLocking, kPhaseClosing};
    case Kind::kLockSuccessful:
      return {kPhaseSetUp, kPhaseLocking, kPhaseLocked};
    case Kind::kConnect:
      return {kPhaseLocked, kPhaseSending, kPhaseConnecting};
    case Kind::kConnectReturn:
    case Kind::kConnectFail:
      return {kPhaseConnecting, kPhaseSending, kPhaseConnecting};
    case Kind::kConnectTargetFailed:
      return {kPhaseConnecting, kPhaseConnecting, kPhaseClosing};
    case Kind::kSendStart:
      return {kPhaseConnecting, kPhaseConnecting, kPhaseSending};
    case Kind::kSendRequestFailed:
      return {kPhaseSending, kPhaseClosing, kPhaseClosing};
    case Kind::kRecvNullBuffer:
    case Kind::kRecvLengthError:
    case Kind::kRecvLength:
    case Kind::kRecvAllocFailed:
    case Kind::kRecvData:
    case Kind::kRecvRet:
    case Kind::kCheckByte:
    case Kind::kHexString:
    case Kind::kHexTooSmall:
    case Kind::kHexNeed:
    case Kind::kToByte:
    case Kind::kParseResponse:
      return {kPhaseSending, kPhaseReceiving, kPhaseReceiving};
    case Kind::kDisconnect:
      return {kPhaseConnecting, kPhaseClosing, kPhaseClosing};
    case Kind::kDisconnectFd:
    case Kind::kDisconnectNotConnected:
    case Kind::kUnlock:
      return {kPhaseSending, kPhaseClosing, kPhaseClosing};
    case Kind::kExecuteRet:
      return {kPhaseClosing, kPhaseClosing, kPhaseExecuted};
    case Kind::kExit:
      return {kPhaseEntered, kPhaseExecuted, kPhaseExited};
    case Kind::kNotInExchange:
      return {-1, -1, -1};
    default:  // the lines of sendRequest
      return {kPhaseSending, kPhaseSending, kPhaseSending};
  }
}

// Lines an exchange can begin with: with debug lines the dispatcher's and the entry line;
// without them setUp, and the buffer guard's error line, which is then all a refused call wrote.
bool CanStart(Kind kind) {
  return kind == Kind::kDispatch || kind == Kind::kUnsupported || kind == Kind::kEntry ||
         kind == Kind::kSetUp || kind == Kind::kGuardNull || kind == Kind::kGuardLength;
}

Moment MomentOf(const Record& record) {
  Moment moment;
  moment.line = record.line;
  moment.text = record.time;
  moment.clock = record.clock;
  moment.us = record.time_us;
  moment.resolution_us = record.resolution_us;
  return moment;
}

// Times of different precision (a mixed file) are compared at the coarser one.
std::optional<double> Between(const Moment& from, const Moment& to) {
  if (from.clock == Clock::kNone || from.clock != to.clock) return std::nullopt;
  const int64_t resolution = std::max<int64_t>({from.resolution_us, to.resolution_us, 1});
  const int64_t begin = from.us / resolution * resolution;
  const int64_t end = to.us / resolution * resolution;
  if (end < begin) return std::nullopt;
  return static_cast<double>(end - begin) / 1000.0;
}

// The first line of each kind an exchange wrote, with the count of each.
struct Seen {
  Parsed parsed;
  Moment at;
  int count = 0;
};

// An exchange while its lines are gathered.
struct Building {
  Exchange exchange;
  int phase = kPhaseNew;
  bool has_entry = false;
  bool began_before = false;  // its first line is not one an exchange begins with
  std::string cut;            // why it ended without its last line
  std::map<Kind, Seen> seen;
  int last_unsuccessful = -1;
  std::string last_message;
  Kind last_kind = Kind::kNotInExchange;
  std::optional<Moment> first_try;
  std::optional<Moment> set_up;

  bool Has(Kind kind) const { return seen.count(kind) != 0; }
  const Parsed& Get(Kind kind) const { return seen.at(kind).parsed; }
  // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): an index and a value, never mixed up
  int64_t Number(Kind kind, size_t index, int64_t fallback = 0) const {
    const auto it = seen.find(kind);
    if (it == seen.end() || index >= it->second.parsed.numbers.size()) return fallback;
    return it->second.parsed.numbers[index];
  }
};

void SetOperation(Building* b, const Operation* op) {
  if (op == nullptr || !b->exchange.operation.empty()) return;
  b->exchange.operation = std::string(op->name);
  b->exchange.request_type = op->type;
}

void Apply(Building* b, const Record& record, const Parsed& p) {
  Exchange& e = b->exchange;
  const Moment at = MomentOf(record);
  if (e.line_count == 0) e.start = at;
  e.end = at;
  ++e.line_count;
  if (record.priority == 'D' || record.priority == 'V') e.debug_lines = true;
  Seen& seen = b->seen[p.kind];
  if (seen.count++ == 0) {
    seen.parsed = p;
    seen.at = at;
  }
  b->last_message = record.message;
  b->last_kind = p.kind;
  const Step step = StepOf(p.kind);
  b->phase = std::max(b->phase, step.next_phase);

  switch (p.kind) {
    case Kind::kDispatch:
      SetOperation(b, p.op);
      e.request_id = p.op->request_id;
      e.request_code = MODEM_REQUEST_CODE_DEFAULT;
      if (!p.numbers.empty()) e.buffer_len = static_cast<int>(p.numbers[0]);
      if (p.op->type == 2 && p.numbers.size() > 1) e.payload_len = static_cast<int>(p.numbers[1]);
      break;
    case Kind::kUnsupported:
      e.request_id = static_cast<int>(p.numbers[0]);
      break;
    case Kind::kEntry:
      b->has_entry = true;
      SetOperation(b, p.op);
      e.request_code = static_cast<int>(p.numbers[1]);
      if (p.numbers.size() > 2) {
        if (p.op->type == 2) {
          e.payload_len = static_cast<int>(p.numbers[2]);
        } else {
          e.buffer_len = static_cast<int>(p.numbers[2]);
        }
      }
      if (p.op->reset) e.buffer_len = 15;
      break;
    case Kind::kExit:
      SetOperation(b, p.op);
      break;
    case Kind::kSetUp:
      if (!b->set_up) b->set_up = at;
      break;
    case Kind::kTryLock:
      if (!b->first_try) b->first_try = at;
      break;
    case Kind::kLockUnsuccessful:
      b->last_unsuccessful = static_cast<int>(p.numbers[0]);
      break;
    case Kind::kLockFailed:
      e.lock_failed = true;
      e.lock_wait_end = at;
      break;
    case Kind::kLockSuccessful:
      e.locked = at;
      e.lock_wait_end = at;
      break;
    case Kind::kUnlock:
      e.unlocked = at;
      break;
    case Kind::kSendStart:
      if (e.operation.empty()) SetOperation(b, OperationByType(static_cast<int>(p.numbers[1])));
      if (e.request_type < 0) e.request_type = static_cast<int>(p.numbers[1]);
      break;
    case Kind::kSendLength:
      e.command_length = static_cast<int>(p.numbers[0]);
      break;
    case Kind::kSendInvalid:
      if (!e.request_code) e.request_code = static_cast<int>(p.numbers[0]);
      break;
    case Kind::kSendCommand: {
      if (p.rest == "***") {
        e.redacted = true;
        break;
      }
      // "SIMMELOCK_COMMON,0,6407...": the request code is the first header byte.
      const size_t comma = p.rest.find(',', p.rest.find(',') + 1);
      if (!e.request_code && comma != std::string::npos && comma + 3 <= p.rest.size()) {
        const std::string digits = p.rest.substr(comma + 1, 2);
        char* end = nullptr;
        const int64_t code = strtoll(digits.c_str(), &end, 16);
        if (end == digits.c_str() + 2) e.request_code = static_cast<int>(code);
      }
      break;
    }
    case Kind::kRecvLength:
      e.reply_length = static_cast<int>(p.numbers[0]);
      break;
    case Kind::kRecvData:
      if (p.rest == "***") e.redacted = true;
      break;
    default:
      break;
  }
}

// snprintf into a string; longer texts are cut (they only quote log lines, themselves cut).
template <typename... Args>
std::string Printf(const char* format, Args... args) {
  char buffer[512];
  const int length = snprintf(buffer, sizeof(buffer), format, args...);
  return length < 0 ? std::string() : std::string(buffer);
}

std::string Quote(const std::string& text) {
  constexpr size_t kMaxShown = 120;
  return "\"" + (text.size() > kMaxShown ? text.substr(0, kMaxShown) + "..." : text) + "\"";
}

// Where an exchange was when its lines stopped.
std::string WhereItStopped(const Building& b) {
  switch (b.phase) {
    case kPhaseNew:
    case kPhaseDispatched:
    case kPhaseEntered:
      return "before the exchange began";
    case kPhaseSetUp:
    case kPhaseLocking:
      return "while it waited for the exchange lock";
    case kPhaseLocked:
    case kPhaseConnecting:
      return "while it connected to rild-oem";
    case kPhaseSending:
      if (b.Has(Kind::kSendFree) && !b.Has(Kind::kSendCommandFailed)) {
        return "after the command was sent, waiting for the reply (a daemon that stays silent "
               "holds the exchange and the lock)";
      }
      return "while it sent the command";
    case kPhaseReceiving:
      if (b.Has(Kind::kRecvLength) && !b.Has(Kind::kRecvData) && !b.Has(Kind::kRecvRet)) {
        return Printf("after the daemon announced %d reply bytes, waiting for them",
                      static_cast<int>(b.Number(Kind::kRecvLength, 0)));
      }
      return "while it decoded the reply";
    case kPhaseClosing:
      return "while it closed the connection";
    default:
      return "before the operation returned";
  }
}

// The outcome of a complete exchange's lines: result, what a non-negative one counts, and for a
// failure the step and why.
void Diagnose(Building* b) {
  Exchange& e = b->exchange;
  int result = 0;
  if (b->Has(Kind::kExit)) {
    result = static_cast<int>(b->Number(Kind::kExit, 0));
  } else if (b->Has(Kind::kExecuteRet)) {
    result = static_cast<int>(b->Number(Kind::kExecuteRet, 0));
  } else if (b->Has(Kind::kUnsupported)) {
    result = MODEM_STATUS_UNSUPPORTED_COMMAND;
  } else if (b->Has(Kind::kGuardNull) || b->Has(Kind::kGuardLength)) {
    result = MODEM_STATUS_BUFFER_ERROR;
  }
  e.result = result;
  e.result_name = cli::ResultName(result);
  e.meaning = cli::ResultMeaning(result);

  auto fail = [&e](const char* step, std::string why) {
    e.failed_step = step;
    e.diagnosis = std::move(why);
  };

  if (result >= 0) {
    if (b->Has(Kind::kHexString) && !b->Has(Kind::kHexTooSmall)) {
      e.reply_kind = ReplyKind::kBytes;
      e.diagnosis = Printf("%d reply bytes decoded from hex%s", result,
                           e.operation == "rsu_reset_simlock_settings"
                               ? " into the reset's own scratch area, and dropped"
                               : "");
    } else if (b->Has(Kind::kParseResponse)) {
      const int body = static_cast<int>(b->Number(Kind::kRecvLength, 0, -1));
      const std::string text = b->Has(Kind::kRecvData) ? b->Get(Kind::kRecvData).rest : "***";
      const char first = b->Has(Kind::kCheckByte) ? b->Get(Kind::kCheckByte).character : '\0';
      const bool shown = text != "***";
      if (result == 0 && (body == 0 || (shown && text.empty()) || !b->Has(Kind::kCheckByte))) {
        e.reply_kind = ReplyKind::kEmpty;
        e.diagnosis = "an empty reply";
      } else if (result == 0) {
        e.reply_kind = ReplyKind::kNull;
        e.diagnosis = "the reply \"(null)\", which counts as empty";
      } else if (result == MODEM_STATUS_MODEM_ERROR_3001 &&
                 ((shown && text.rfind("ERROR", 0) == 0) || (!shown && first == 'R' && body >= 10))) {
        e.reply_kind = ReplyKind::kError3001;
      } else {
        e.reply_kind = ReplyKind::kText;
        e.diagnosis = Printf("a text reply of %d characters, not hex: the result counts the "
                             "characters and nothing was written to the buffer",
                             result);
      }
    }
    if (e.reply_kind == ReplyKind::kError3001) {
      e.result_name = "MODEM_STATUS_MODEM_ERROR_3001";
      e.meaning = "the modem replied ERROR:3001";
      fail("parse_response",
           "the modem replied ERROR:3001, which the library returns as 1 (not one decoded byte)");
    } else if (result > 0) {
      e.meaning = e.reply_kind == ReplyKind::kText
                      ? "the exchange completed, a text reply of " + std::to_string(result) +
                            " characters"
                      : "the exchange completed, " + std::to_string(result) + " reply bytes";
    }
    return;
  }

  // A failure: the first step on the exchange's way that says so.
  if (b->Has(Kind::kUnsupported)) {
    fail("ModemAPI_Send_request",
         Printf("request ID %d is not supported (the dispatcher knows 1 to 7); no operation ran",
                static_cast<int>(b->Number(Kind::kUnsupported, 0))));
  } else if (b->Has(Kind::kGuardNull)) {
    fail("rsu_op_buff", "the caller passed no buffer (NULL); no exchange was started");
  } else if (b->Has(Kind::kGuardLength)) {
    fail("rsu_op_buff",
         Printf("the caller's lengths cannot be right (buffer_len=%d, payload_len=%d); no "
                "exchange was started",
                static_cast<int>(b->Number(Kind::kGuardLength, 0)),
                static_cast<int>(b->Number(Kind::kGuardLength, 1))));
  } else if (b->Has(Kind::kSetUpFailed)) {
    fail("setUp", "the adaptor could not be created (out of memory); no lock was tried");
  } else if (e.lock_failed) {
    fail("s_mutex_operation", "");  // completed with the holder, once all exchanges are known
  } else if (b->Has(Kind::kConnectFail) || b->Has(Kind::kConnectTargetFailed) ||
             b->Has(Kind::kSendNotConnected)) {
    const int code = static_cast<int>(b->Number(Kind::kConnectFail, 0, -1));
    fail(b->Has(Kind::kConnectTargetFailed) ? "connectTarget" : "sendRequest",
         Printf("could not connect to rild-oem (socket_local_client returned %d): no daemon "
                "listens on rild-oem, or this process may not connect to it",
                code));
  } else if (b->Has(Kind::kSendInvalid)) {
    fail("sendRequest", Printf("request code %d or request type %d is above 255: refused "
                               "before anything was sent",
                               static_cast<int>(b->Number(Kind::kSendInvalid, 0)),
                               static_cast<int>(b->Number(Kind::kSendInvalid, 1))));
  } else if (b->Has(Kind::kSendSlot)) {
    fail("sendRequest", "the slot does not fit the command prefix (0 to 9): refused before "
                        "anything was sent");
  } else if (b->Has(Kind::kSendTooLong)) {
    fail("sendRequest", Printf("the command would be %d bytes, at most 768 are sent (372 payload "
                               "bytes): refused before anything was sent",
                               static_cast<int>(b->Number(Kind::kSendTooLong, 0))));
  } else if (b->Has(Kind::kSendMalloc)) {
    fail("sendRequest",
         Printf("no memory for the %d-byte command (allocation failed); the connection was "
                "closed",
                e.command_length.value_or(-1)));
  } else if (b->Has(Kind::kSendArgCountFailed) || b->Has(Kind::kSendLengthFailed) ||
             b->Has(Kind::kSendCommandFailed)) {
    const char* what = b->Has(Kind::kSendArgCountFailed) ? "the arg count"
                       : b->Has(Kind::kSendLengthFailed) ? "the command length"
                                                          : "the command";
    fail("sendRequest", Printf("sending %s to rild-oem failed: the daemon had closed the "
                               "connection, or the send broke off; the connection was closed",
                               what));
  } else if (b->Has(Kind::kSendSprintCommand) || b->Has(Kind::kSendSprintSlb)) {
    fail("sendRequest", "the command could not be formatted; the connection was closed");
  } else if (b->Has(Kind::kSendRequestFailed)) {
    fail("sendRequest", "the request frame was not sent");
  } else if (b->Has(Kind::kRecvNullBuffer)) {
    fail("recv_data", "no output buffer (NULL): the command was sent, the reply was not read");
  } else if (b->Has(Kind::kRecvAllocFailed)) {
    const int body = static_cast<int>(b->Number(Kind::kRecvLength, 0, 0));
    fail("recv_data",
         body < 0 ? Printf("the daemon announced a negative reply length (%d); nothing more was "
                           "read",
                           body)
                  : Printf("no memory for the %d-byte reply body (allocation failed)", body));
  } else if (b->Has(Kind::kRecvLengthError)) {
    const int got = static_cast<int>(b->Number(Kind::kRecvLengthError, 0));
    const int error = static_cast<int>(b->Number(Kind::kRecvLengthError, 1));
    const std::string errno_text = error != 0 ? Printf(", errno %d", error) : std::string();
    if (!b->Has(Kind::kRecvLength)) {
      fail("recv_data",
           got == 0 ? "the daemon closed the connection without a reply" + errno_text
                    : Printf("the daemon's reply broke off in its 4-byte length (%d bytes "
                             "came%s)",
                             got, errno_text.c_str()));
    } else {
      fail("recv_data",
           Printf("the daemon announced %d reply bytes and closed the connection after %d%s: "
                  "an incomplete reply",
                  static_cast<int>(b->Number(Kind::kRecvLength, 0)), std::max(got, 0),
                  errno_text.c_str()));
    }
  } else if (b->Has(Kind::kHexTooSmall)) {
    const int needed = static_cast<int>(b->Number(Kind::kHexString, 0) / 2);
    e.needed_length = needed;
    fail("hexStringToByteArray",
         Printf("the buffer is too small: the reply needs %d bytes, the buffer holds %d", needed,
                static_cast<int>(b->Number(Kind::kHexString, 1))));
  } else if (b->Has(Kind::kParseResponse) && result == MODEM_STATUS_MODEM_ERROR_3000) {
    fail("parse_response", "the modem replied ERROR:3000");
  } else if (b->Has(Kind::kParseResponse) && result == MODEM_STATUS_MODEM_ERROR) {
    const std::string text = b->Has(Kind::kRecvData) ? b->Get(Kind::kRecvData).rest : "***";
    fail("parse_response", text != "***"
                               ? "the modem replied " + Quote(text) + ", an error code the "
                                 "library has no name for"
                               : "the modem replied ERROR with a code the library has no name "
                                 "for (3000 and 3001 have their own)");
  } else if (e.operation == "rsu_reset_simlock_settings" && !b->Has(Kind::kSetUp) &&
             result == MODEM_STATUS_FAILED) {
    fail("rsu_reset_simlock_settings",
         "the reset's 15-byte scratch area could not be allocated (out of memory); no exchange "
         "was started");
  } else {
    fail("unknown", Printf("the result is %d, but the lines do not show which step failed",
                           result));
  }
}

struct Key {
  int pid;
  int tid;
  bool operator<(const Key& other) const {
    return pid != other.pid ? pid < other.pid : tid < other.tid;
  }
};

class Assembler {
 public:
  explicit Assembler(Analysis* analysis) : analysis_(analysis) {}

  void Line(const Record& record) {
    Parsed parsed;
    if (!Classify(record, &parsed)) {
      // Without a tag, a line that is none of the library's is another program's.
      ++(record.has_tag ? analysis_->outside_lines : analysis_->other_tags);
      return;
    }
    if (parsed.kind == Kind::kNotInExchange) {
      ++analysis_->outside_lines;
      return;
    }
    const Key key{record.pid, record.tid};
    std::vector<size_t>& open = open_[key];
    const Step step = StepOf(parsed.kind);
    // The oldest open exchange of this process and thread that the line can follow.
    size_t target = kNone;
    if (parsed.kind != Kind::kDispatch && parsed.kind != Kind::kUnsupported) {
      for (size_t index : open) {
        const Building& b = building_[index];
        if (b.phase < step.min_phase || b.phase > step.max_phase) continue;
        if (parsed.kind == Kind::kEntry && b.exchange.operation != parsed.op->name) continue;
        if (parsed.kind == Kind::kSetUp && !b.has_entry) continue;
        if (parsed.kind == Kind::kExit && !b.exchange.operation.empty() &&
            b.exchange.operation != parsed.op->name) {
          continue;
        }
        target = index;
        break;
      }
    }
    if (target == kNone && parsed.kind == Kind::kExit) {
      // An exchange taken as ended at "executeRequest: ret:", without its entry line, gets the
      // exit line that follows after all (a capture that begins inside the exchange).
      const auto last = last_closed_.find(key);
      if (last != last_closed_.end()) {
        const Building& b = building_[last->second];
        if (b.phase == kPhaseExecuted && !b.has_entry &&
            (b.exchange.operation.empty() || b.exchange.operation == parsed.op->name)) {
          target = last->second;
        }
      }
    }
    if (target == kNone && CanStart(parsed.kind)) {
      // One thread runs one call at a time: an exchange still open in it lost its last lines.
      if (record.tid >= 0) {
        for (size_t index : open) {
          Cut(index, Printf("its thread began a new call at line %zu before this exchange's last "
                            "line: the process restarted, or lines were lost",
                            record.line));
        }
        open.clear();
      }
      target = Start(key, record);
      open.push_back(target);
    }
    if (target == kNone && !open.empty()) {
      // A line out of the usual order: it still belongs to this thread's call.
      target = record.tid >= 0 ? open.front() : open.back();
    }
    if (target == kNone) {
      if (!record.has_tag) {  // without a tag, a line like "connect..." may be anyone's
        ++analysis_->other_tags;
        return;
      }
      target = Start(key, record);
      building_[target].began_before = true;
      open.push_back(target);
    }
    Apply(&building_[target], record, parsed);
    ++analysis_->library_lines;

    Building& b = building_[target];
    const bool guard = parsed.kind == Kind::kGuardNull || parsed.kind == Kind::kGuardLength;
    // Without the operation's entry line, and without debug lines (its exit line is one), the
    // exchange's own last line ends it.
    const bool ended =
        parsed.kind == Kind::kExit || parsed.kind == Kind::kUnsupported ||
        ((parsed.kind == Kind::kExecuteRet || guard) && !b.has_entry && !b.exchange.debug_lines);
    if (ended) Close(key, target);
  }

  // A process died or started anew: its open exchanges end here without their last lines.
  void ProcessEvent(const Record& record, int pid, bool died) {
    for (auto& [key, open] : open_) {
      if (key.pid != pid) continue;
      for (size_t index : open) {
        Cut(index, Printf("the process %s at line %zu (%s) before this exchange's last line",
                          died ? "died" : "was started anew", record.line,
                          Quote(record.message).c_str()));
      }
      open.clear();
    }
  }

  void Finish() {
    for (auto& [key, open] : open_) {
      for (size_t index : open) {
        Building& b = building_[index];
        if (b.cut.empty()) b.cut = "the capture ends before this exchange's last line";
      }
      open.clear();
    }
    for (Building& b : building_) {
      Exchange& e = b.exchange;
      // Retries as the "lock unsuccessful" lines count them; without debug lines only a wait
      // that gave up, or one too short for the first 50 ms retry, tells its count.
      if (e.lock_failed) {
        e.lock_retries = 100;
      } else if (b.Has(Kind::kTryLock)) {
        e.lock_retries = b.last_unsuccessful + 1;
      }
      if (b.first_try) {
        e.lock_wait_start = b.first_try;
      } else if (b.set_up && e.lock_wait_end) {
        e.lock_wait_start = b.set_up;
      }
      if (!e.lock_retries && e.locked && e.lock_wait_start) {
        const std::optional<double> waited = Between(*e.lock_wait_start, *e.locked);
        if (waited && e.lock_wait_start->resolution_us <= 1000 && *waited < 50.0) {
          e.lock_retries = 0;
        }
      }
      const bool cut = b.began_before || !b.cut.empty();
      e.complete = !cut;
      if (cut) {
        std::string why = !b.cut.empty() ? b.cut : "";
        if (b.began_before) {
          why = "the capture begins after this exchange's first line" +
                (b.cut.empty() ? std::string() : "; and " + b.cut);
        }
        e.result.reset();
        e.result_name = "INCOMPLETE";
        e.meaning = "the capture does not hold the whole exchange";
        e.diagnosis = "incomplete: " + why + "; its last line, " + Quote(b.last_message) +
                      ", came " + WhereItStopped(b);
      } else {
        Diagnose(&b);
      }
      e.number = analysis_->exchanges.size() + 1;
      analysis_->exchanges.push_back(e);
    }
    FindLockHolders();
  }

  void AttachDenials(const std::vector<Record>& denials) {
    for (Exchange& e : analysis_->exchanges) {
      if (e.failed_step != "connectTarget" && e.failed_step != "sendRequest") continue;
      if (e.diagnosis.find("could not connect") == std::string::npos) continue;
      const Record* best = nullptr;
      size_t best_distance = 0;
      for (const Record& denial : denials) {
        const std::string& text = denial.message;
        if (text.find("rild-oem") == std::string::npos &&
            text.find("connectto") == std::string::npos) {
          continue;
        }
        const size_t distance =
            denial.line > e.end.line ? denial.line - e.end.line : e.end.line - denial.line;
        const bool same_pid = denial.pid == e.pid || PidField(text) == e.pid;
        // A denial of this process anywhere, or any process's within a few hundred lines.
        if (!same_pid && distance > kNearLines) continue;
        const size_t rank = same_pid ? distance : distance + kNearLines * 1000;
        if (best == nullptr || rank < best_distance) {
          best = &denial;
          best_distance = rank;
        }
      }
      if (best != nullptr) {
        e.denial = best->message;
        e.diagnosis = Printf("could not connect to rild-oem: SELinux denied it (line %zu: %s)",
                             best->line, Quote(best->message).c_str());
      }
    }
  }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  static constexpr size_t kNearLines = 200;

  static int PidField(const std::string& text) {
    const size_t at = text.find(" pid=");
    return at == std::string::npos ? -1
                                   : static_cast<int>(strtol(text.c_str() + at + 5, nullptr, 10));
  }

  size_t Start(const Key& key, const Record& record) {
    Building b;
    b.exchange.pid = key.pid;
    b.exchange.tid = key.tid;
    b.exchange.start = MomentOf(record);
    building_.push_back(std::move(b));
    return building_.size() - 1;
  }

  void Cut(size_t index, std::string why) {
    Building& b = building_[index];
    if (b.cut.empty()) b.cut = std::move(why);
  }

  void Close(const Key& key, size_t index) {
    std::vector<size_t>& open = open_[key];
    open.erase(std::remove(open.begin(), open.end(), index), open.end());
    last_closed_[key] = index;
  }

  // For each wait that gave up: the exchange of the same process that held the lock at the
  // moment, by the order of the lines (which needs no clock).
  void FindLockHolders() {
    std::vector<Exchange>& all = analysis_->exchanges;
    for (Exchange& waiter : all) {
      if (!waiter.lock_failed || !waiter.lock_wait_end) continue;
      const size_t at = waiter.lock_wait_end->line;
      for (const Exchange& holder : all) {
        if (&holder == &waiter || holder.pid != waiter.pid || !holder.locked) continue;
        const bool held = holder.locked->line < at &&
                          (!holder.unlocked || holder.unlocked->line > at) &&
                          (holder.unlocked || !holder.complete || holder.end.line > at);
        if (!held) continue;
        waiter.lock_holder = holder.number;
        break;
      }
      std::string why = Printf("the exchange lock was not obtained: the wait gave up after %d "
                               "retries",
                               waiter.lock_retries.value_or(100));
      if (const std::optional<double> ms = waiter.lock_wait_ms()) {
        why += Printf(" (%.1f s)", *ms / 1000.0);
      }
      if (waiter.lock_holder) {
        const Exchange& holder = all[*waiter.lock_holder - 1];
        why += Printf(" while exchange #%zu held it (%s", holder.number,
                      holder.operation.empty() ? "operation unknown" : holder.operation.c_str());
        if (holder.tid >= 0) why += Printf(", tid %d", holder.tid);
        why += holder.complete ? ")" : ", which did not finish in the capture)";
      } else {
        why += "; the exchange that held it is not in the capture";
      }
      waiter.diagnosis = why;
    }
  }

  Analysis* analysis_;
  std::vector<Building> building_;
  std::map<Key, std::vector<size_t>> open_;
  std::map<Key, size_t> last_closed_;
};

}  // namespace

bool Exchange::failed() const {
  return !complete || (result && *result < 0) || reply_kind == ReplyKind::kError3001;
}

// Durations need times to the millisecond at least: liblog's stderr lines give whole seconds.
std::optional<double> Exchange::duration_ms() const {
  if (start.resolution_us > 1000 || end.resolution_us > 1000) return std::nullopt;
  return Between(start, end);
}

std::optional<double> Exchange::lock_wait_ms() const {
  if (!lock_wait_start || !lock_wait_end || lock_wait_start->resolution_us > 1000 ||
      lock_wait_end->resolution_us > 1000) {
    return std::nullopt;
  }
  return Between(*lock_wait_start, *lock_wait_end);
}

Analysis Analyze(const Capture& capture) {
  Analysis analysis;
  analysis.other_tags = capture.other_tags;
  analysis.unparsed = capture.unparsed;
  analysis.not_logcat = capture.not_logcat;
  analysis.lines = capture.lines;
  analysis.bug_report = capture.bug_report;

  Assembler assembler(&analysis);
  // The library's lines and the processes' deaths, merged in the order of the input.
  size_t next_event = 0;
  auto events_before = [&](size_t line) {
    for (; next_event < capture.process_events.size() &&
           capture.process_events[next_event].line < line;
         ++next_event) {
      const Record& event = capture.process_events[next_event];
      bool died = false;
      const int pid = ProcessEventPid(event.message, &died);
      assembler.ProcessEvent(event, pid, died);
    }
  };
  for (const Record& record : capture.records) {
    events_before(record.line);
    assembler.Line(record);
  }
  events_before(static_cast<size_t>(-1));
  assembler.Finish();
  assembler.AttachDenials(capture.denials);
  return analysis;
}

}  // namespace rsu::log
