#!/usr/bin/env bash
# The suite under HWAddressSanitizer, Android's sanitizer on 64-bit Arm: clang builds for aarch64
# (preset hwasan), every test runs under qemu-aarch64-static. A process under qemu with HWASan
# takes about 2 s and 1 GB to start, so the gtest binaries run in two shards each rather than a
# process per test, and at most four at a time.
#
# All but rsu_end_to_end, which starts rsu and rild-oem-sim about a hundred times: some 200 s here,
# more than CI's time budget leaves. The library, rsu's and the simulator's code run under HWASan
# in the gtest binaries; the script itself runs natively, under qemu, ASan+UBSan, TSan and
# valgrind. `ctest --preset hwasan` runs it too.
set -euo pipefail
cd "$(dirname "$0")/../.."

scripts/install-deps.sh --cross --clang
cmake --preset hwasan >/dev/null
cmake --build --preset hwasan -j2
ctest --preset hwasan -E '^rsu_end_to_end$'
