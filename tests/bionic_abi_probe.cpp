// What the library keeps the same on 64-bit and 32-bit Arm, checked by the compiler for each of
// bionic's ABIs (scripts/build-ndk-bionic.sh compiles this, and links nothing of it). bionic's
// armeabi-v7a has 32-bit long, pointers and size_t, and (unlike a 64-bit glibc build) a 32-bit
// time_t and off_t; the library depends on none of them where it matters:
// - the interface's structures and the frame are ints of 32 bits on every ABI;
// - time is int64_t nanoseconds, and only a thread's remaining limit (an int of milliseconds at
//   most) becomes a timeval, whose seconds fit a 32-bit time_t;
// - the one mmap (a large reply) is anonymous at offset 0, so off_t never carries a size.
#include <limits.h>
#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#include <limits>

#include "protocol/limits.h"
#include "rsu_simlock/rsu_simlock.h"
#include "rsu_simlock/rsu_simlock_cause.h"

static_assert(sizeof(int) == 4, "the interface's ints");
static_assert(sizeof(struct rsu_cause) == 11 * sizeof(int32_t), "rsu_cause: eleven 32-bit ints");
static_assert(sizeof(RilAdaptor) == 2 * sizeof(int32_t), "RilAdaptor: two descriptors");
static_assert(sizeof(rsu::protocol::kArgCount) == 4, "the frame's count");
static_assert(rsu::protocol::kCommandLengthLimit <= INT32_MAX, "the frame's length, an int32");
static_assert(INT_MAX / 1000 + 1 <= std::numeric_limits<time_t>::max(),
              "a thread's limit in seconds fits time_t");
#if defined(__arm__)
static_assert(sizeof(time_t) == 4 && sizeof(off_t) == 4 && sizeof(long) == 4 &&
                  sizeof(void*) == 4 && sizeof(size_t) == 4,
              "bionic's 32-bit ABI, as reviewed above");
#elif defined(__aarch64__)
static_assert(sizeof(time_t) == 8 && sizeof(off_t) == 8 && sizeof(long) == 8, "LP64");
#endif
