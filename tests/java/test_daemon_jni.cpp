// Natives of the Java tests' com.rsu.simlock.TestDaemon: the tests' fake rild-oem (FakeRild) and
// the release watch, in the JVM that runs the binding. The library is preloaded (LD_PRELOAD), so
// that its malloc, free and munmap (release_hooks.cpp) stand in front of the C library's for every
// caller in the process, librsu_simlock.so and the JNI library among them; the JVM then loads it
// once more by name for these natives, which gives the same copy.
#include <android/log.h>
#include <jni.h>
#include <nativehelper/JNIHelp.h>
#include <nativehelper/ScopedLocalRef.h>
#include <nativehelper/ScopedUtfChars.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "fake_rild.h"
#include "protocol/connect_failures.h"
#include "release_watch.h"
#include "rsu_simlock/rsu_simlock.h"
#include "rsu_simlock/rsu_simlock_cause.h"

namespace {

using rsu::test::FakeRild;
using rsu::test::PeerScript;

// Started and stopped by the tests' thread; the fake serves on a thread of its own.
std::unique_ptr<FakeRild> gDaemon;

std::string Text(JNIEnv* env, jstring text) {
  ScopedUtfChars chars(env, text);
  return chars.c_str() == nullptr ? std::string() : std::string(chars.c_str(), chars.size());
}

// The daemon, or null with IllegalStateException pending.
FakeRild* Daemon(JNIEnv* env) {
  if (gDaemon == nullptr) jniThrowException(env, "java/lang/IllegalStateException", "not started");
  return gDaemon.get();
}

jbyteArray Bytes(JNIEnv* env, const std::string& bytes) {
  jbyteArray array = env->NewByteArray(static_cast<jsize>(bytes.size()));
  if (array == nullptr) return nullptr;
  env->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()),
                          reinterpret_cast<const jbyte*>(bytes.data()));
  return array;
}

// A daemon still running is stopped first: its end removes the socket, which must not happen
// after the new one has bound it.
void Start(JNIEnv* /*env*/, jclass /*clazz*/) {
  gDaemon.reset();
  gDaemon = std::make_unique<FakeRild>();
}
void Stop(JNIEnv* /*env*/, jclass /*clazz*/) { gDaemon.reset(); }

void Push(JNIEnv* env, PeerScript script) {
  if (FakeRild* daemon = Daemon(env)) daemon->Push(std::move(script));
}

void PushReply(JNIEnv* env, jclass /*clazz*/, jstring body) {
  Push(env, PeerScript::Reply(Text(env, body)));
}
void PushHeldReply(JNIEnv* env, jclass /*clazz*/, jstring body) {
  Push(env, PeerScript::HeldReply(Text(env, body)));
}
void PushSilent(JNIEnv* env, jclass /*clazz*/) { Push(env, PeerScript::Silent()); }
// The daemon closing: it reads the request and closes without a reply byte.
void PushClose(JNIEnv* env, jclass /*clazz*/) { Push(env, PeerScript::RawThenClose("")); }

// The library's time limit of the calling thread, as an app's own code may set it.
jint ThreadTimeoutMs(JNIEnv* /*env*/, jclass /*clazz*/) { return rsu_get_thread_timeout_ms(); }
void SetThreadTimeoutMs(JNIEnv* /*env*/, jclass /*clazz*/, jint timeoutMs) {
  rsu_set_thread_timeout_ms(timeoutMs);
}

void SetDefaultReply(JNIEnv* env, jclass /*clazz*/, jstring body) {
  const std::string text = Text(env, body);
  if (FakeRild* daemon = Daemon(env)) daemon->SetDefault(PeerScript::Reply(text));
}

void Release(JNIEnv* env, jclass /*clazz*/) {
  if (FakeRild* daemon = Daemon(env)) daemon->Release();
}

jint Accepted(JNIEnv* env, jclass /*clazz*/) {
  FakeRild* daemon = Daemon(env);
  return daemon == nullptr ? 0 : static_cast<jint>(daemon->accepted());
}

void WaitForAccepted(JNIEnv* env, jclass /*clazz*/, jint count) {
  if (FakeRild* daemon = Daemon(env)) daemon->WaitForAccepted(static_cast<size_t>(count));
}

// The bytes each ended connection brought, in the order the connections ended.
jobjectArray WaitForConnections(JNIEnv* env, jclass /*clazz*/, jint count) {
  FakeRild* daemon = Daemon(env);
  if (daemon == nullptr) return nullptr;
  const std::vector<rsu::test::ConnectionRecord> records =
      daemon->WaitForConnections(static_cast<size_t>(count));
  ScopedLocalRef<jclass> byteArrayClass(env, env->FindClass("[B"));
  if (byteArrayClass.get() == nullptr) return nullptr;
  jobjectArray all =
      env->NewObjectArray(static_cast<jsize>(records.size()), byteArrayClass.get(), nullptr);
  if (all == nullptr) return nullptr;
  for (size_t i = 0; i < records.size(); ++i) {
    ScopedLocalRef<jbyteArray> received(env, Bytes(env, records[i].received));
    if (received.get() == nullptr) return nullptr;
    env->SetObjectArrayElement(all, static_cast<jsize>(i), received.get());
  }
  return all;
}

// The request frame the library sends for slot 0, `code`, `type` and `payload`.
jbyteArray RequestFrame(JNIEnv* env, jclass /*clazz*/, jint code, jint type, jbyteArray payload) {
  std::string bytes(static_cast<size_t>(env->GetArrayLength(payload)), '\0');
  env->GetByteArrayRegion(payload, 0, static_cast<jsize>(bytes.size()),
                          reinterpret_cast<jbyte*>(bytes.data()));
  return Bytes(env, rsu::test::RequestFrame(rsu::test::Command(0, code, type, bytes)));
}

