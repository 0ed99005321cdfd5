#!/usr/bin/env bash
# The NDK flavour of librsu_simlock.so and librsu_simlock_jni.so built against bionic, as an app
# would carry them in its APK, and the checks that they load on the oldest release supported:
# compiled with bionic's headers at the API level (clang's --target=...-androidLEVEL), linked with
# bionic's crtbegin_so/crtend_so against stub libc, libm, libdl and liblog generated from their
# symbol maps at that level (scripts/gen-ndk-stubs.py), -Wl,--no-undefined, no C++ runtime
# (src/platform/ndk_cxx_runtime.cpp has the pieces they take). Then, per ABI:
#   - NEEDED names only the NDK's public libraries (public.libraries.android.txt) and, for the
#     JNI library, librsu_simlock.so; each library calls __cxa_finalize (crtbegin_so's, at dlclose);
#   - a doctored twin of the library that declares and calls functions introduced after LEVEL
#     (at 29: libc's memfd_create and liblog's __android_log_set_minimum_priority, both of 30) must
#     fail the link;
#   - arm64-v8a: every LOAD segment aligned to 16 KiB (scripts/check-page-alignment.sh);
#   - tests/bionic_abi_probe.cpp compiles: the sizes the library relies on, on this ABI.
# On 32-bit Arm, 64-bit division calls the compiler's __aeabi_ldivmod/__aeabi_uldivmod, which an
# app's NDK build links in from libclang_rt.builtins and which no stub provides: those two, and
# nothing else, are let through there (named in the output).
#   scripts/build-ndk-bionic.sh [--api LEVEL] [--out DIR] [ABI...]
#     ABI: arm64-v8a, armeabi-v7a (default both); LEVEL default 29; DIR default build/bionic.
#     The libraries land in DIR/lib/ABI/, as in an APK.
set -euo pipefail
usage="usage: scripts/build-ndk-bionic.sh [--api LEVEL] [--out DIR] [arm64-v8a|armeabi-v7a...]"
api=29
out=build/bionic
abis=()
while [ "$#" -gt 0 ]; do
  case "$1" in
    -h | --help) echo "$usage"; exit 0 ;;
    --api | --out)
      [ "$#" -ge 2 ] || { echo "build-ndk-bionic: $1 needs a value" >&2; echo "$usage" >&2; exit 2; }
      if [ "$1" = --api ]; then api="$2"; else out="$2"; fi
      shift 2 ;;
    arm64-v8a | armeabi-v7a) abis+=("$1"); shift ;;
    -*) echo "build-ndk-bionic: unknown option: $1" >&2; echo "$usage" >&2; exit 2 ;;
    *) echo "build-ndk-bionic: not an ABI: $1 (arm64-v8a, armeabi-v7a)" >&2; echo "$usage" >&2; exit 2 ;;
  esac
done
case "$api" in '' | *[!0-9]*) echo "$usage" >&2; exit 2 ;; esac
# ELF TLS (-fno-emulated-tls, the library's thread_local cause) is in bionic's loader from 29.
[ "$api" -ge 29 ] || { echo "build-ndk-bionic: API level $api: the library's thread_local needs ELF TLS, 29 or later" >&2; exit 2; }
[ "${#abis[@]}" -gt 0 ] || abis=(arm64-v8a armeabi-v7a)

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
shared="${RSU_SHARED_DIR:-$root/../shared}"
bionic="$shared/platform-bionic/libc"
public="$shared/platform-libs/libnativeloader/public.libraries.android.txt"
libcxx="${RSU_LIBCXX_INCLUDE:-/usr/lib/llvm-14/include/c++/v1}"
android_include=/usr/include/android
for need in "$bionic/include" "$public" "$libcxx/string" "$android_include/utils/Mutex.h" \
            "$android_include/nativehelper/jni.h"; do
  [ -e "$need" ] || { echo "build-ndk-bionic: $need not found (scripts/install-deps.sh --clang installs libc++-14-dev and the Android headers; RSU_SHARED_DIR names the platform folders)" >&2; exit 1; }
done
clang="${CLANG:-clang}"
command -v "$clang" >/dev/null && command -v ld.lld >/dev/null ||
  { echo "build-ndk-bionic: clang and lld are needed (scripts/install-deps.sh --clang)" >&2; exit 1; }
mkdir -p "$out"
out="$(cd "$out" && pwd)"

