#!/usr/bin/env bash
# The operations' exit lines show the first four bytes of the caller's buffer on every build
# (debug priority): the reply, or whatever the caller left there. The project's own callers
# pass zeroed buffers, so their exit lines show only what the reply wrote: its bytes, then
# zeroes, and zeroes for a failure or a text reply. Each caller runs against a daemon whose
# replies are shorter than 4 bytes, then against one that fails them, then against none.
# Runs inside rsu-sandbox (CTest starts it so).
#   caller_exit_lines_test.sh --sim SIM [--rsu RSU] [--java "JAVA ARGS..."]
#                             [--shim SHIM] [--driver DRIVER] [--peak PEAK] [--bench BENCH]
#                             [--java-bench "JAVA ARGS..."]
set -uo pipefail
sim='' rsu='' java='' shim='' driver='' peak='' bench='' java_bench=''
while [ "$#" -gt 0 ]; do
  case "$1" in
    --java-bench) [ "$#" -ge 2 ] || exit 2; java_bench=$2; shift 2 ;;
    --sim | --rsu | --java | --shim | --driver | --peak | --bench)
      [ "$#" -ge 2 ] || { echo "caller_exit_lines_test: $1 needs a value" >&2; exit 2; }
      declare "${1#--}=$2"; shift 2 ;;
    *) echo "caller_exit_lines_test: unknown argument: $1" >&2; exit 2 ;;
  esac
done
work=$(mktemp -d)
sim_pid=
stop_sim() {
  if [ -n "$sim_pid" ]; then kill -TERM "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; fi
  sim_pid=
}
trap 'stop_sim; rm -rf "$work"' EXIT
failures=0
checked=0

start_sim() {  # start_sim SCENARIO_TEXT
  printf '%s\n' "$1" >"$work/scenario"
  rm -f "$work/ready"
  mkfifo "$work/ready"
  "$sim" --scenario "$work/scenario" >"$work/ready" 2>"$work/sim.log" &
  sim_pid=$!
  local line=
  read -r -t 30 line <"$work/ready" && [ "$line" = ready ] ||
    { echo "FAIL: rild-oem-sim did not start"; cat "$work/sim.log"; exit 1; }
}

# expect WHO LOG OPERATION LABEL HEX: LOG holds OPERATION's exit line with exactly HEX.
expect() {
  local who=$1 log=$2 op=$3 label=$4 hex=$5 line
  checked=$((checked + 1))
  line=$(grep -E -m1 "$op: ret=-?[0-9]+, \[${label}_buffer\]" "$log")
  if [ -z "$line" ]; then
    failures=$((failures + 1)); echo "FAIL: $who: no exit line of $op"; return
  fi
  if [[ "$line" != *"[${label}_buffer]$hex" ]]; then
    failures=$((failures + 1)); echo "FAIL: $who: $line (want [${label}_buffer]$hex)"
  fi
}

