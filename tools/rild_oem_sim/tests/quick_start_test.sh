#!/usr/bin/env bash
# The quick start that `rild-oem-sim --help` gives runs as written, with rsu as the client: the
# client starts once the simulator has printed "ready", never after a sleep, so it finds the
# socket every time. Five runs, as a race would show in some of them.
#   quick_start_test.sh RILD_OEM_SIM RSU RSU_SANDBOX
set -uo pipefail
[ "$#" -eq 3 ] || { echo "usage: quick_start_test.sh RILD_OEM_SIM RSU RSU_SANDBOX" >&2; exit 2; }
sim=$1 rsu=$2 sandbox=$3
help=$("$sim" --help)
# The command: from "rsu-sandbox bash -c '" to the line that closes its quote.
body=$(printf '%s\n' "$help" | awk '
  /^  rsu-sandbox bash -c '\''/ { inside = 1; sub(/^  rsu-sandbox bash -c '\''/, "") }
  inside { line = $0; if (sub(/'\''$/, "", line)) { print line; exit } print line }')
[ -n "$body" ] || { echo "FAIL: no rsu-sandbox quick start in rild-oem-sim --help"; exit 1; }
if printf '%s\n' "$body" | grep -qw sleep; then
  echo "FAIL: the quick start sleeps instead of waiting for ready:"; printf '%s\n' "$body"; exit 1
fi
# The client runs only after the ready line was read (a race shows in one run of ten or so: five
# runs alone would miss it).
if ! printf '%s\n' "$body" | grep -q 'read -r [^;]*SIM\[0\][^;]* && your-client'; then
  echo "FAIL: the quick start does not start the client after reading ready:"; printf '%s\n' "$body"
  exit 1
fi
body=${body//"rild-oem-sim --scenario my.scenario"/"$sim"}
body=${body//your-client/"$rsu api-version"}
failures=0
for run in 1 2 3 4 5; do
  out=$(timeout 20 "$sandbox" bash -c "$body" 2>/dev/null)
  if ! grep -q '^api-version: result 2 (OK' <<<"$out"; then
    failures=$((failures + 1))
    echo "FAIL: run $run: the client did not get its reply:"
    printf '%s\n' "$out" | sed 's/^/    /'
  fi
done
echo "5 runs of the quick start, $failures failed"
[ "$failures" -eq 0 ]
