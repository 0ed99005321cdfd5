// The build and the library: ro.debuggable, the page size against the library's LOAD alignment,
// and the read-only operations where this shell may connect.
#include <android-base/file.h>
#include <android-base/stringprintf.h>
#include <elf.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

#include "protocol/causes.h"
#include "run.h"

namespace rsu::doctor {

using android::base::StringPrintf;
using rsu::protocol::ConnectFailure;

void Doctor::CheckDebuggable() {
  Check check = Make("debuggable", "ro.debuggable");
  const std::string value = env_.property ? env_.property("ro.debuggable") : "";
  check.data["value"] = value;
  check.state = State::kOk;
  if (value.empty()) {
    check.detail = "unset: counts as 0, a user build: the library shows *** for modem traffic";
  } else if (atoi(value.c_str()) == 1) {  // NOLINT(cert-err34-c): the library's own reading
    check.detail = value + ": a debuggable build: the library logs the command and reply text "
                           "(never the shared key)";
  } else {
    check.detail = value + ": not debuggable: the library shows *** for modem traffic";
  }
  Add(std::move(check));
}

void Doctor::CheckPageSize() {
  Check check = Make("page_size", "Page size and the library's alignment");
  const long page = env_.page_size > 0 ? env_.page_size : sysconf(_SC_PAGESIZE);
  check.data["page_size"] = static_cast<Json::Int64>(page);
  std::string path = env_.library_path;
  if (path.empty() && env_.library != nullptr) {
    path = ObjectPathOf(reinterpret_cast<const void*>(env_.library->api_version));
  }
  if (path.empty()) {
    std::string self;
    if (android::base::Readlink("/proc/self/exe", &self)) {
      path = android::base::Dirname(self) + "/librsu_simlock.so";
    }
  }
  check.data["library"] = path;
  std::string error;
  const std::optional<LoadAlignment> align =
      path.empty() ? std::nullopt : ReadLoadAlignment(path, &error);
  if (!align) {
    check.detail = "not run: the library cannot be read: " +
                   (error.empty() ? std::string("not found") : error);
    Add(std::move(check));
    return;
  }
  check.data["load_align"] = static_cast<Json::UInt64>(align->min_align);
  const std::string facts = StringPrintf("pages of %ld bytes; %s's LOAD segments aligned to %llu",
                                         page, path.c_str(),
                                         static_cast<unsigned long long>(align->min_align));
  constexpr uint64_t k16K = 16384;
  if (page > 0 && (align->min_align < static_cast<uint64_t>(page) ||
                   align->min_align % static_cast<uint64_t>(page) != 0)) {
    Fail(&check, std::nullopt, facts + ": this system cannot load it",
         "link it with -Wl,-z,max-page-size=16384 (or GNU ld's arm64 default of 65536)");
  } else if (align->machine == EM_AARCH64 && align->min_align < k16K) {
    check.state = State::kWarning;
    check.detail = facts + ": loads here, but a device with 16 KB pages refuses it";
    check.mend = "link it with -Wl,-z,max-page-size=16384";
  } else {
    check.state = State::kOk;
    check.detail = facts;
  }
  Add(std::move(check));
}

void Doctor::CheckOperations() {
  struct Row {
    const char* name;
    const char* title;
    int (*call)(int, unsigned char*, int);
  };
  const Library* lib = env_.library;
  const Row rows[] = {
      {"api_version", "API version", lib != nullptr ? lib->api_version : nullptr},
      {"modem_status", "Modem status", lib != nullptr ? lib->modem_status : nullptr},
      {"sim_slots", "SIM slots", lib != nullptr ? lib->sim_slots : nullptr},
  };
  for (const Row& row : rows) {
    Check check = Make(row.name, row.title);
    if (!shell_.connected) {
      check.detail = "not run: this shell may not connect (shell_connect)";
    } else if (row.call == nullptr) {
      check.detail = "not run: no library";
    } else {
      RunOperation(row.call, &check);
    }
    Add(std::move(check));
  }
}

void Doctor::RunOperation(int (*call)(int, unsigned char*, int), Check* check) {
  unsigned char buffer[256] = {};
  const int result = call(100, buffer, sizeof(buffer));
  check->data["result"] = result;
  rsu_cause cause{};
  const bool have_cause = env_.library->last_cause != nullptr &&
                          env_.library->last_cause(&cause, sizeof(cause)) == 0;
  std::string why;
  if (have_cause) {
    const char* name = env_.library->cause_name != nullptr ? env_.library->cause_name(cause.kind)
                                                           : nullptr;
    const char* text = env_.library->cause_description != nullptr
                           ? env_.library->cause_description(cause.kind)
                           : nullptr;
    check->data["cause"] = name != nullptr ? name : std::to_string(cause.kind);
    check->data["sys_errno"] = cause.sys_errno != 0 ? Json::Value(ErrnoName(cause.sys_errno))
                                                    : Json::Value();
    why = std::string(name != nullptr ? name : "cause " + std::to_string(cause.kind)) +
          (text != nullptr ? std::string(": ") + text : "") +
          (cause.sys_errno != 0 ? " (" + ErrnoName(cause.sys_errno) + ")" : "");
  }
  // The daemon answered and the modem reported an error: the way to it works.
  const bool modem_answered = have_cause && rsu::protocol::IsModemError(cause.kind);
  if (result >= 0) {
    std::string hex;
    for (int i = 0; i < std::min(result, static_cast<int>(sizeof(buffer))); ++i) {
      hex += StringPrintf("%02X", buffer[i]);
    }
    check->data["reply"] = hex;
    // ERROR:3001, which the library returns as 1, as it would one reply byte.
    check->state = modem_answered ? State::kWarning : State::kOk;
    check->detail = StringPrintf("result %d", result) + (hex.empty() ? "" : ", reply " + hex) +
                    (why.empty() ? "" : " (" + why + ")");
    return;
  }
  const std::string detail = StringPrintf("result %d", result) + (why.empty() ? "" : ": " + why);
  if (modem_answered) {
    // The daemon answered: the way to it works, the modem has something to say.
    check->state = State::kWarning;
    check->detail = detail + "; the daemon answered, the modem reported an error";
    return;
  }
  std::optional<ConnectFailure> kind;
  if (have_cause && rsu::protocol::OutcomeOf(cause.kind) == rsu::protocol::Outcome::kConnect) {
    kind = rsu::protocol::ConnectFailureOfErrno(cause.sys_errno);
  }
  Fail(check, kind, detail,
       have_cause && cause.kind == RSU_CAUSE_NO_REPLY
           ? "the daemon accepted the connection and closed it without a reply: see its log"
           : "see 'rsu log' on a capture of this run for the step that failed");
}

}  // namespace rsu::doctor