# zero_tails WHO LOG: every exit line in LOG shows the reply's bytes, then zeroes: a result n of
# 0 to 3 leaves 4 - n bytes of zeroes, a failure (all but -4, which writes the needed length)
# zeroes only. At least MIN lines.
zero_tails() {
  local who=$1 log=$2 min=$3 bad
  checked=$((checked + 1))
  bad=$(awk -v min="$min" '
    match($0, /: ret=-?[0-9]+, \[(status|key)_buffer\][0-9A-F]+/) {
      seen++
      split(substr($0, RSTART, RLENGTH), part, /ret=|, \[|\]/)
      n = part[2] + 0; hex = part[4]
      if (n == -4 || n >= 4) next
      from = n < 0 ? 1 : 2 * n + 1
      if (substr(hex, from) !~ /^0*$/) print
    }
    END { if (seen < min) print "only " seen + 0 " exit lines, not " min }' "$log")
  if [ -n "$bad" ]; then
    failures=$((failures + 1)); echo "FAIL: $who: not the reply's bytes then zeroes:"; echo "$bad" | head -n 5
  fi
}

# The operations with the buffer in their exit line, as rsu names them, the library's function,
# the exit line's label and the value a short reply gives.
ops=(
  "simlock-version rsu_get_simlock_version key 0A 3"
  "modem-status rsu_get_modem_status status 0B 5"
  "modem-config rsu_get_modem_config status 0C 6"
  "api-version rsu_get_api_version status 0D 7"
  "sim-slots rsu_get_sim_slots status 0E -"
)
short="simlock_version 0A
modem_status 0B
modem_config 0C
api_version 0D
sim_slots 0E"
# Failures and a text reply, which writes nothing: every exit line shows zeroes.
failing="on simlock-version error 3000
on modem-status error 42
on modem-config text OK
on api-version error 3001
on sim-slots close"

# run_callers TAG: each caller once over every operation, its lines in $work/TAG.*.log.
run_callers() {
  local tag=$1 entry name op label value id
  if [ -n "$rsu" ]; then
    : >"$work/$tag.rsu.log"
    : >"$work/$tag.rsu-request.log"
    for entry in "${ops[@]}"; do
      read -r name op label value id <<<"$entry"
      "$rsu" "$name" --log-level debug >/dev/null 2>>"$work/$tag.rsu.log"
      [ "$id" = - ] || "$rsu" request "$id" --log-level debug >/dev/null 2>>"$work/$tag.rsu-request.log"
    done
  fi
  if [ -n "$java" ]; then
    # shellcheck disable=SC2086 # the JVM's command line, as words
    env ${shim:+LD_PRELOAD=$shim} $java com.rsu.simlock.callers.ZeroedBufferCalls \
      >"$work/$tag.java.out" 2>"$work/$tag.java.log"
    grep -c 'ret=' "$work/$tag.java.log" >/dev/null ||
      { echo "FAIL: the JVM wrote no exit line:"; head -n 5 "$work/$tag.java.log" "$work/$tag.java.out"; failures=$((failures + 1)); }
  fi
}

# check_callers TAG HEX_OF_VALUE: HEX_OF_VALUE maps a short reply's value to the line's 8 digits.
check_callers() {
  local tag=$1 kind=$2 entry name op label value id hex who
  for entry in "${ops[@]}"; do
    read -r name op label value id <<<"$entry"
    if [ "$kind" = short ]; then hex=${value}000000; else hex=00000000; fi
    for who in rsu java; do
      [ -n "${!who}" ] || continue
      expect "$who ($tag)" "$work/$tag.$who.log" "$op" "$label" "$hex"
    done
    if [ -n "$rsu" ] && [ "$id" != - ]; then
      expect "rsu request $id ($tag)" "$work/$tag.rsu-request.log" "$op" "$label" "$hex"
    fi
  done
  for who in rsu rsu-request java; do
    local var=${who%-request}
    [ -n "${!var}" ] || continue
    zero_tails "$who ($tag)" "$work/$tag.$who.log" 4
  done
}

if [ -n "$rsu" ] || [ -n "$java" ]; then
  start_sim "$short"
  run_callers short
  stop_sim
  check_callers short short
  start_sim "$failing"
  run_callers failing
  stop_sim
  check_callers failing failing
  run_callers none        # no daemon: every call fails at the connect
  check_callers none none
fi

# The benchmarks' drivers, against their own in-process fake peers ("0102", or a body of the
# length given), through the shim: their sinks would drop every line.
if [ -n "$driver" ]; then
  LD_PRELOAD=$shim "$driver" --warmup 1 2 >/dev/null 2>"$work/driver.log"
  expect "rsu_exchange_driver" "$work/driver.log" rsu_get_api_version status 01020000
  zero_tails "rsu_exchange_driver" "$work/driver.log" 3
fi
if [ -n "$peak" ]; then
  # An empty body (result 0), a body cut short (-1): zeroes only.
  LD_PRELOAD=$shim "$peak" 0 0 >/dev/null 2>"$work/peak.log"
  LD_PRELOAD=$shim "$peak" 2147483646 4 >/dev/null 2>>"$work/peak.log"
  expect "rsu_peak_memory" "$work/peak.log" rsu_get_api_version status 00000000
  zero_tails "rsu_peak_memory" "$work/peak.log" 2
fi
if [ -n "$bench" ]; then
  # No case matches: only the warm-up exchange of main runs.
  LD_PRELOAD=$shim "$bench" --benchmark_filter=NO_SUCH_CASE >/dev/null 2>"$work/bench.log"
  expect "rsu_bench" "$work/bench.log" rsu_get_api_version status 01020000
  zero_tails "rsu_bench" "$work/bench.log" 1
fi
if [ -n "$java_bench" ]; then
  # The Java benchmark's C side and the binding, against the tests' in-process fake ("0102").
  # shellcheck disable=SC2086 # the JVM's command line, as words
  LD_PRELOAD=$shim $java_bench >/dev/null 2>"$work/java-bench.log"
  zero_tails "BindingBenchmark" "$work/java-bench.log" 4
fi

echo "$checked checks, $failures failed"
[ "$checked" -gt 0 ] && [ "$failures" -eq 0 ]
