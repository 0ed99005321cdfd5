#!/usr/bin/env bash
# Install the library into a scratch prefix and build and run the consumer in tests/consumer
# against it twice: through find_package(rsu_simlock) and through pkg-config. Once for the host,
# once for 64-bit Arm (cross-built, run under qemu), whose installed libraries' LOAD segments must
# suit 16 KiB pages (scripts/check-page-alignment.sh).
# It shares no build directory with the other steps and checks nothing that depends on timing, and
# is mostly one-process configure runs: CI runs it in the background, at the lowest priority, in
# the idle moments of the steps after it (.ci/run).
# ci: background
set -euo pipefail
cd "$(dirname "$0")/../.."
src="$PWD"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

scripts/install-deps.sh --cross

# check_install ARCH PREFIX: the SONAME links and the files of the package are there.
check_install() {
  local arch="$1" prefix="$2" lib
  lib="$(find "$prefix" -name 'librsu_simlock.so.*.*.*' -type f)"
  [ -n "$lib" ] || { echo "$arch: librsu_simlock.so.X.Y.Z not installed" >&2; return 1; }
  local libdir soname
  libdir="$(dirname "$lib")"
  soname="$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
  [ "$soname" = librsu_simlock.so.1 ] || { echo "$arch: SONAME is '$soname'" >&2; return 1; }
  [ "$(readlink "$libdir/librsu_simlock.so.1")" = "$(basename "$lib")" ] &&
    [ "$(readlink "$libdir/librsu_simlock.so")" = librsu_simlock.so.1 ] ||
    { echo "$arch: SONAME links missing in $libdir" >&2; ls -l "$libdir" >&2; return 1; }
  for f in include/rsu_simlock/rsu_simlock.h include/rsu_simlock/rsu_simlock_cause.h; do
    [ -f "$prefix/$f" ] || { echo "$arch: $f not installed" >&2; return 1; }
  done
  for f in cmake/rsu_simlock/rsu_simlockConfig.cmake cmake/rsu_simlock/rsu_simlockConfigVersion.cmake \
           pkgconfig/rsu_simlock.pc; do
    [ -f "$libdir/$f" ] || { echo "$arch: $libdir/$f not installed" >&2; return 1; }
  done
  # The Java API: its jar, and the JNI library beside librsu_simlock.so, linked against it and
  # exporting JNI_OnLoad alone.
  local jni="$libdir/librsu_simlock_jni.so" jar="$prefix/share/java/rsu-simlock.jar"
  [ -f "$jar" ] || { echo "$arch: share/java/rsu-simlock.jar not installed" >&2; return 1; }
  [ -f "$jni" ] || { echo "$arch: librsu_simlock_jni.so not installed in $libdir" >&2; return 1; }
  readelf -d "$jni" | grep -q 'NEEDED.*\[librsu_simlock\.so\.1\]' ||
    { echo "$arch: librsu_simlock_jni.so does not link librsu_simlock.so.1" >&2; return 1; }
  local exports
  exports="$(readelf --dyn-syms -W "$jni" | awk '$1 ~ /^[0-9]+:$/ && $5 != "LOCAL" && $7 != "UND" && $8 != "" { sub(/@.*/, "", $8); print $8 }' |
             grep -v '^$' | sort -u | tr '\n' ' ')"
  [ "$exports" = "JNI_OnLoad " ] ||
    { echo "$arch: librsu_simlock_jni.so exports '$exports', not JNI_OnLoad alone" >&2; return 1; }
  echo "$arch: installed $(basename "$lib") with SONAME $soname, header, CMake package, pkg-config file,"
  echo "$arch: and the Java API: share/java/rsu-simlock.jar, librsu_simlock_jni.so (exports JNI_OnLoad)"
}

# consume ARCH [toolchain cmake args] -- [make vars] -- [runner]
consume() {
  local arch="$1"; shift
  local cmake_args=() make_vars=() runner=()
  while [ "$#" -gt 0 ] && [ "$1" != -- ]; do cmake_args+=("$1"); shift; done; shift
  while [ "$#" -gt 0 ] && [ "$1" != -- ]; do make_vars+=("$1"); shift; done; shift
  runner=("$@")
  local build="$work/$arch/build" prefix="$work/$arch/prefix"

  echo "-- $arch: library"
  cmake -S "$src" -B "$build" -G Ninja -DRSU_BUILD_TESTS=OFF -DRSU_BUILD_TOOLS=OFF \
    "${cmake_args[@]}" >"$work/$arch.configure.log" || { cat "$work/$arch.configure.log"; return 1; }
  cmake --build "$build" >"$work/$arch.build.log" || { cat "$work/$arch.build.log"; return 1; }
  cmake --install "$build" --prefix "$prefix" >/dev/null
  check_install "$arch" "$prefix"
  # What ships for 64-bit Arm must load on a device with 16 KiB pages.
  if [ "$arch" = aarch64 ]; then
    find "$prefix" -name '*.so*' -type f -print0 | xargs -0 bash "$src/scripts/check-page-alignment.sh"
  fi

  echo "-- $arch: consumer through find_package"
  cmake -S "$src/tests/consumer" -B "$work/$arch/cmake-consumer" -G Ninja \
    -DCMAKE_PREFIX_PATH="$prefix" "${cmake_args[@]}" >"$work/$arch.consumer.log" ||
    { cat "$work/$arch.consumer.log"; return 1; }
  cmake --build "$work/$arch/cmake-consumer"
  "${runner[@]}" "$work/$arch/cmake-consumer/consumer"

  echo "-- $arch: consumer through pkg-config"
  mkdir -p "$work/$arch/pc-consumer"
  PKG_CONFIG_PATH="$(dirname "$(find "$prefix" -name rsu_simlock.pc)")" \
    make -s -C "$src/tests/consumer" O="$work/$arch/pc-consumer" "${make_vars[@]}"
  "${runner[@]}" "$work/$arch/pc-consumer/consumer"
}

# The two at once: each is mostly one-process configure runs and small builds, which leave the
# other core idle. Their output follows, one after the other.
consume host -- -- >"$work/host.out" 2>&1 &
host_pid=$!
# The package's .pc names the arm64 Android folder; only the compilers change. -L / as in the
# toolchain file: Debian's multiarch arm64 loader and C library.
consume aarch64 -DCMAKE_TOOLCHAIN_FILE="$src/cmake/aarch64-linux-gnu.cmake" -- \
  CC=aarch64-linux-gnu-gcc CXX=aarch64-linux-gnu-g++ -- qemu-aarch64-static -L / \
  >"$work/aarch64.out" 2>&1 &
aarch64_pid=$!
status=0
wait "$host_pid" || status=1
cat "$work/host.out"
wait "$aarch64_pid" || status=1
cat "$work/aarch64.out"
[ "$status" -eq 0 ] || { echo "install and consume: FAILED" >&2; exit 1; }
echo "install and consume: ok"