# The words of set(VARIABLE ...) in a CMakeLists.txt, as check-bp-sources.sh reads them.
cmake_list() {
  sed -e 's/#.*$//' "$1" | awk -v var="$2" '
    found { next }
    !on && match($0, "set\\(" var "([ \t]|$)") { on = 1; $0 = substr($0, RSTART + length(var) + 4) }
    on { done = sub(/\).*$/, ""); n = split($0, w, /[ \t]+/)
         for (k = 1; k <= n; k++) if (w[k] != "") print w[k]
         if (done) found = 1 }
    END { if (!found) exit 1 }'
}
mapfile -t library_sources < <(cmake_list "$root/src/CMakeLists.txt" RSU_SIMLOCK_SOURCES;
                               cmake_list "$root/src/CMakeLists.txt" RSU_SIMLOCK_NDK_SOURCES)
mapfile -t jni_sources < <(cmake_list "$root/src/jni/CMakeLists.txt" RSU_SIMLOCK_JNI_SOURCES)
[ "${#library_sources[@]}" -gt 1 ] && [ "${#jni_sources[@]}" -gt 0 ] ||
  { echo "build-ndk-bionic: could not read the source lists of src/CMakeLists.txt, src/jni/CMakeLists.txt" >&2; exit 1; }

resource="$("$clang" -print-resource-dir)"
public_names=" $(awk '!/^#/ && NF { print $1 }' "$public" | tr '\n' ' ') "

