// A JVM agent with one fault of the kind its option names (-agentpath:PROBE=address or =undefined),
// built with this build's sanitizer flags: the JVM that the Java tests run in, with the runtime and
// the options they use, must report it. Without that proof, Java tests that pass under a sanitizer
// could as well run without one.
#include <jni.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// volatile: the compiler can neither fold the fault away nor prove it.
volatile int gOffset = 0;

// A read of a freed block: no UBSan check sees it (an overflow would meet GCC's object-size one).
int UseAfterFree() {
  char* volatile block = static_cast<char*>(malloc(16));
  free(block);
  return block[gOffset];
}

int SignedOverflow() {
  int value = 0x7fffffff;
  value += 1 + gOffset;
  return value;
}

}  // namespace

extern "C" JNIEXPORT jint JNICALL Agent_OnLoad(JavaVM* /*vm*/, char* options, void* /*reserved*/) {
  const char* kind = options == nullptr ? "" : options;
  int result = 0;
  if (strcmp(kind, "address") == 0) {
    result = UseAfterFree();
  } else if (strcmp(kind, "undefined") == 0) {
    result = SignedOverflow();
  } else {
    fprintf(stderr, "sanitizer probe: no fault named '%s'\n", kind);
    return JNI_ERR;
  }
  fprintf(stderr, "sanitizer probe: the %s fault went unreported (%d)\n", kind, result);
  return JNI_OK;
}
