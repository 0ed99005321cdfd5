#!/usr/bin/env bash
# The NDK flavour against the platform's own C library: librsu_simlock.so and
# librsu_simlock_jni.so compiled with bionic's headers and linked against the NDK's stubs of
# API 29 for arm64-v8a and armeabi-v7a, with their checks (NEEDED only NDK public libraries, 16 KiB
# LOAD alignment on arm64, a twin calling API 30's functions that must not link:
# scripts/build-ndk-bionic.sh); then both ABIs packed into an APK as an app stores them and each
# library's place in it checked (scripts/apk-native-libs.py). That part only compiles and links (a
# few seconds). Last, on the host, the NDK flavour's own code at work: the tests of the platform
# layer, the adaptor (the connect), the command (the redaction) and ro.debuggable's reading, built
# with RSU_PLATFORM=ndk (preset ndk, build/ndk, used by no other step). The whole suite passes
# there too (ctest --preset ndk), but would cost CI a second full build.
set -euo pipefail
cd "$(dirname "$0")/../.."

scripts/install-deps.sh --clang
out=build/bionic
rm -rf "$out"
scripts/build-ndk-bionic.sh --out "$out"
python3 scripts/apk-native-libs.py pack "$out/app.apk" "$out"
python3 scripts/apk-native-libs.py check "$out/app.apk"

echo "-- the NDK flavour on the host: its platform-facing tests"
cmake --preset ndk >/dev/null
binaries=(platform_test adaptor_test command_test debuggable_test)
cmake --build --preset ndk -j2 --target "${binaries[@]}"
# The CTest names of those binaries' tests (one test per gtest case), as one anchored regex.
selection="$(ctest --preset ndk --show-only=json-v1 | python3 -c '
import json, os, re, sys
wanted = set(sys.argv[1:])
names = [t["name"] for t in json.load(sys.stdin)["tests"]
         if any(os.path.basename(word) in wanted for word in t.get("command", []))]
print("^(" + "|".join(re.escape(n) for n in names) + ")$" if names else "")
' "${binaries[@]}")"
[ -n "$selection" ] || { echo "35-bionic: no test of ${binaries[*]} found" >&2; exit 1; }
ctest --preset ndk -R "$selection"
