#!/usr/bin/env bash
# Installs what building and testing librsu_simlock needs on Debian, skipping what is there.
#   scripts/install-deps.sh            host build and tests
#   scripts/install-deps.sh --cross    also the aarch64 and armhf cross compilers, qemu and the
#                                      arm64 and armhf libraries
#   scripts/install-deps.sh --clang    also clang, lld and clang's sanitizer runtimes (with --cross:
#                                      the arm64 ones too, for HWASan), and libc++'s headers for
#                                      the build against bionic (scripts/build-ndk-bionic.sh)
#   scripts/install-deps.sh --extra    also --clang and valgrind (sanitizers, fuzzing, leak checks)
#   scripts/install-deps.sh --bench    also Google Benchmark, valgrind, strace, matplotlib and time
#   scripts/install-deps.sh --tidy     also clang and clang-tidy (scripts/tidy.sh)
#   scripts/install-deps.sh --sepolicy also checkpolicy, m4, secilc, python3-selinux and setools
#                                      (scripts/check-sepolicy.sh)
# As root it calls apt-get directly, otherwise through sudo.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libjsoncpp-dev
          android-liblog-dev android-libcutils-dev android-libutils-dev android-libbase-dev
          android-libziparchive-dev zlib1g-dev blueprint-tools
          openjdk-17-jdk-headless junit4 android-libnativehelper-dev abigail-tools
          python3 python3-jsonschema util-linux)
usage() { echo "usage: scripts/install-deps.sh [--cross] [--clang] [--extra] [--bench] [--tidy] [--sepolicy]"; }
cross=0
clang=0
for arg in "$@"; do
  case "$arg" in
    --cross) cross=1 ;;
    --clang) clang=1 ;;
    --extra) clang=1; packages+=(valgrind libbenchmark-dev binutils) ;;
    --bench) packages+=(libbenchmark-dev valgrind strace python3-matplotlib util-linux time) ;;
    --tidy) packages+=(clang clang-tidy python3) ;;
    --sepolicy) packages+=(checkpolicy m4 secilc python3-selinux python3-setools setools) ;;
    -h | --help) usage; exit 0 ;;
    -*) echo "install-deps.sh: unknown option: $arg" >&2; usage >&2; exit 2 ;;
    *) echo "install-deps.sh: takes no argument: $arg" >&2; usage >&2; exit 2 ;;
  esac
done
if [ "$clang" -eq 1 ]; then
  packages+=(clang lld libclang-rt-14-dev libc++-14-dev)
fi

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

if [ "$cross" -eq 1 ]; then
  for arch in arm64 armhf; do
    if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
      "${sudo[@]}" dpkg --add-architecture "$arch"
      need_update=1
    fi
  done
  packages+=(g++-aarch64-linux-gnu qemu-user-static binutils-aarch64-linux-gnu
             libgtest-dev:arm64 libgmock-dev:arm64 libjsoncpp-dev:arm64
             android-liblog-dev:arm64 android-libcutils-dev:arm64
             android-libutils-dev:arm64 android-libbase-dev:arm64
             android-libziparchive-dev:arm64 zlib1g-dev:arm64
             android-libnativehelper-dev:arm64)
  # 32-bit Arm with glibc's hard-float ABI (cmake/arm-linux-gnueabihf.cmake): the same libraries.
  packages+=(g++-arm-linux-gnueabihf binutils-arm-linux-gnueabihf
             libgtest-dev:armhf libgmock-dev:armhf libjsoncpp-dev:armhf
             android-liblog-dev:armhf android-libcutils-dev:armhf
             android-libutils-dev:armhf android-libbase-dev:armhf
             android-libziparchive-dev:armhf zlib1g-dev:armhf
             android-libnativehelper-dev:armhf)
  # clang's runtimes for arm64 programs (HWASan's among them) are in the arm64 package.
  [ "$clang" -eq 0 ] || packages+=(libclang-rt-14-dev:arm64)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
[ "${#missing[@]}" -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
install() {
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "${missing[@]}"
}
# A fresh machine has no package lists yet, and a new architecture needs them anew.
if [ "${need_update:-0}" -eq 1 ] || ! install; then
  "${sudo[@]}" apt-get update -q
  install
fi
