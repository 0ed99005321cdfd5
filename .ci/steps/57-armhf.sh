#!/usr/bin/env bash
# The whole suite on 32-bit Arm: the GCC cross build for armhf (glibc, hard-float), its tests
# under qemu-arm-static, every label (the Java tests skip themselves in a cross build, whose JNI
# library the build machine's JVM cannot load; the abi label has no test there). Pointers, size_t,
# long and time_t have 32 bits there, and off_t too but in the tools, which ask for 64 bits: the
# 64-bit runs cannot see a size_t that mangles as unsigned int, a 32-bit file offset, a printf
# length that is right only where long has 64 bits, or a 64-bit division that 32-bit Arm makes a
# library call. The compile itself checks the JNI library and every tool at 32 bits.
#
# Preset armhf-ci keeps it small: -O1 without debug information (about half the compile time of
# the RelWithDebInfo preset armhf, the same code), and two shards per gtest binary rather than a
# process per test (under qemu each start costs tens of milliseconds: the suite's 768 processes
# took 45 s of two cores, its 98 shards 14 s). About 70 s on two cores, in the foreground: its
# tests include lock waits and time limits, which a step at the lowest priority could not keep.
set -euo pipefail
cd "$(dirname "$0")/../.."

scripts/install-deps.sh --cross
cmake --preset armhf-ci >/dev/null
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
cmake --build --preset armhf-ci -j2 >"$log" 2>&1 || { cat "$log"; exit 1; }
echo "-- armhf: $(grep -c '^\[' "$log") build steps"
ctest --preset armhf-ci
