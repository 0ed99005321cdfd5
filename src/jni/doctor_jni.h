// The natives of com.rsu.simlock.SimLockDoctor: the checks an app can make of its own way to
// rild-oem. JNI_OnLoad registers them with this one call.
#pragma once

#include <jni.h>

// False with an exception pending when the class or a method is missing.
bool RegisterDoctorNatives(JNIEnv* env);
