// A stand-in for the device's libselinux, linked with a version script made from the platform's
// own exported.map.txt: of what it defines, it exports only what the device's library exports.
// It defines security_compute_av_flags and string_to_av_perm too (a desktop libselinux exports
// them), which the script then keeps local, as the device does: a doctor that needs them fails
// against it. Its answers come from the environment, so that a test sets them:
//   RSU_STANDIN_ALLOW    accesses allowed, "scon tcon class perm" separated by '|'
//   RSU_STANDIN_ENFORCE  what security_getenforce returns ("1" unless set)
//   RSU_STANDIN_LABEL    the label selabel_lookup gives every file
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

std::string Env(const char* name, const char* fallback) {
  const char* value = getenv(name);
  return value != nullptr ? value : fallback;
}

int handle_token = 0;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int selinux_check_access(const char* scon,
                                                                const char* tcon,
                                                                const char* tclass,
                                                                const char* perm, void*) {
  const std::string access = std::string(scon) + " " + tcon + " " + tclass + " " + perm;
  const std::string allowed = "|" + Env("RSU_STANDIN_ALLOW", "") + "|";
  // Permissive: every access allowed, as the real one answers through the AVC.
  if (Env("RSU_STANDIN_ENFORCE", "1") != "1") return 0;
  if (allowed.find("|" + access + "|") != std::string::npos) return 0;
  errno = EACCES;
  return -1;
}

__attribute__((visibility("default"))) int security_getenforce() {
  return atoi(Env("RSU_STANDIN_ENFORCE", "1").c_str());  // NOLINT(cert-err34-c): a test's value
}

__attribute__((visibility("default"))) void* selabel_open(unsigned int, const void*, unsigned int) {
  return &handle_token;
}

__attribute__((visibility("default"))) int selabel_lookup(void*, char** context, const char*,
                                                          int) {
  const std::string label = Env("RSU_STANDIN_LABEL", "");
  if (label.empty()) {
    errno = ENOENT;
    return -1;
  }
  *context = strdup(label.c_str());
  return *context != nullptr ? 0 : -1;
}

__attribute__((visibility("default"))) void selabel_close(void*) {}

__attribute__((visibility("default"))) void freecon(char* context) { free(context); }

// What a desktop libselinux has and the device's does not export.
__attribute__((visibility("default"))) int security_compute_av_flags(const char*, const char*,
                                                                     unsigned short, unsigned int,
                                                                     void*) {
  return 0;
}

__attribute__((visibility("default"))) unsigned int string_to_av_perm(unsigned short,
                                                                      const char*) {
  return 1;
}

__attribute__((visibility("default"))) unsigned short string_to_security_class(const char*) {
  return 1;
}

}  // extern "C"
