// librsu_simlock_jni: the natives of com.rsu.simlock.SimLockModem over librsu_simlock.so.
//
// The library's functions are called through the operation table (protocol/calls.h) that rsu and
// the benchmarks share. Each native sets this thread's time limit in the library for its one call
// (and restores the limit after), runs the call on a zeroed native buffer of the length the Java
// side chose, reads the library's cause of the call on the same thread, and then either copies
// reply data into a new Java array or throws SimLockException built from the cause. The buffer is
// wiped before it is released: a reply may be the shared key, and a JVM's own copy of a Java array
// (Get<Type>ArrayElements) would be freed without a wipe, so the library never sees Java memory.
//
// Only <jni.h> is used (no libnativehelper): a vendor app's JNI library gets no libnativehelper.so
// in its linker namespace. Every JNI call that can fail is checked, and none is made while an
// exception is pending.
#include <jni.h>
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <new>

#include "common/secret.h"
#include "jni/doctor_jni.h"
#include "protocol/calls.h"
#include "protocol/causes.h"
#include "protocol/operations.h"
#include "rsu_simlock/rsu_simlock.h"
#include "rsu_simlock/rsu_simlock_cause.h"

namespace {

constexpr char kModemClass[] = "com/rsu/simlock/SimLockModem";
constexpr char kExceptionClass[] = "com/rsu/simlock/SimLockException";
// SimLockException(requestType, kind, step, result, sent, errno, modemCode, lockRetries,
// neededLength), numbers as in rsu_simlock_cause.h.
constexpr char kExceptionInit[] = "(IIIIIIIII)V";

// Set once in JNI_OnLoad and kept for the life of the process.
jclass gExceptionClass = nullptr;
jmethodID gExceptionInit = nullptr;
jclass gOutOfMemoryClass = nullptr;
jclass gIllegalArgumentClass = nullptr;

// A local reference deleted at scope exit.
template <typename T>
class LocalRef {
 public:
  LocalRef(JNIEnv* env, T ref) : env_(env), ref_(ref) {}
  ~LocalRef() {
    if (ref_ != nullptr) env_->DeleteLocalRef(ref_);
  }
  LocalRef(const LocalRef&) = delete;
  LocalRef& operator=(const LocalRef&) = delete;
  T get() const { return ref_; }

 private:
  JNIEnv* env_;
  T ref_;
};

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

 private:
  size_t size_;
  std::unique_ptr<uint8_t[]> data_;
};

// The library's time limit for this thread during one call, and the earlier limit back after it
// (a thread of the app may have set its own).
class ThreadTimeout {
 public:
  explicit ThreadTimeout(jint timeoutMs) : previous_(rsu_get_thread_timeout_ms()) {
    rsu_set_thread_timeout_ms(std::max<jint>(timeoutMs, 0));
  }
  ~ThreadTimeout() { rsu_set_thread_timeout_ms(previous_); }
  ThreadTimeout(const ThreadTimeout&) = delete;
  ThreadTimeout& operator=(const ThreadTimeout&) = delete;

 private:
  int previous_;
};

// One library call's result and the cause the library recorded beside it on this thread.
struct Outcome {
  int result = 0;
  rsu_cause cause{};
};

template <typename Call>
Outcome Run(jint timeoutMs, Call call) {
  Outcome outcome;
  {
    ThreadTimeout limit(timeoutMs);
    outcome.result = call();
    if (rsu_last_cause(&outcome.cause, sizeof(outcome.cause)) != 0) {
      outcome.cause = rsu_cause{};
    }
  }
  if (outcome.cause.kind == RSU_CAUSE_NONE) {
    // No cause recorded: the result alone says what it can.
    outcome.cause.result = outcome.result;
    outcome.cause.modem_code = -1;
    outcome.cause.needed_len = -1;
  }
  return outcome;
}

// Reply data: the call succeeds. ERROR:3001 and a text reply return counts in C but carry no
// reply byte, so they are thrown like the failures (the cause kinds' outcome column decides).
bool IsData(const Outcome& outcome) {
  return rsu::protocol::IsReplyData(outcome.cause.kind, outcome.result);
}

