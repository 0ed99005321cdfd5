#!/usr/bin/env bash
# The test command: installs what is missing, configures, builds and runs every test, then checks
# that the tests, taken together, saw every line of the library's log-line catalogue written.
#   scripts/test.sh [PRESET]     (default: the host build in build/default)
set -euo pipefail
cd "$(dirname "$0")/.."
usage="usage: scripts/test.sh [PRESET]   (a test preset: 'cmake --list-presets=test' lists them; default: default)"
case "${1:-}" in
  -h | --help) echo "$usage"; exit 0 ;;
  -*) echo "test.sh: unknown option: $1" >&2; echo "$usage" >&2; exit 2 ;;
esac
[ "$#" -le 1 ] || { echo "test.sh: one PRESET at most, not: $*" >&2; echo "$usage" >&2; exit 2; }
preset="${1:-default}"

scripts/install-deps.sh
cmake --preset "$preset"
cmake --build --preset "$preset"
RSU_LOG_ROWS_SEEN="$(mktemp -d)"
export RSU_LOG_ROWS_SEEN
trap 'rm -rf "$RSU_LOG_ROWS_SEEN"' EXIT
# The labels only sort the tests for the builds that leave some out (CMakePresets.json): their
# time summary says nothing here.
ctest --preset "$preset" --no-label-summary
echo "test.sh: the log-line catalogue (src/protocol/log_lines.h): every line must have been written"
echo "         by some test, or a line the library can write is tested nowhere"
cmake -DCATALOGUE=src/protocol/log_lines.h -DSEEN="$RSU_LOG_ROWS_SEEN" -P tests/check_log_rows.cmake
echo "test.sh: every test passed and every line of the catalogue was seen"