# build_abi ABI: everything for one ABI in $out/ABI (objects, stubs) and $out/lib/ABI.
build_abi() {
  local abi="$1" triple arch asm
  case "$abi" in
    arm64-v8a) triple=aarch64-linux-android; arch=arm64; asm=asm-arm64 ;;
    armeabi-v7a) triple=armv7a-linux-androideabi; arch=arm; asm=asm-arm ;;
  esac
  local target="--target=$triple$api" work="$out/$abi" lib="$out/lib/$abi"
  mkdir -p "$work/obj" "$lib"
  local c_includes=(-nostdinc -isystem "$resource/include" -isystem "$bionic/include"
                    -isystem "$bionic/kernel/uapi" -isystem "$bionic/kernel/uapi/$asm"
                    -isystem "$bionic/kernel/android/uapi")
  # libc++'s headers come first (their C wrappers include_next bionic's), in the NDK's namespace;
  # the platform's own headers (liblog, libutils' Mutex, <jni.h>) after bionic's.
  local cxx_flags=("$target" -nostdinc++ -isystem "$libcxx" -D_LIBCPP_ABI_NAMESPACE=__ndk1
                   -D_LIBCPP_DISABLE_EXTERN_TEMPLATE "${c_includes[@]}"
                   -isystem "$android_include" -isystem "$android_include/nativehelper"
                   -I "$root/include" -I "$root/src" -I "$root" -std=c++17 -O2 -g -fPIC
                   -fno-exceptions -fno-rtti -fno-emulated-tls -fvisibility=hidden
                   -fvisibility-inlines-hidden -Wall -Wextra -Werror)
  local link_flags=("$target" -fuse-ld=lld -shared -nostdlib -nostdlib++ -Wl,--as-needed
                    -Wl,--build-id=sha1)
  # 16 KiB pages: lld's arm64 default is 64 KiB already; say it, so no default can change it.
  [ "$abi" != arm64-v8a ] || link_flags+=(-Wl,-z,max-page-size=16384)

  echo "-- $abi: stubs at API $api"
  python3 "$here/gen-ndk-stubs.py" --arch "$arch" --api "$api" --out "$work/stubs" \
    --shared "$shared" --cc "$clang" | sed 's/^/   /'
  local stubs=(-L "$work/stubs" -lc -lm -ldl -llog)

  local crt_flags=("$target" "${c_includes[@]}" -I "$bionic" -I "$bionic/arch-common/bionic" -fPIC -O2)
  "$clang" "${crt_flags[@]}" -c "$bionic/arch-common/bionic/crtbegin_so.c" -o "$work/obj/crtbegin_so.o"
  "$clang" "${crt_flags[@]}" -D__ASSEMBLY__ -c "$bionic/arch-common/bionic/crtend_so.S" -o "$work/obj/crtend_so.o"

  # compile LIST-NAME SOURCE...: objects in $work/obj, their paths in the array LIST-NAME.
  compile() {
    local -n objects="$1"; shift
    local source object pids=() status=0
    objects=()
    for source in "$@"; do
      object="$work/obj/$(basename "$source" .cpp).o"
      "$clang++" "${cxx_flags[@]}" -c "$source" -o "$object" &
      pids+=($!)
      objects+=("$object")
    done
    for pid in "${pids[@]}"; do wait "$pid" || status=1; done
    return "$status"
  }
  # What the library keeps the same across the ABIs, asserted by the compiler for this one.
  "$clang++" "${cxx_flags[@]}" -fsyntax-only "$root/tests/bionic_abi_probe.cpp"
  echo "   tests/bionic_abi_probe.cpp: the interface's and the frame's sizes hold on $abi"
  local library_objects jni_objects runtime_objects
  compile library_objects "${library_sources[@]/#/$root/src/}"
  compile jni_objects "${jni_sources[@]/#/$root/src/jni/}"
  compile runtime_objects "$root/src/platform/ndk_cxx_runtime.cpp"

  # link OUTPUT VERSION_SCRIPT OBJECT... [-- LIBS...]: with -Wl,--no-undefined; on 32-bit Arm
  # the named builtins alone are let through.
  link() {
    local output="$1" script="$2"; shift 2
    local args=() libs=()
    while [ "$#" -gt 0 ] && [ "$1" != -- ]; do args+=("$1"); shift; done
    [ "$#" -eq 0 ] || { shift; libs=("$@"); }
    local command=("$clang++" "${link_flags[@]}" "-Wl,-soname,$(basename "$output")"
                   "-Wl,--version-script=$script" "$work/obj/crtbegin_so.o" "${args[@]}"
                   "${runtime_objects[@]}" "${libs[@]}" "${stubs[@]}" "$work/obj/crtend_so.o"
                   -o "$output")
    local log="$work/$(basename "$output").link.log"
    if "${command[@]}" -Wl,--no-undefined -Wl,--error-limit=0 >"$log" 2>&1; then return 0; fi
    local undefined
    undefined="$(grep -o 'undefined symbol: .*' "$log" | sed 's/undefined symbol: //' | sort -u)"
    if [ "$abi" = armeabi-v7a ] && [ -n "$undefined" ] &&
       ! grep -qvxE '__aeabi_u?ldivmod' <<<"$undefined"; then
      echo "   $(basename "$output"): let through (the app's build links libclang_rt.builtins): $(tr '\n' ' ' <<<"$undefined")"
      "${command[@]}" >"$log" 2>&1 || { cat "$log" >&2; return 1; }
      return 0
    fi
    cat "$log" >&2
    return 1
  }

  echo "-- $abi: librsu_simlock.so and librsu_simlock_jni.so"
  link "$lib/librsu_simlock.so" "$root/src/librsu_simlock.map.txt" "${library_objects[@]}"
  link "$lib/librsu_simlock_jni.so" "$root/src/jni/librsu_simlock_jni.map.txt" \
    "${jni_objects[@]}" -- -L "$lib" -lrsu_simlock

  local failed=0 so name needed
  for so in "$lib/librsu_simlock.so" "$lib/librsu_simlock_jni.so"; do
    needed="$(readelf -dW "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')"
    for name in $needed; do
      [ "$name" = librsu_simlock.so ] && [ "$so" != "$lib/librsu_simlock.so" ] && continue
      case "$public_names" in *" $name "*) ;; *)
        echo "build-ndk-bionic: $abi/$(basename "$so") needs $name, which an app's namespace does not have (public.libraries.android.txt)" >&2
        failed=1 ;;
      esac
    done
    echo "   $(basename "$so"): NEEDED $needed(each an NDK public library or the library itself)"
    # crtbegin_so's destructor: what runs the library's registered destructors at dlclose.
    if ! readelf --dyn-syms -W "$so" | awk '$7 == "UND" && $8 ~ /^__cxa_finalize(@|$)/ { found = 1 } END { exit !found }'; then
      echo "build-ndk-bionic: $abi/$(basename "$so") does not call __cxa_finalize: crtbegin_so.o is not in it" >&2
      failed=1
    fi
  done
  if [ "$abi" = arm64-v8a ]; then
    bash "$here/check-page-alignment.sh" "$lib/librsu_simlock.so" "$lib/librsu_simlock_jni.so" |
      sed 's/^/   /'
  fi

  # The doctored twin: the library's platform file calling functions that LEVEL lacks, declared
  # by hand (bionic's and liblog's headers hide them at LEVEL): a function of libc and one of
  # liblog from the next level that adds any (the stubs' LIB.newer.txt); at 29, memfd_create and
  # __android_log_set_minimum_priority, both of 30.
  local twin="$work/twin" lib_name pick level newer=()
  mkdir -p "$twin"
  for lib_name in libc:memfd_create liblog:__android_log_set_minimum_priority; do
    pick="$(awk -v want="${lib_name#*:}" '$1 == want { print; found = 1; exit }
                                          END { if (!found) exit 1 }' "$work/stubs/${lib_name%%:*}.newer.txt" ||
            head -1 "$work/stubs/${lib_name%%:*}.newer.txt")"
    [ -z "$pick" ] || newer+=("${lib_name%%:*}:${pick% *}:${pick#* }")
  done
  if [ "${#newer[@]}" -eq 0 ]; then
    echo "   no twin: neither libc nor liblog adds a function after API $api"
    return "$failed"
  fi
  echo "-- $abi: a twin calling ${newer[*]} (library:function:level) must not link at API $api"
  {
    cat "$root/src/platform/ndk.cpp"
    for pick in "${newer[@]}"; do
      level="${pick#*:}"
      printf 'extern "C" void %s(void);\n' "${level%%:*}"
    done
    echo 'extern "C" __attribute__((visibility("default"))) void rsu_twin_new_calls(void) {'
    for pick in "${newer[@]}"; do
      level="${pick#*:}"
      printf '  %s();\n' "${level%%:*}"
    done
    echo '}'
  } >"$twin/ndk.cpp"
  local twin_objects=() object
  for object in "${library_objects[@]}"; do
    [ "$(basename "$object")" = ndk.o ] || twin_objects+=("$object")
  done
  "$clang++" "${cxx_flags[@]}" -c "$twin/ndk.cpp" -o "$twin/ndk.o"
  twin_objects+=("$twin/ndk.o")
  if link "$twin/librsu_simlock.so" "$root/src/librsu_simlock.map.txt" "${twin_objects[@]}" 2>"$twin/log"; then
    echo "build-ndk-bionic: $abi: the twin calling ${newer[*]} linked at API $api" >&2
    failed=1
  else
    local missing=""
    for pick in "${newer[@]}"; do
      level="${pick#*:}"
      grep -q "undefined symbol: ${level%%:*}\$" "$twin/log" || missing="$missing ${level%%:*}"
    done
    if [ -n "$missing" ]; then
      cat "$twin/log" >&2
      echo "build-ndk-bionic: $abi: the twin failed, but not on:$missing" >&2
      failed=1
    else
      echo "   the twin's link fails, each named undefined: ${newer[*]}"
    fi
  fi
  # On 32-bit Arm the let-through list is the two divisions alone: a twin whose platform file
  # converts a double to a 64-bit integer (the builtin __aeabi_d2lz) must be refused.
  if [ "$abi" = armeabi-v7a ]; then
    {
      cat "$root/src/platform/ndk.cpp"
      printf '%s\n' '#include <stdint.h>' \
        'extern "C" __attribute__((visibility("default"))) int64_t rsu_twin_builtin(double x) {' \
        '  return static_cast<int64_t>(x);' '}'
    } >"$twin/ndk_builtin.cpp"
    "$clang++" "${cxx_flags[@]}" -c "$twin/ndk_builtin.cpp" -o "$twin/ndk.o"
    if link "$twin/librsu_simlock.so" "$root/src/librsu_simlock.map.txt" "${twin_objects[@]}" 2>"$twin/log"; then
      echo "build-ndk-bionic: $abi: a twin needing __aeabi_d2lz linked: the let-through list is too wide" >&2
      failed=1
    elif ! grep -q 'undefined symbol: __aeabi_d2lz$' "$twin/log"; then
      cat "$twin/log" >&2
      echo "build-ndk-bionic: $abi: the builtin twin failed, but not on __aeabi_d2lz" >&2
      failed=1
    else
      echo "   a twin needing __aeabi_d2lz is refused: only __aeabi_ldivmod and __aeabi_uldivmod are let through"
    fi
  fi
  return "$failed"
}

status=0
for abi in "${abis[@]}"; do
  build_abi "$abi" || status=1
done
[ "$status" -eq 0 ] || { echo "build-ndk-bionic: FAILED" >&2; exit 1; }
echo "build-ndk-bionic: ${abis[*]} at API $api: linked against the NDK's stubs (and on armeabi-v7a the builtins named above, from the app's build); libraries in $out/lib"
