#!/usr/bin/env bash
# Peak resident memory that one exchange adds to the calling process, for peers that announce a
# body length and send all, some or none of it. Each case runs in a process of its own
# (bench/peak_memory.cpp), for a plain reply (rsu_get_api_version) and for the shared key.
#
#   scripts/peak_memory.sh [BUILD_DIR]     (default build/bench, made by `cmake --preset bench`)
set -euo pipefail
cd "$(dirname "$0")/.."
usage() { echo "usage: scripts/peak_memory.sh [BUILD_DIR]     (default build/bench)"; }
# shellcheck source=lib/build-dir-arg.sh
source scripts/lib/build-dir-arg.sh
build_dir_arg build/bench "$@"
tool="$build/bench/rsu_peak_memory"
[ -x "$tool" ] || { echo "no $tool: build with cmake --preset bench first" >&2; exit 1; }

# announced sent: the peer closes after the bytes sent unless it sent the whole body.
cases=(
  "0 0"
  "65536 65536"
  "16777216 16777216"
  "16777216 1048576"
  "1073741824 0"
  "2147483646 4"
  "2147483647 0"
  "2147483647 67108864"
)

# added: growth of getrusage's ru_maxrss; HWM added: growth of VmHWM after resetting it just
# before the call (-1 where the kernel refuses the reset).
printf '%-12s %11s %10s %10s %11s %11s %9s\n' request announced sent result "added KiB" \
  "HWM added" ms
for request in api_version shared_key; do
  flag=()
  [ "$request" = shared_key ] && flag=(--shared-key)
  for c in "${cases[@]}"; do
    read -r announced sent <<<"$c"
    line=$("$tool" "${flag[@]}" "$announced" "$sent")
    value() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<" $line"; }
    printf '%-12s %11s %10s %10s %11s %11s %9s\n' "$request" "$announced" "$sent" \
      "$(value result)" "$(value added_kib)" "$(value hwm_added_kib)" "$(value ms)"
  done
done
