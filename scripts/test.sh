#!/usr/bin/env bash
# The test command: installs what is missing, configures, builds and runs every test.
#   scripts/test.sh [PRESET]     (default: the host build in build/default)
set -euo pipefail
cd "$(dirname "$0")/.."
usage="usage: scripts/test.sh [PRESET]   (a test preset: 'cmake --list-presets=test' lists them; default: default)"
case "${1:-}" in
  -h | --help) echo "$usage"; exit 0 ;;
  -*) echo "$usage" >&2; exit 2 ;;
esac
[ "$#" -le 1 ] || { echo "$usage" >&2; exit 2; }
preset="${1:-default}"

scripts/install-deps.sh
cmake --preset "$preset"
cmake --build --preset "$preset"
ctest --preset "$preset"
