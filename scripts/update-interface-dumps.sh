#!/usr/bin/env bash
# Rewrites the committed interface texts from a build of the default preset, after a change to
# the interface that is meant: abi/librsu_simlock.abi (libabigail's abidw) and
# api/rsu-simlock.api.txt (javap, as tests/check_java_api.cmake reads it). Review the diff. The
# dump names sources by file name only: no path of the machine that made it.
#   scripts/update-interface-dumps.sh [BUILD_DIR]    (default: build/default)
set -euo pipefail
cd "$(dirname "$0")/.."
usage() { echo "usage: scripts/update-interface-dumps.sh [BUILD_DIR]     (default build/default)"; }
# shellcheck source=lib/build-dir-arg.sh
source scripts/lib/build-dir-arg.sh
build_dir_arg build/default "$@"

abidw --no-show-locs --short-locs --no-corpus-path --no-comp-dir-path \
  --out-file abi/librsu_simlock.abi "$build/src/librsu_simlock.so"
cmake -DJAVAP="$(command -v javap)" -DJAR_TOOL="$(command -v jar)" \
  -DJAR="$build/java/rsu-simlock.jar" -DWRITE=api/rsu-simlock.api.txt -P tests/check_java_api.cmake
git --no-pager diff --stat -- abi api
