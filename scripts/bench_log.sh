#!/usr/bin/env bash
# rsu log at field scale: time and peak memory on generated captures (bench/make_capture.py),
# beside `grep -c` on the same file in the same run.
#
#   scripts/bench_log.sh [--quick] [--before RSU] [--dir DIR] [RSU]
#
#   RSU        the rsu binary to measure (default: build/bench's, built here)
#   --before   another rsu binary (say, an older build) measured in the same run, beside it
#   --quick    one tiny size of each case (a few seconds; CI's smoke step)
#   --dir      scratch directory for the captures (default build/bench-log; several GB in a full
#              run, made on demand and kept for the next run; never in the repository)
#
# Prints a Markdown table: per capture its size, `grep -c` time, then per binary the text and
# --json times, MB/s and the ratio to grep, and peak resident memory (/usr/bin/time's maximum
# resident set size); standard input (`<` and a pipe, and the pipe alone) beside the file, in
# five rounds; and the two growth cases at four sizes each, where doubling the input should about
# double the time.
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
before=""
dir=build/bench-log
rsu=""
usage() { echo "usage: scripts/bench_log.sh [--quick] [--before RSU] [--dir DIR] [RSU]"; }
refuse() { echo "bench_log.sh: $1" >&2; usage >&2; exit 2; }
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --before | --dir)
      [ "$#" -ge 2 ] && [ -n "$2" ] || refuse "$1 needs a value"
      if [ "$1" = --before ]; then before="$2"; else dir="$2"; fi
      shift ;;
    -h | --help) usage; exit 0 ;;
    -*) refuse "unknown option: $1" ;;
    *) [ -z "$rsu" ] || refuse "one RSU at most, not: $rsu $1"; rsu="$1" ;;
  esac
  shift
done
if [ -z "$rsu" ]; then
  scripts/install-deps.sh --bench
  cmake --preset bench >/dev/null
  cmake --build build/bench --target rsu >/dev/null
  rsu=build/bench/tools/rsu/rsu
fi
mkdir -p "$dir"
binaries=("$rsu")
[ -z "$before" ] || binaries=("$before" "$rsu")

# capture NAME ARGS...: makes $dir/NAME once (same arguments, same bytes: the seed is fixed).
capture() {
  local name="$1"
  shift
  local file="$dir/$name" stamp="$dir/$name.args"
  if [ ! -f "$file" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$*" ]; then
    python3 bench/make_capture.py "$@" "$file"
    echo "$*" >"$stamp"
  fi
  echo "$file"
}

# measure CMD...: "seconds peak_KiB" of one run (its output discarded, its exit code ignored:
# rsu log exits 1 when a capture holds a failed exchange, 65 when it holds none). The time is
# taken to the millisecond around the run; /usr/bin/time gives the peak.
# The output goes to a file, not /dev/null: grep stops at its first match when it sees that.
measure() {
  local out start end
  out=$(mktemp)
  start=$(date +%s%N)
  /usr/bin/time -f '%M' -o "$out" "$@" >"$dir/output" 2>&1 || true
  end=$(date +%s%N)
  echo "$(awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }') $(tail -n 1 "$out")"
  rm -f "$out" "$dir/output"
}

mb() { awk -v b="$1" 'BEGIN { printf "%.0f", b / 1048576 }'; }
rate() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.0f", (s > 0 ? b / 1048576 / s : 0) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (b > 0 ? a / b : 0) }'; }
memory() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# In the smoke run, first that rsu log reads what the generator writes: the library's lines hold
# failed exchanges (exit 1), a capture without them holds none (exit 65).
if [ "$quick" -eq 1 ]; then
  for case_args in "1 noise --size 1M" "65 noise --size 1M --library 0"; do
    read -r want args <<<"$case_args"
    # shellcheck disable=SC2086
    file=$(capture "check-$want.txt" $args)
    rc=0
    "$rsu" log --json "$file" >"$dir/output" 2>&1 || rc=$?
    if [ "$rc" -ne "$want" ]; then
      echo "bench_log: rsu log $file exited $rc, not $want:" >&2
      head -n 5 "$dir/output" >&2
      exit 1
    fi
  done
fi

# The big captures: text and --json beside grep -c, and the peak memory.
header="| capture | MB | grep -c s |"
rule="|---|---|---|"
for b in "${binaries[@]}"; do
  header+=" $b: text s (MB/s, × grep) | --json s | peak MB |"
  rule+="---|---|---|"
done
echo "$header"
echo "$rule"
if [ "$quick" -eq 1 ]; then
  sizes=("noise 2M")
  extra=()
else
  sizes=("noise 10M" "noise 200M" "noise 1G")
  extra=("no-library 1G" "library-heavy 210M")
fi
for run_args in "${sizes[@]}" "${extra[@]}"; do
  read -r kind size <<<"$run_args"
  case "$kind" in
    noise) file=$(capture "noise-$size.txt" noise --size "$size") ;;
    no-library) file=$(capture "nolib-$size.txt" noise --size "$size" --library 0) ;;
    library-heavy) file=$(capture "heavy-$size.txt" noise --size "$size" --library 0.9) ;;
  esac
  bytes=$(stat -c %s "$file")
  if [ "$kind" = noise ] && { [ "$quick" -eq 1 ] || [ "$size" = 1G ]; }; then
    stdin_file="$file"
    stdin_bytes="$bytes"
  fi
  cat "$file" >/dev/null  # in the page cache for everyone
  read -r grep_s _ <<<"$(measure grep -c '\[RSU\]' "$file")"
  row="| $kind | $(mb "$bytes") | $grep_s |"
  for b in "${binaries[@]}"; do
    read -r text_s text_kb <<<"$(measure "$b" log "$file")"
    read -r json_s json_kb <<<"$(measure "$b" log --json "$file")"
    peak=$(( text_kb > json_kb ? text_kb : json_kb ))
    row+=" $text_s ($(rate "$bytes" "$text_s"), $(ratio "$text_s" "$grep_s")×) | $json_s | $(memory "$peak") |"
  done
  echo "$row"
