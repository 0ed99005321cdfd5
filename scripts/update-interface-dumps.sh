#!/usr/bin/env bash
# Rewrites the committed interface texts from a build of the default preset, after a change to
# the interface that is meant: abi/librsu_simlock.abi (libabigail's abidw) and
# api/rsu-simlock.api.txt (javap, as tests/check_java_api.cmake reads it). Review the diff. The
# dump names sources by file name only: no path of the machine that made it; it is rewritten only
# when abidiff finds the interface changed.
#   scripts/update-interface-dumps.sh [BUILD_DIR]    (default: build/default)
set -euo pipefail
cd "$(dirname "$0")/.."
usage() { echo "usage: scripts/update-interface-dumps.sh [BUILD_DIR]     (default build/default)"; }
# shellcheck source=lib/build-dir-arg.sh
source scripts/lib/build-dir-arg.sh
build_dir_arg build/default "$@"

# abidw's order of types moves from one build to the next with no change to the interface: the
# committed dump is replaced only when abidiff finds a change between it and the new one, so a
# regenerated dump of the same interface leaves no diff.
fresh="$(mktemp)"
trap 'rm -f "$fresh"' EXIT
abidw --no-show-locs --short-locs --no-corpus-path --no-comp-dir-path \
  --out-file "$fresh" "$build/src/librsu_simlock.so"
if [ -f abi/librsu_simlock.abi ] && abidiff abi/librsu_simlock.abi "$fresh" >/dev/null; then
  echo "abi/librsu_simlock.abi: abidiff finds no change to the interface; the dump is left as it is"
else
  cp "$fresh" abi/librsu_simlock.abi
  echo "abi/librsu_simlock.abi: rewritten (abidiff abi/librsu_simlock.abi before and after: review the diff)"
fi
cmake -DJAVAP="$(command -v javap)" -DJAR_TOOL="$(command -v jar)" \
  -DJAR="$build/java/rsu-simlock.jar" -DWRITE=api/rsu-simlock.api.txt -P tests/check_java_api.cmake
git --no-pager diff --stat -- abi api
