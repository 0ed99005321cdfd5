// What the library takes from the platform beyond libc and liblog: a stream connect to a reserved
// socket (/dev/socket/NAME) and the text of a system property. Each flavour of the library supplies
// both in one file, chosen by the build (CMake's RSU_PLATFORM, Android.bp's two modules):
//   vendor.cpp  libcutils' socket_local_client_connect and property_get, for the vendor partition
//   ndk.cpp     the NDK's own calls (connect, __system_property_get), for a library an app
//               carries in its APK, whose namespace has no libcutils
// Both yield the same: the connect's descriptor or -1, and the property's text or the default.
#pragma once

#include <stddef.h>

namespace rsu::platform {

// PROPERTY_VALUE_MAX of libcutils and PROP_VALUE_MAX of bionic: a value's bytes with its zero.
constexpr size_t kPropertyValueMax = 92;

// Connects the stream socket `fd` (the caller's, made with the caller's flags) to the reserved
// socket /dev/socket/`name`, with one connect. Returns fd, or -1 with errno set (the socket stays
// the caller's to close), as socket_local_client_connect does.
int ConnectReserved(int fd, const char* name);

// Copies the value of `key` into `value` (kPropertyValueMax bytes, always terminated), or
// `default_value` when the property is unset or empty. Returns the length copied.
int GetProperty(const char* key, char* value, const char* default_value);

}  // namespace rsu::platform
