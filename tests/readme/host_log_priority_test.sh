#!/usr/bin/env bash
# What a C program on a workstation gets on stderr from one good exchange, by liblog's minimum
# priority (host_log_priority.c), against rild-oem-sim in this private /dev/socket (run under
# rsu-sandbox). Lines as liblog's stderr logger writes them: "[RSU]TAG P date time pid tid text".
#   host_log_priority_test.sh PROGRAM RILD_OEM_SIM
set -uo pipefail
[ "$#" -eq 2 ] || { echo "usage: host_log_priority_test.sh PROGRAM RILD_OEM_SIM" >&2; exit 2; }
program=$1 sim=$2
work=$(mktemp -d)
coproc SIM { exec "$sim"; }
sim_pid=$SIM_PID
trap 'kill -TERM "$sim_pid" 2>/dev/null; wait "$sim_pid"; rm -rf "$work"' EXIT
read -r ready <&"${SIM[0]}"
[ "$ready" = ready ] || { echo "FAIL: rild-oem-sim did not start"; exit 1; }

failures=0
# row LEVEL MIN_INFO MAX_INFO MIN_DEBUG MAX_DEBUG MIN_ERROR MAX_ERROR: the library's lines of each
# priority on stderr, within those bounds (the exchange itself must succeed).
row() {
  local level=$1 rc=0 info debug error
  "$program" "$level" >"$work/out" 2>"$work/err" || rc=$?
  info=$(grep -c '^\[RSU\][A-Z0-9_]* I ' "$work/err")
  debug=$(grep -c '^\[RSU\][A-Z0-9_]* D ' "$work/err")
  error=$(grep -c '^\[RSU\][A-Z0-9_]* E ' "$work/err")
  if [ "$rc" -ne 0 ] || [ "$info" -lt "$2" ] || [ "$info" -gt "$3" ] || [ "$debug" -lt "$4" ] ||
     [ "$debug" -gt "$5" ] || [ "$error" -lt "$6" ] || [ "$error" -gt "$7" ]; then
    failures=$((failures + 1))
    echo "FAIL: minimum priority $level: exit $rc, $info info, $debug debug, $error error lines"
    sed 's/^/    /' "$work/err" | head -n 30
  else
    echo "ok: minimum priority $level: $info info, $debug debug, $error error lines"
  fi
}
# Nothing set: info and above (the README says 15 info lines for this call), no debug line; the one
# error line is "[disconnect] N", which every exchange that connected writes.
row unset 10 30 0 0 1 1
row debug 10 30 1 100 1 1
# The README's value: no info line, the error line stays.
row warn 0 0 0 0 1 1
if ! grep -q '^\[RSU\]RIL_C_ADAPTOR E .*\[disconnect\] [0-9]*$' "$work/err"; then
  failures=$((failures + 1))
  echo "FAIL: minimum priority warn: the error line is not [disconnect] N"
fi
row silent 0 0 0 0 0 0
[ "$failures" -eq 0 ]
