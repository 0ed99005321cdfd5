// The vendor flavour's platform: libcutils, which a vendor library finds in VNDK-SP.
#include <cutils/sockets.h>
#include <sys/socket.h>

#include "platform/platform.h"
#include "platform/properties.h"

namespace rsu::platform {

static_assert(kPropertyValueMax == PROPERTY_VALUE_MAX, "libcutils' property value size");

int ConnectReserved(int fd, const char* name) {
  return socket_local_client_connect(fd, name, ANDROID_SOCKET_NAMESPACE_RESERVED, SOCK_STREAM);
}

int GetProperty(const char* key, char* value, const char* default_value) {
  return property_get(key, value, default_value);
}

}  // namespace rsu::platform