void Throw(JNIEnv* env, jint requestType, const Outcome& outcome) {
  const rsu_cause& c = outcome.cause;
  LocalRef<jthrowable> exception(
      env, static_cast<jthrowable>(env->NewObject(
               gExceptionClass, gExceptionInit, requestType, c.kind, c.step, outcome.result, c.sent,
               c.sys_errno, c.modem_code, c.lock_retries, c.needed_len)));
  // A failed NewObject leaves its own exception pending.
  if (exception.get() != nullptr) env->Throw(exception.get());
}

void ThrowOutOfMemory(JNIEnv* env) {
  env->ThrowNew(gOutOfMemoryClass, "no native buffer for the reply");
}

// The reply as a new Java array, or null with an exception pending: the buffer's first `result`
// bytes, which the library decoded.
jbyteArray Reply(JNIEnv* env, jint requestType, const Outcome& outcome, const WipedBuffer& buffer) {
  if (!IsData(outcome)) {
    Throw(env, requestType, outcome);
    return nullptr;
  }
  const jsize length = std::min(outcome.result, buffer.length());
  jbyteArray reply = env->NewByteArray(length);
  if (reply == nullptr) return nullptr;  // OutOfMemoryError pending
  env->SetByteArrayRegion(reply, 0, length, reinterpret_cast<const jbyte*>(buffer.data()));
  return reply;
}

// Copies the payload into the start of the buffer; false with an exception pending.
bool TakePayload(JNIEnv* env, jbyteArray payload, const WipedBuffer& buffer, int* payloadLength) {
  if (payload == nullptr) {
    env->ThrowNew(gIllegalArgumentClass, "no payload");
    return false;
  }
  const jsize length = env->GetArrayLength(payload);
  // SimLockModem checks the payload against the buffer; a longer one is the library's to refuse.
  const jsize copied = std::min(length, static_cast<jsize>(buffer.length()));
  env->GetByteArrayRegion(payload, 0, copied, reinterpret_cast<jbyte*>(buffer.data()));
  if (env->ExceptionCheck()) return false;
  *payloadLength = length;
  return true;
}

// The call of a read type (the operations that decode their reply into the caller's buffer and
// send no payload), or nullptr.
rsu::protocol::OperationCall ReadOf(jint type) {
  const rsu::protocol::Operation* operation = rsu::protocol::FindByType(type);
  if (operation == nullptr || operation->payload ||
      operation->buffer != rsu::protocol::BufferUse::kReply) {
    return nullptr;
  }
  return rsu::protocol::CallOf(type);
}

// Java: byte[] SimLockModem.nativeRead(int type, int requestCode, int bufferLength,
//     int timeoutMillis)
jbyteArray NativeRead(JNIEnv* env, jclass /*clazz*/, jint type, jint requestCode, jint bufferLength,
                      jint timeoutMs) {
  const rsu::protocol::OperationCall operation = ReadOf(type);
  if (operation == nullptr) {
    env->ThrowNew(gIllegalArgumentClass, "not a read type");
    return nullptr;
  }
  WipedBuffer buffer(bufferLength);
  if (!buffer.ok()) {
    ThrowOutOfMemory(env);
    return nullptr;
  }
  const Outcome outcome =
      Run(timeoutMs, [&] { return operation(requestCode, buffer.data(), buffer.length(), 0); });
  return Reply(env, type, outcome, buffer);
}

// The update and the dispatcher: the payload first in the buffer, then the call on it.
template <typename Call>
jbyteArray WithPayload(JNIEnv* env, jint requestType, jbyteArray payload, jint bufferLength,
                       jint timeoutMs, Call call) {
  WipedBuffer buffer(bufferLength);
  if (!buffer.ok()) {
    ThrowOutOfMemory(env);
    return nullptr;
  }
  int payloadLength = 0;
  if (!TakePayload(env, payload, buffer, &payloadLength)) return nullptr;
  const Outcome outcome =
      Run(timeoutMs, [&] { return call(buffer.data(), buffer.length(), payloadLength); });
  // The dispatcher's cause names the operation it ran; 0 when it refused the ID.
  return Reply(env, requestType != 0 ? requestType : outcome.cause.request_type, outcome, buffer);
}

