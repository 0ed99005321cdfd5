#!/usr/bin/env bash
# The whole suite under HWAddressSanitizer, Android's sanitizer on 64-bit Arm: clang builds for
# aarch64 (preset hwasan), every test runs under qemu-aarch64-static. This is also CI's run of the
# suite on 64-bit Arm: the GCC cross build's suite would repeat it (step 30 still builds and
# installs that library and runs its consumers under qemu). A process under qemu with HWASan
# takes about 2 s and 1 GB to start, so the gtest binaries run in two shards each rather than a
# process per test, and at most four at a time.
set -euo pipefail
cd "$(dirname "$0")/../.."

scripts/install-deps.sh --cross --clang
cmake --preset hwasan >/dev/null
cmake --build --preset hwasan -j2
ctest --preset hwasan
