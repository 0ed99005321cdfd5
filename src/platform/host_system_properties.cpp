// The host's stand-in for bionic's __system_property_get, for the NDK flavour's host build: over
// libbase's in-process property store, as host_properties.cpp stands in for libcutils'
// property_get. Bionic's contract: the value (PROP_VALUE_MAX bytes at most, with its zero) and its
// length, or "" and 0 for a property that is unset or empty.
#include <android-base/properties.h>
#include <string.h>

#include <string>

// bionic's own name, reserved to the implementation, which this stands in for.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" int __system_property_get(const char* name, char* value) {
  constexpr size_t kValueMax = 92;  // PROP_VALUE_MAX
  const std::string text = android::base::GetProperty(name, "");
  const size_t length = text.size() < kValueMax - 1 ? text.size() : kValueMax - 1;
  memcpy(value, text.data(), length);
  value[length] = '\0';
  return static_cast<int>(length);
}