void WatchReleases(JNIEnv* env, jclass /*clazz*/, jstring secret) {
  rsu::test::WatchReleases(Text(env, secret));
}
void StopWatching(JNIEnv* /*env*/, jclass /*clazz*/) { rsu::test::StopWatching(); }
jint BlocksReleased(JNIEnv* /*env*/, jclass /*clazz*/) { return rsu::test::BlocksReleased(); }
jint BlocksHoldingSecret(JNIEnv* /*env*/, jclass /*clazz*/) {
  return rsu::test::BlocksHoldingSecret();
}

// For the binding's benchmark: every connection from now on gets `body` at once, unrecorded.
void ServeFast(JNIEnv* env, jclass /*clazz*/, jstring body) {
  const std::string text = Text(env, body);
  if (FakeRild* daemon = Daemon(env)) daemon->ServeFast(rsu::test::ReplyFrame(text));
}

// For the benchmark: the library's lines are formatted and dropped, as bench/'s default sink does,
// so neither side pays for writing them to stderr.
void DropLogLine(const struct __android_logger_data* /*data*/, const char* /*message*/) {}
void DropLogLines(JNIEnv* /*env*/, jclass /*clazz*/) {
  __android_log_set_logger(DropLogLine);
  __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
}

// The same call in C, `count` times on the calling thread with a buffer of `bufferLength` bytes,
// as a C client makes it: the nanoseconds it took in all, or -1 when a call failed.
// With timeoutMs above 0 each call runs under that thread time limit, as the binding's calls do.
jlong CallApiVersionInC(JNIEnv* /*env*/, jclass /*clazz*/, jint count, jint bufferLength,
                        jint timeoutMs) {
  std::vector<unsigned char> buffer(static_cast<size_t>(bufferLength));
  const int previous = rsu_get_thread_timeout_ms();
  rsu_set_thread_timeout_ms(timeoutMs);
  const auto start = std::chrono::steady_clock::now();
  for (jint i = 0; i < count; ++i) {
    if (rsu_get_api_version(MODEM_REQUEST_CODE_DEFAULT, buffer.data(), bufferLength) < 0) {
      rsu_set_thread_timeout_ms(previous);
      return -1;
    }
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  rsu_set_thread_timeout_ms(previous);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
}

// The tools' name of an errno, or null: what Java's own table of names is held to.
jstring ErrnoSymbol(JNIEnv* env, jclass, jint error) {
  const char* symbol = rsu::protocol::ErrnoSymbol(error);
  return symbol != nullptr ? env->NewStringUTF(symbol) : nullptr;
}

// A JNI call made while an exception is pending, which -Xcheck:jni must report: the proof that
// the tests' check for its warnings can fail.
void CallWithExceptionPending(JNIEnv* env, jclass clazz) {
  jniThrowException(env, "java/lang/IllegalStateException", "pending on purpose");
  // NOLINTNEXTLINE(bugprone-unused-return-value): the call is the point, not its result
  (void)env->GetStaticMethodID(clazz, "callWithExceptionPending", "()V");
  env->ExceptionClear();
}

const JNINativeMethod kMethods[] = {
    {"start", "()V", reinterpret_cast<void*>(Start)},
    {"stop", "()V", reinterpret_cast<void*>(Stop)},
    {"pushReply", "(Ljava/lang/String;)V", reinterpret_cast<void*>(PushReply)},
    {"pushHeldReply", "(Ljava/lang/String;)V", reinterpret_cast<void*>(PushHeldReply)},
    {"pushSilent", "()V", reinterpret_cast<void*>(PushSilent)},
    {"pushClose", "()V", reinterpret_cast<void*>(PushClose)},
    {"threadTimeoutMs", "()I", reinterpret_cast<void*>(ThreadTimeoutMs)},
    {"setThreadTimeoutMs", "(I)V", reinterpret_cast<void*>(SetThreadTimeoutMs)},
    {"setDefaultReply", "(Ljava/lang/String;)V", reinterpret_cast<void*>(SetDefaultReply)},
    {"release", "()V", reinterpret_cast<void*>(Release)},
    {"accepted", "()I", reinterpret_cast<void*>(Accepted)},
    {"waitForAccepted", "(I)V", reinterpret_cast<void*>(WaitForAccepted)},
    {"waitForConnections", "(I)[[B", reinterpret_cast<void*>(WaitForConnections)},
    {"requestFrame", "(II[B)[B", reinterpret_cast<void*>(RequestFrame)},
    {"watchReleases", "(Ljava/lang/String;)V", reinterpret_cast<void*>(WatchReleases)},
    {"stopWatching", "()V", reinterpret_cast<void*>(StopWatching)},
    {"blocksReleased", "()I", reinterpret_cast<void*>(BlocksReleased)},
    {"blocksHoldingSecret", "()I", reinterpret_cast<void*>(BlocksHoldingSecret)},
    {"callWithExceptionPending", "()V", reinterpret_cast<void*>(CallWithExceptionPending)},
    {"serveFast", "(Ljava/lang/String;)V", reinterpret_cast<void*>(ServeFast)},
    {"dropLogLines", "()V", reinterpret_cast<void*>(DropLogLines)},
    {"callApiVersionInC", "(III)J", reinterpret_cast<void*>(CallApiVersionInC)},
    {"errnoSymbol", "(I)Ljava/lang/String;", reinterpret_cast<void*>(ErrnoSymbol)},
};

}  // namespace

extern "C" JNIEXPORT jint JNI_OnLoad(JavaVM* vm, void* /*reserved*/) {
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) return JNI_ERR;
  jniRegisterNativeMethods(env, "com/rsu/simlock/TestDaemon", kMethods, NELEM(kMethods));
  return JNI_VERSION_1_6;
}
