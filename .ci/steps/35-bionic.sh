#!/usr/bin/env bash
# The NDK flavour against the platform's own C library: librsu_simlock.so and
# librsu_simlock_jni.so compiled with bionic's headers and linked against the NDK's stubs of
# API 29 for arm64-v8a and armeabi-v7a, with their checks (NEEDED only NDK public libraries, 16 KiB
# LOAD alignment on arm64, a twin calling API 30's functions that must not link:
# scripts/build-ndk-bionic.sh); then both ABIs packed into an APK as an app stores them and each
# library's place in it checked (scripts/apk-native-libs.py). It only compiles and links (a few
# seconds); the NDK flavour's behaviour is the host suite's, built with RSU_PLATFORM=ndk (preset
# ndk).
set -euo pipefail
cd "$(dirname "$0")/../.."

scripts/install-deps.sh --clang
out=build/bionic
rm -rf "$out"
scripts/build-ndk-bionic.sh --out "$out"
python3 scripts/apk-native-libs.py pack "$out/app.apk" "$out"
python3 scripts/apk-native-libs.py check "$out/app.apk"
