#!/usr/bin/env bash
# Every tool, when standard output cannot be written (/dev/full), says so on stderr in the one
# wording of tools/common/output.h and exits 74, whatever it was writing: help, version, a usage
# error as JSON, a report, the simulator's "ready".
#   full_stdout_test.sh RSU RILD_OEM_SIM RSU_SANDBOX
set -uo pipefail
[ "$#" -eq 3 ] || { echo "usage: full_stdout_test.sh RSU RILD_OEM_SIM RSU_SANDBOX" >&2; exit 2; }
rsu=$1 sim=$2 sandbox=$3
[ -w /dev/full ] || { echo "skipped: no writable /dev/full here"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rows=0
failures=0

# row TOOL COMMAND [ARGS...]: COMMAND >/dev/full must exit 74, with TOOL's line on stderr.
row() {
  local tool=$1 rc=0
  shift
  rows=$((rows + 1))
  timeout 20 "$@" >/dev/full 2>"$work/err" </dev/null || rc=$?
  local want="^$tool: cannot write to standard output: No space left on device\$"
  if [ "$rc" -ne 74 ] || ! grep -Eq -- "$want" "$work/err"; then
    failures=$((failures + 1))
    echo "FAIL: ${*##*/}: exit $rc (want 74), stderr:"
    sed 's/^/    /' "$work/err" | head -n 5
  fi
}

row rsu "$rsu" --help
row rsu "$rsu" --version
row rsu "$rsu" api-version --help
row rsu "$rsu" help reset
row rsu "$rsu" --json foo
row rsu "$rsu" log --help
row 'rsu doctor' "$rsu" doctor --help
row 'rsu doctor' "$rsu" doctor --json --bogus
row rild-oem-sim "$sim" --help
row rild-oem-sim "$sim" --version
row rsu-sandbox "$sandbox" --help
row rsu-sandbox "$sandbox" --version
# A report after a real call (no daemon here: result -1), and the simulator's readiness line.
row rsu "$sandbox" "$rsu" api-version
row rsu "$sandbox" "$rsu" log --json "$work/no-such-file"
row rild-oem-sim "$sandbox" "$sim"

echo "$rows rows, $failures failed"
[ "$failures" -eq 0 ]
