#!/usr/bin/env bash
# System calls per exchange: the library's must be exactly the floor's (socket, connect, three
# sends, two receives, close). Fails otherwise.
#
#   scripts/syscalls.sh [BUILD_DIR]     (default build/bench, made by `cmake --preset bench`)
#
# strace -ff writes one trace per thread. In the calling thread's trace, the N measured exchanges
# lie between the driver's two marker calls (write(-1, "rsu-begin"/"rsu-end")); every call there is
# counted and divided by N. The fake peer's thread has its own trace and is not counted. Log lines
# go through liblog to an empty sink, so liblog's own calls (if it made any) would show up here too.
set -euo pipefail
cd "$(dirname "$0")/.."
usage() { echo "usage: scripts/syscalls.sh [BUILD_DIR]     (default build/bench)"; }
# shellcheck source=lib/build-dir-arg.sh
source scripts/lib/build-dir-arg.sh
build_dir_arg build/bench "$@"
driver="$build/bench/rsu_exchange_driver"
[ -x "$driver" ] || { echo "no $driver: build with cmake --preset bench first" >&2; exit 1; }
command -v strace >/dev/null || { echo "strace is missing: scripts/install-deps.sh --bench" >&2; exit 1; }

count=1000
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# calls_per_exchange <label> [driver args]: "name count" lines, per exchange, sorted by name.
calls_per_exchange() {
  local label="$1"; shift
  mkdir "$work/$label"
  strace -ff -o "$work/$label/trace" "$driver" "$@" "$count" >/dev/null
  local trace
  trace=$(grep -l 'rsu-begin' "$work/$label"/trace.*)
  awk '/rsu-end/ { on = 0 } on { sub(/\(.*/, ""); print } /rsu-begin/ { on = 1 }' "$trace" \
    >"$work/$label.sequence"
  sort "$work/$label.sequence" | uniq -c | awk -v n="$count" '{ printf "%s %g\n", $2, $1 / n }'
}

library=$(calls_per_exchange library)
floor=$(calls_per_exchange floor --floor)

echo "system calls per exchange, calling thread only, $count exchanges of a 2-byte reply:"
join -a1 -a2 -e 0 -o 0,1.2,2.2 <(echo "$library") <(echo "$floor") |
  awk 'BEGIN { printf "  %-12s %8s %8s\n", "call", "library", "floor" }
       { printf "  %-12s %8s %8s\n", $1, $2, $3; lib += $2; flo += $3 }
       END { printf "  %-12s %8s %8s\n", "total", lib, flo }'
if [ "$library" != "$floor" ] || ! cmp -s "$work/library.sequence" "$work/floor.sequence"; then
  echo "FAIL: the library's system calls differ from the floor's" >&2
  exit 1
fi
echo "OK: the library makes exactly the floor's system calls, in the same order:" \
  $(head -8 "$work/library.sequence")