// Java: byte[] SimLockModem.nativeUpdate(int requestCode, byte[] payload, int bufferLength,
//     int timeoutMillis)
jbyteArray NativeUpdate(JNIEnv* env, jclass /*clazz*/, jint requestCode, jbyteArray payload,
                        jint bufferLength, jint timeoutMs) {
  return WithPayload(env, rsu::protocol::kTypeUpdateSimlockSettings, payload, bufferLength,
                     timeoutMs, [requestCode](uint8_t* buff, int len, int payloadLen) {
                       return rsu::protocol::CallOperation(
                           rsu::protocol::kTypeUpdateSimlockSettings, requestCode, buff, len,
                           payloadLen);
                     });
}

// Java: int SimLockModem.nativeReset(int requestCode, int timeoutMillis)
jint NativeReset(JNIEnv* env, jclass /*clazz*/, jint requestCode, jint timeoutMs) {
  const Outcome outcome = Run(timeoutMs, [requestCode] {
    return rsu::protocol::CallOperation(rsu::protocol::kTypeResetSimlockSettings, requestCode,
                                        nullptr, 0, 0);
  });
  // The library's scratch area is not ours to read: only the reply's length comes back.
  if (!IsData(outcome)) Throw(env, rsu::protocol::kTypeResetSimlockSettings, outcome);
  return outcome.result;
}

// Java: byte[] SimLockModem.nativeSend(int requestId, byte[] payload, int bufferLength,
//     int timeoutMillis)
jbyteArray NativeSend(JNIEnv* env, jclass /*clazz*/, jint requestId, jbyteArray payload,
                      jint bufferLength, jint timeoutMs) {
  return WithPayload(env, 0, payload, bufferLength, timeoutMs,
                     [requestId](uint8_t* buff, int len, int payloadLen) {
                       return rsu::protocol::CallDispatcher(requestId, buff, len, payloadLen);
                     });
}

const JNINativeMethod kMethods[] = {
    {"nativeRead", "(IIII)[B", reinterpret_cast<void*>(NativeRead)},
    {"nativeUpdate", "(I[BII)[B", reinterpret_cast<void*>(NativeUpdate)},
    {"nativeReset", "(II)I", reinterpret_cast<void*>(NativeReset)},
    {"nativeSend", "(I[BII)[B", reinterpret_cast<void*>(NativeSend)},
};

// A global reference to a class, or null with an exception pending.
jclass GlobalClass(JNIEnv* env, const char* name) {
  LocalRef<jclass> local(env, env->FindClass(name));
  if (local.get() == nullptr) return nullptr;
  return static_cast<jclass>(env->NewGlobalRef(local.get()));
}

}  // namespace

// The library's one export (see librsu_simlock_jni.map.txt): the natives are registered here.
// A failure leaves its exception pending, which System.loadLibrary throws.
extern "C" JNIEXPORT jint JNI_OnLoad(JavaVM* vm, void* /*reserved*/) {
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) return JNI_ERR;
  gExceptionClass = GlobalClass(env, kExceptionClass);
  if (gExceptionClass == nullptr) return JNI_ERR;
  gExceptionInit = env->GetMethodID(gExceptionClass, "<init>", kExceptionInit);
  if (gExceptionInit == nullptr) return JNI_ERR;
  gOutOfMemoryClass = GlobalClass(env, "java/lang/OutOfMemoryError");
  if (gOutOfMemoryClass == nullptr) return JNI_ERR;
  gIllegalArgumentClass = GlobalClass(env, "java/lang/IllegalArgumentException");
  if (gIllegalArgumentClass == nullptr) return JNI_ERR;
  LocalRef<jclass> modem(env, env->FindClass(kModemClass));
  if (modem.get() == nullptr) return JNI_ERR;
  if (env->RegisterNatives(modem.get(), kMethods, static_cast<jint>(std::size(kMethods))) !=
      JNI_OK) {
    return JNI_ERR;
  }
  if (!RegisterDoctorNatives(env)) return JNI_ERR;
  return JNI_VERSION_1_6;
}
