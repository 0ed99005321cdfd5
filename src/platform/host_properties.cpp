#include <android-base/properties.h>
#include <string.h>

#include <string>

#include "platform/properties.h"

extern "C" int property_get(const char* key, char* value, const char* default_value) {
  std::string text = android::base::GetProperty(key, "");
  if (text.empty() && default_value != nullptr) text = default_value;
  const size_t length = text.size() < PROPERTY_VALUE_MAX - 1 ? text.size() : PROPERTY_VALUE_MAX - 1;
  memcpy(value, text.data(), length);
  value[length] = '\0';
  return static_cast<int>(length);
}
