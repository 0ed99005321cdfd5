#!/usr/bin/env bash
# The suite under HWAddressSanitizer, Android's sanitizer on 64-bit Arm: clang builds for aarch64
# (preset hwasan, at -O1 as Android builds it), the tests run under qemu-aarch64-static. This is
# also CI's run of the suite on 64-bit Arm: the GCC cross build's suite would repeat it (step 30
# still builds and installs that library and runs its consumers under qemu).
#
# Under qemu every HWASan process costs about 2 s and 1 GB before main (qemu tracks, page by page,
# the tens of gigabytes that the runtime reserves), so each gtest binary runs as one process, and
# two labels stay out of this run (as java and abi stay out of every sanitizer run):
# - no-library: the tools' option and number parsers, rsu's argument tables and reports and
#   `rsu log` on hand-made captures run none of the library's code, which is what this run is
#   for; the default suite, ASan+UBSan, TSan and valgrind run them on the host. What is given up
#   is their run on arm64: text handling in portable C++, whose one target dependence would be
#   the signedness of char.
# - many-processes: the rsu end-to-end script starts rsu and rild-oem-sim about a hundred times,
#   some 200 s of CPU here. It runs right after, on 64-bit Arm under qemu without HWASan (preset
#   clang-aarch64, only the three programs it starts built), where a start costs milliseconds:
#   that keeps the target's own behaviour of rsu and the simulator checked, while their memory
#   errors are ASan's, TSan's and valgrind's to find on the host, and the library's code runs
#   under HWASan in the gtest binaries above.
set -euo pipefail
cd "$(dirname "$0")/../.."

#
# Each build makes only what its tests use (.ci/lib/build-tested.sh): the test binaries of the two
# labels left out would be compiled under HWASan for nothing. Both builds' shipped libraries are
# checked for 16 KiB pages (the hwasan one by its CTest test page_alignment).
scripts/install-deps.sh --cross --clang
cmake --preset hwasan >/dev/null
# The labels are the test preset's filter: a -LE here would not replace the preset's own.
bash .ci/lib/build-tested.sh build/hwasan --preset hwasan-ci
ctest --preset hwasan-ci

echo "-- 64-bit Arm without HWASan: the many-processes tests"
cmake --preset clang-aarch64 >/dev/null
bash .ci/lib/build-tested.sh build/clang-aarch64 --preset clang-aarch64 -L '^many-processes$'
ctest --preset clang-aarch64 -L '^many-processes$'
cmake --build --preset clang-aarch64 -j2 --target rsu_simlock rsu_simlock_jni
READELF=aarch64-linux-gnu-readelf bash scripts/check-page-alignment.sh \
  build/clang-aarch64/src/librsu_simlock.so build/clang-aarch64/src/jni/librsu_simlock_jni.so