done

# Standard input beside the file, on the largest noise capture, and the pipe alone
# (`cat file | wc -c`): what the machine's pipe costs without rsu. Five rounds, the readings of a
# round one after the other; each cell is the median, then the range.
spread() { tr ' ' '\n' | sort -n | awk '{ v[NR] = $1 } END { printf "%s (%s-%s)", v[int((NR + 1) / 2)], v[1], v[NR] }'; }
echo
echo "| standard input ($(mb "$stdin_bytes") MB noise, text, 5 rounds) | by name s | < file s | cat file \| s | cat file \| wc -c s |"
echo "|---|---|---|---|---|"
# shellcheck disable=SC2016 # the inner shell expands $0 and $1
for b in "${binaries[@]}"; do
  named=() redirected=() piped=() alone=()
  for _ in 1 2 3 4 5; do
    read -r t _ <<<"$(measure "$b" log "$stdin_file")"; named+=("$t")
    read -r t _ <<<"$(measure bash -c '"$0" log - <"$1"' "$b" "$stdin_file")"; redirected+=("$t")
    read -r t _ <<<"$(measure bash -c 'cat "$1" | "$0" log -' "$b" "$stdin_file")"; piped+=("$t")
    read -r t _ <<<"$(measure bash -c 'cat "$0" | wc -c' "$stdin_file")"; alone+=("$t")
  done
  echo "| $b | $(spread <<<"${named[*]}") | $(spread <<<"${redirected[*]}") | $(spread <<<"${piped[*]}") | $(spread <<<"${alone[*]}") |"
done

# The growth cases: doubling the count should about double the time.
if [ "$quick" -eq 1 ]; then
  counts_denied=(200)
  counts_churn=(200)
else
  counts_denied=(2000 4000 8000 16000)
  counts_churn=(5000 10000 20000 40000)
fi
echo
header="| growth case | count | MB |"
rule="|---|---|---|"
for b in "${binaries[@]}"; do
  header+=" $b: s | peak MB |"
  rule+="---|---|"
done
echo "$header"
echo "$rule"
for kind in connect-denied churn; do
  if [ "$kind" = churn ]; then counts=("${counts_churn[@]}"); else counts=("${counts_denied[@]}"); fi
  for count in "${counts[@]}"; do
    file=$(capture "$kind-$count.txt" "$kind" --count "$count")
    row="| $kind | $count | $(mb "$(stat -c %s "$file")") |"
    for b in "${binaries[@]}"; do
      read -r s kb <<<"$(measure "$b" log "$file")"
      row+=" $s | $(memory "$kb") |"
    done
    echo "$row"
  done
done
