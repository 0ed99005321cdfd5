#!/usr/bin/env bash
# User-space instructions per exchange, counted by valgrind's callgrind (a count, not a time: it
# repeats exactly for the same binary and inputs, whatever else the machine is doing).
#
#   scripts/instructions.sh [BUILD_DIR]     (default build/bench, made by `cmake --preset bench`)
#
# The driver (bench/exchange_driver.cpp) runs rsu_get_api_version of librsu_simlock.so, reply
# "0102", against the in-process fake rild-oem, with every log line formatted by liblog and
# dropped by an empty sink. Method:
#   - library total: callgrind collects only while the calling thread is inside
#     rsu_get_api_version (--toggle-collect), so the fake peer's thread and the driver are left out;
#   - library own:   the same, with collection also switched off inside __android_log_print (a
#     second --toggle-collect), i.e. the total minus everything liblog (and the vsnprintf and
#     sink below it) does;
#   - liblog:        total minus own;
#   - floor:         collection only inside FloorClient::Exchange, the bare client.
# Each is run for two counts, N1 and N2, after the same warm-up; the figure is the difference
# divided by N2 - N1, so the one-time work of the first call (creating the adaptor, reading
# ro.debuggable, the dynamic linker's lazy binding) cancels out. The own work includes everything
# the library calls outside liblog: libc (mutexes, malloc, the syscall wrappers), libcutils'
# socket_local_client, libstdc++.
set -euo pipefail
cd "$(dirname "$0")/.."
usage() { echo "usage: scripts/instructions.sh [BUILD_DIR]     (default build/bench)"; }
# shellcheck source=lib/build-dir-arg.sh
source scripts/lib/build-dir-arg.sh
build_dir_arg build/bench "$@"
driver="$build/bench/rsu_exchange_driver"
[ -x "$driver" ] || { echo "no $driver: build with cmake --preset bench first" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind is missing: scripts/install-deps.sh --bench" >&2; exit 1; }

n1=200
n2=1200
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# collected <label> <count> <driver args...> [-- valgrind args]: instructions collected.
collected() {
  local label="$1" count="$2"; shift 2
  local driver_args=() tool_args=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do driver_args+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  tool_args=("$@")
  valgrind --tool=callgrind --callgrind-out-file="$work/$label.$count" "${tool_args[@]}" \
    "$driver" "${driver_args[@]}" --warmup 10 "$count" >"$work/$label.$count.log" 2>&1 ||
    { cat "$work/$label.$count.log" >&2; exit 1; }
  sed -n 's/^==[0-9]*== Collected : \([0-9]*\)$/\1/p' "$work/$label.$count.log"
}

# per_exchange <label> <driver args...> -- <valgrind args>
per_exchange() {
  local label="$1"; shift
  local a b
  a=$(collected "$label" "$n1" "$@")
  b=$(collected "$label" "$n2" "$@")
  echo $(( (b - a) / (n2 - n1) ))
}

total=$(per_exchange total -- --toggle-collect=rsu_get_api_version)
own=$(per_exchange own -- --toggle-collect=rsu_get_api_version --toggle-collect=__android_log_print)
floor=$(per_exchange floor --floor -- '--toggle-collect=rsu::bench::FloorClient::Exchange*')

cat <<EOF
user-space instructions per exchange (callgrind, ($n2 - $n1) exchanges, rsu_get_api_version, 2-byte reply)
  library, whole call                      $total
  library own work (outside liblog)        $own   (target: at most 1500)
  liblog (formatting, sink)                $(( total - own ))
  floor (bare client, same syscalls)       $floor
  library own work above the floor         $(( own - floor ))
EOF

# Where the own work goes: self cost per exchange of each function, for the N2 run.
echo
echo "own work by function (self cost per exchange, N2 run incl. warm-up; top 25):"
callgrind_annotate --threshold=100 "$work/own.$n2" 2>/dev/null |
  sed -n '/file:function/,$p' |
  sed 's/(anonymous namespace)/{anonymous}/g' |
  sed -nE 's/^ *([0-9,]+) +\( *[0-9.]+%\) +[^:]*:([^ (]+).*$/\1 \2/p' |
  head -25 |
  while read -r cost name; do
    printf '  %6d  %s\n' $(( ${cost//,/} / (n2 + 10) )) "$name"
  done
