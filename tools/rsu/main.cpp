// rsu: one SIM lock request through librsu_simlock's exported functions, from a shell. The
// command table (cli.cpp) says what each command runs (run.cpp); this gives them the library.
#include <android/log.h>

#include <iostream>
#include <string>
#include <vector>

#include "doctor/doctor_command.h"
#include "protocol/calls.h"
#include "rsu_simlock/rsu_simlock.h"
#include "rsu_simlock/rsu_simlock_cause.h"
#include "run.h"

namespace {

// rsu doctor, with this library's read-only operations and their causes.
int RunDoctor(const std::vector<std::string>& args) {
  static const rsu::doctor::Library kLibrary = {
      rsu_get_api_version, rsu_get_modem_status, rsu_get_sim_slots,
      rsu_last_cause,      rsu_cause_name,       rsu_cause_description,
  };
#if !defined(__ANDROID__)
  // As for a request: on a host liblog writes to stderr, which the report would drown in.
  __android_log_set_minimum_priority(ANDROID_LOG_SILENT);
#endif
  return rsu::doctor::RunDoctor(args, rsu::doctor::SystemEnvironment(&kLibrary), std::cout,
                                std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
  static const rsu::cli::Library kLibrary = {
      rsu::protocol::CallOperation,
      rsu::protocol::CallDispatcher,
      rsu_set_thread_timeout_ms,
      rsu_last_cause,
      RunDoctor,
  };
  return rsu::cli::Run(std::vector<std::string>(argv + 1, argv + argc), kLibrary);
}
