// librsu_simlock_jni: the natives of com.rsu.simlock.SimLockModem over librsu_simlock.so.
//
// Each native runs one library call on a zeroed native buffer of the length the Java side chose,
// copies the reply into a new Java array, and wipes the buffer before it is released: a reply may
// be the shared key, and a JVM's own copy of a Java array (Get<Type>ArrayElements) would be freed
// without a wipe, so the library never sees Java memory. A negative result is thrown as
// SimLockException, with the needed length when the buffer was too small.
#include <jni.h>
#include <nativehelper/JNIHelp.h>
#include <nativehelper/ScopedLocalRef.h>
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <memory>
#include <new>

#include "common/secret.h"
#include "protocol/limits.h"
#include "protocol/operations.h"
#include "rsu_simlock/rsu_simlock.h"

namespace {

constexpr char kModemClass[] = "com/rsu/simlock/SimLockModem";
constexpr char kExceptionClass[] = "com/rsu/simlock/SimLockException";
constexpr char kOutOfMemoryClass[] = "java/lang/OutOfMemoryError";

// Set once in JNI_OnLoad and kept for the life of the process.
jclass gExceptionClass = nullptr;
jmethodID gExceptionInit = nullptr;  // SimLockException(int resultCode, int neededLength)

// A zeroed native buffer that is wiped before its memory goes back.
class WipedBuffer {
 public:
  explicit WipedBuffer(jint length)
      : size_(static_cast<size_t>(std::max<jint>(length, 0))),
        data_(new (std::nothrow) uint8_t[std::max<size_t>(size_, 1)]()) {}
  ~WipedBuffer() {
    if (data_ != nullptr) rsu::WipeSecret(data_.get(), size_);
  }
  WipedBuffer(const WipedBuffer&) = delete;
  WipedBuffer& operator=(const WipedBuffer&) = delete;

  bool ok() const { return data_ != nullptr; }
  uint8_t* data() const { return data_.get(); }
  int length() const { return static_cast<int>(size_); }

  // After MODEM_STATUS_BUFFER_ERROR: the needed length the library stores in the first 4 bytes
  // (least significant first) of a buffer too small for the reply, or -1 when the buffer cannot
  // hold one or holds no length beyond its own.
  jint NeededLength() const {
    if (size_ < rsu::protocol::kNeededCountBytes) return -1;
    const uint32_t needed = rsu::protocol::ReadNeededCount(data_.get());
    return needed > size_ && needed <= INT32_MAX ? static_cast<jint>(needed) : -1;
  }

