// System properties. An Android build takes property_get from libcutils; the host's libcutils has
// none, so the host build supplies it over libbase's in-process property store.
#pragma once

#if defined(__ANDROID__)
#include <cutils/properties.h>
#else
#define PROPERTY_VALUE_MAX 92

extern "C" {
// Copies the value of `key` (or `default_value` when it is unset or empty) into `value`, which
// holds PROPERTY_VALUE_MAX bytes, always terminated. Returns the length copied.
int property_get(const char* key, char* value, const char* default_value);
}
#endif
