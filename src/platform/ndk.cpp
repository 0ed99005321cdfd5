// The NDK flavour's platform: only what an app's own namespace has (libc), for a library that an
// app carries in its APK. The connect is socket_local_client_connect's for the reserved
// namespace, and the property read gives property_get's answer.
#include <errno.h>
#include <stddef.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "platform/platform.h"

#if defined(__ANDROID__)
#include <sys/system_properties.h>
#else
// The host's C library has no system properties: src/platform/host_system_properties.cpp stands
// in for bionic's, over libbase's in-process store, with bionic's contract.
#define PROP_VALUE_MAX 92
// bionic's own name, reserved to the implementation (the host's stand-in defines it).
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" int __system_property_get(const char* name, char* value);
#endif

namespace rsu::platform {

static_assert(kPropertyValueMax == PROP_VALUE_MAX, "bionic's property value size");

namespace {
// libcutils' ANDROID_RESERVED_SOCKET_PREFIX: where init creates the sockets of init.rc.
constexpr char kReservedPrefix[] = "/dev/socket/";
}  // namespace

int ConnectReserved(int fd, const char* name) {
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_LOCAL;
  const size_t prefix = sizeof(kReservedPrefix) - 1;
  const size_t length = strlen(name);
  // As libcutils: the path with its terminating zero must fit sun_path.
  if (prefix + length >= sizeof(addr.sun_path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  memcpy(addr.sun_path, kReservedPrefix, prefix);
  memcpy(addr.sun_path + prefix, name, length + 1);
  // The length libcutils passes: the path and its zero.
  const socklen_t size = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + prefix +
                                                length + 1);
  if (connect(fd, reinterpret_cast<const struct sockaddr*>(&addr), size) < 0) return -1;
  return fd;
}

int GetProperty(const char* key, char* value, const char* default_value) {
  // An unset property and an empty one both read as "" (length 0): the default takes their place.
  const int length = __system_property_get(key, value);
  if (length > 0) return length;
  size_t copied = 0;
  if (default_value != nullptr) {
    copied = strnlen(default_value, kPropertyValueMax - 1);
    memcpy(value, default_value, copied);
  }
  value[copied] = '\0';
  return static_cast<int>(copied);
}

}  // namespace rsu::platform