 private:
  size_t size_;
  std::unique_ptr<uint8_t[]> data_;
};

void ThrowResult(JNIEnv* env, int result, jint neededLength) {
  ScopedLocalRef<jthrowable> exception(
      env, static_cast<jthrowable>(
               env->NewObject(gExceptionClass, gExceptionInit, result, neededLength)));
  // A failed NewObject leaves its own exception pending.
  if (exception.get() != nullptr) env->Throw(exception.get());
}

void ThrowOutOfMemory(JNIEnv* env) {
  jniThrowException(env, kOutOfMemoryClass, "no native buffer for the reply");
}

// The reply as a new Java array, or null with an exception pending. For a result of 0 or more the
// buffer's first `result` bytes: what the library decoded, or, for a text reply that it only
// measured, the zeroes it left (no more than the buffer holds).
jbyteArray Reply(JNIEnv* env, int result, const WipedBuffer& buffer) {
  if (result < 0) {
    ThrowResult(env, result,
                result == MODEM_STATUS_BUFFER_ERROR ? buffer.NeededLength() : jint{-1});
    return nullptr;
  }
  const jsize length = std::min(result, buffer.length());
  jbyteArray reply = env->NewByteArray(length);
  if (reply == nullptr) return nullptr;  // OutOfMemoryError pending
  env->SetByteArrayRegion(reply, 0, length, reinterpret_cast<const jbyte*>(buffer.data()));
  return reply;
}

// Copies the payload into the start of the buffer; false with an exception pending.
bool TakePayload(JNIEnv* env, jbyteArray payload, const WipedBuffer& buffer, int* payloadLength) {
  if (payload == nullptr) {
    jniThrowNullPointerException(env, "payload");
    return false;
  }
  const jsize length = env->GetArrayLength(payload);
  // SimLockModem sizes the buffer to the payload; a shorter buffer is the library's to refuse.
  const jsize copied = std::min(length, static_cast<jsize>(buffer.length()));
  env->GetByteArrayRegion(payload, 0, copied, reinterpret_cast<jbyte*>(buffer.data()));
  *payloadLength = length;
  return true;
}

jbyteArray NativeRead(JNIEnv* env, jclass /*clazz*/, jint type, jint requestCode,
                      jint bufferLength) {
  WipedBuffer buffer(bufferLength);
  if (!buffer.ok()) {
    ThrowOutOfMemory(env);
    return nullptr;
  }
  int (*operation)(int, unsigned char*, int) = nullptr;
  switch (type) {
    case rsu::protocol::kTypeGetSharedKey:
      operation = rsu_get_shared_key;
      break;
    case rsu::protocol::kTypeGetSimlockVersion:
      operation = rsu_get_simlock_version;
      break;
    case rsu::protocol::kTypeGetModemStatus:
      operation = rsu_get_modem_status;
      break;
    case rsu::protocol::kTypeGetModemConfig:
      operation = rsu_get_modem_config;
      break;
    case rsu::protocol::kTypeGetApiVersion:
      operation = rsu_get_api_version;
      break;
    case rsu::protocol::kTypeGetSimSlots:
      operation = rsu_get_sim_slots;
      break;
    default:
      jniThrowExceptionFmt(env, "java/lang/IllegalArgumentException", "not a read type: %d", type);
      return nullptr;
  }
  return Reply(env, operation(requestCode, buffer.data(), buffer.length()), buffer);
}

// The update and the dispatcher: the payload first in the buffer, then the call on it.
template <typename Call>
jbyteArray WithPayload(JNIEnv* env, jbyteArray payload, jint bufferLength, Call call) {
  WipedBuffer buffer(bufferLength);
  if (!buffer.ok()) {
    ThrowOutOfMemory(env);
    return nullptr;
  }
  int payloadLength = 0;
  if (!TakePayload(env, payload, buffer, &payloadLength)) return nullptr;
  return Reply(env, call(buffer.data(), buffer.length(), payloadLength), buffer);
}

jbyteArray NativeUpdate(JNIEnv* env, jclass /*clazz*/, jint requestCode, jbyteArray payload,
                        jint bufferLength) {
  return WithPayload(env, payload, bufferLength,
                     [requestCode](uint8_t* buff, int len, int payloadLen) {
                       return rsu_update_simlock_settings(requestCode, buff, payloadLen, len);
                     });
}

jint NativeReset(JNIEnv* env, jclass /*clazz*/, jint requestCode) {
  const int result = rsu_reset_simlock_settings(requestCode);
  if (result < 0) ThrowResult(env, result, -1);  // the library's scratch area is not ours to read
  return result;
}

jbyteArray NativeSend(JNIEnv* env, jclass /*clazz*/, jint requestId, jbyteArray payload,
                      jint bufferLength) {
  return WithPayload(env, payload, bufferLength,
                     [requestId](uint8_t* buff, int len, int payloadLen) {
                       return ModemAPI_Send_request(requestId, buff, len, payloadLen);
                     });
}

const JNINativeMethod kMethods[] = {
    {"nativeRead", "(III)[B", reinterpret_cast<void*>(NativeRead)},
    {"nativeUpdate", "(I[BI)[B", reinterpret_cast<void*>(NativeUpdate)},
    {"nativeReset", "(I)I", reinterpret_cast<void*>(NativeReset)},
    {"nativeSend", "(I[BI)[B", reinterpret_cast<void*>(NativeSend)},
};

}  // namespace

// The library's one export (see librsu_simlock_jni.map.txt): the natives are registered here.
extern "C" JNIEXPORT jint JNI_OnLoad(JavaVM* vm, void* /*reserved*/) {
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) return JNI_ERR;
  ScopedLocalRef<jclass> exception(env, env->FindClass(kExceptionClass));
  if (exception.get() == nullptr) return JNI_ERR;
  gExceptionClass = static_cast<jclass>(env->NewGlobalRef(exception.get()));
  if (gExceptionClass == nullptr) return JNI_ERR;
  gExceptionInit = env->GetMethodID(gExceptionClass, "<init>", "(II)V");
  if (gExceptionInit == nullptr) return JNI_ERR;
  // Aborts, as the platform's registrations do, when a method is missing.
  jniRegisterNativeMethods(env, kModemClass, kMethods, NELEM(kMethods));
  return JNI_VERSION_1_6;
}
