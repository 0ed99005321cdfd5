#!/usr/bin/env bash
# The whole suite again for 64-bit Arm: cross-built against Debian's arm64 packages, every test
# run under qemu-aarch64-static (the toolchain file sets the emulator for CTest).
set -euo pipefail
cd "$(dirname "$0")/../.."

scripts/install-deps.sh --cross
cmake --preset aarch64
cmake --build --preset aarch64
ctest --preset aarch64
