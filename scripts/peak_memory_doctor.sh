#!/usr/bin/env bash
# Peak resident memory and time of `rsu doctor` over the files it reads (seapp_contexts and
# packages.list), generated here: small ones for the baseline, 30 and 300 MB of newlines, 30 MB
# in one line, /dev/zero, and a FIFO with nobody writing or with a writer that never stops. Each
# file is read line by line (one line of at most 4 KiB held, at most 16 MiB of a file read), and
# what is no regular file is refused unread: memory follows neither the file's size nor its kind.
# Each case runs as a process of its own under GNU time, inside rsu-sandbox.
#
#   scripts/peak_memory_doctor.sh [BUILD_DIR]     (default build/default)
set -euo pipefail
cd "$(dirname "$0")/.."
usage() { echo "usage: scripts/peak_memory_doctor.sh [BUILD_DIR]     (default build/default)"; }
# shellcheck source=lib/build-dir-arg.sh
source scripts/lib/build-dir-arg.sh
build_dir_arg build/default "$@"
rsu="$build/tools/rsu/rsu"
sandbox="$build/tools/sandbox/rsu-sandbox"
for tool in "$rsu" "$sandbox"; do
  [ -x "$tool" ] || { echo "no $tool: build with cmake --build --preset default first" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "no /usr/bin/time (GNU time): apt-get install time" >&2; exit 1; }

work=$(mktemp -d)
writer=
cleanup() {
  if [ -n "$writer" ]; then kill "$writer" 2>/dev/null || true; wait "$writer" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

printf 'user=_app seinfo=rsu name=com.example.unlock domain=rsu_app levelFrom=none\n' >"$work/small"
head -c $((30 << 20)) /dev/zero | tr '\0' '\n' >"$work/newlines30"
head -c $((300 << 20)) /dev/zero | tr '\0' '\n' >"$work/newlines300"
head -c $((30 << 20)) /dev/zero | tr '\0' 'x' >"$work/oneline30"
mkfifo "$work/fifo" "$work/fifo_fed"

# case NAME OPTION FILE: one run of rsu doctor --app with FILE as that option's file.
run_case() {
  local name=$1 option=$2 file=$3
  local out
  out=$(timeout 60 /usr/bin/time -f '%M %e' "$sandbox" "$rsu" doctor --json \
          --app com.example.unlock "$option" "$file" 2>&1 >/dev/null | tail -n 1) || true
  read -r kib seconds <<<"$out"
  printf '%-34s %-18s %10s %8s\n' "$name" "$option" "${kib:-?}" "${seconds:-?}"
}

printf '%-34s %-18s %10s %8s\n' case option "peak KiB" seconds
for option in --seapp-contexts --packages-list; do
  run_case "a one-line file" "$option" "$work/small"
  run_case "30 MB of newlines" "$option" "$work/newlines30"
  run_case "300 MB of newlines" "$option" "$work/newlines300"
  run_case "30 MB in one line" "$option" "$work/oneline30"
  run_case "/dev/zero" "$option" /dev/zero
  run_case "a FIFO nobody writes" "$option" "$work/fifo"
  yes 'user=_app name=x domain=y' >"$work/fifo_fed" &
  writer=$!
  run_case "a FIFO fed without end" "$option" "$work/fifo_fed"
  kill "$writer" 2>/dev/null || true
  wait "$writer" 2>/dev/null || true
  writer=
done
