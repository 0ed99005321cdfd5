#!/usr/bin/env bash
# rsu log at field scale: time and peak memory on generated captures (bench/make_capture.py),
# beside `grep -c` on the same file in the same run.
#
#   scripts/bench_log.sh [--quick] [--before RSU] [--dir DIR] [--runs N] [--folder NxSIZE] [RSU]
#
#   RSU        the rsu binary to measure (default: build/bench's, built here)
#   --before   another rsu binary (say, an older build) measured in the same run, beside it
#   --quick    one tiny size of each case (a few seconds; CI's smoke step)
#   --dir      scratch directory for the captures (default build/bench-log; several GB in a full
#              run, made on demand and kept for the next run; never in the repository)
#   --runs     runs of each command per capture, interleaved, of which the median is given
#              (default 5; 3 with --quick)
#   --folder   the folder case's captures: N of SIZE (default 8x256M; 8x1G is 8 GB of TMPDIR)
#
# Prints Markdown tables: per capture its size, the baseline `LC_ALL=C grep -c` time, then per
# binary the text and --json times, MB/s and the ratio to grep, and peak resident memory
# (/usr/bin/time's maximum resident set size), each the median of --runs runs, the commands
# interleaved run by run, the file in the page cache; --trace's peak beside the plain run's;
# standard input (`<` and a pipe, and the pipe alone) beside the file; the two growth cases at four sizes each, where
# doubling the input should about double the time; a folder of captures read with -j 1 against
# -j N on N cores (8, and all of them), beside grep -c one file after another against N greps at
# once on the same cores (8 of 256 MB, made in TMPDIR and removed after), with the load; and the
# descriptors a run of 1,500 small sources holds at ulimit -n 1024.
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
before=""
folder_arg=""
dir=build/bench-log
rsu=""
runs=""
usage() { echo "usage: scripts/bench_log.sh [--quick] [--before RSU] [--dir DIR] [--runs N] [--folder NxSIZE] [RSU]"; }
refuse() { echo "bench_log.sh: $1" >&2; usage >&2; exit 2; }
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --before | --dir | --runs | --folder)
      [ "$#" -ge 2 ] && [ -n "$2" ] || refuse "$1 needs a value"
      case "$1" in
        --before) before="$2" ;;
        --dir) dir="$2" ;;
        --folder) [[ "$2" =~ ^[1-9][0-9]*x[1-9][0-9]*[KMG]?$ ]] || refuse "--folder takes NxSIZE (8x1G), not $2"; folder_arg="$2" ;;
        *) runs="$2" ;;
      esac
      shift ;;
    -h | --help) usage; exit 0 ;;
    -*) refuse "unknown option: $1" ;;
    *) [ -z "$rsu" ] || refuse "one RSU at most, not: $rsu $1"; rsu="$1" ;;
  esac
  shift
done
# Every value is checked before anything is installed, built or generated.
case "$runs" in
  '') ;;
  *[!0-9]* | 0*) refuse "--runs must be a whole number of 1 or more, not '$runs'" ;;
esac
for binary in "$before" "$rsu"; do
  if [ -n "$binary" ] && { [ ! -f "$binary" ] || [ ! -x "$binary" ]; }; then
    refuse "not an executable file: $binary"
  fi
done
if [ -z "$rsu" ]; then
  scripts/install-deps.sh --bench
  cmake --preset bench >/dev/null
  cmake --build build/bench --target rsu >/dev/null
  rsu=build/bench/tools/rsu/rsu
fi
[ -n "$runs" ] || runs=$([ "$quick" -eq 1 ] && echo 3 || echo 5)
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

# median "a b c ...": the middle value (the mean of the two middle ones for an even count).
median() {
  tr ' ' '\n' <<<"$*" | grep -v '^$' | sort -g |
    awk '{ v[NR] = $1 } END { if (NR % 2) printf "%.3f", v[(NR + 1) / 2];
                              else printf "%.3f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
maximum() { tr ' ' '\n' <<<"$*" | grep -v '^$' | sort -g | tail -n 1; }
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

# The big captures: text and --json beside the baseline, LC_ALL=C grep -c (its fixed-string
# search, not a locale's), each the median of $runs runs, the commands taking turns in every run.
header="| capture | MB | LC_ALL=C grep -c s |"
rule="|---|---|---|"
for b in "${binaries[@]}"; do
  header+=" $b: text s (MB/s, × grep) | --json s (× grep) | peak MB |"
  rule+="---|---|---|"
done
echo "Medians of $runs runs each, interleaved; load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores."
echo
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
  if [ "$kind" = library-heavy ] || [ "$quick" -eq 1 ]; then heavy_file="$file"; fi
  cat "$file" >/dev/null  # in the page cache for everyone
  grep_times=""
  declare -A text_times=() json_times=() peaks=()
  for ((r = 0; r < runs; r++)); do
    read -r s _ <<<"$(measure env LC_ALL=C grep -c '\[RSU\]' "$file")"
    grep_times+=" $s"
    for b in "${binaries[@]}"; do
      read -r s kb <<<"$(measure "$b" log "$file")"
      text_times[$b]+=" $s"
      peaks[$b]+=" $kb"
      read -r s kb <<<"$(measure "$b" log --json "$file")"
      json_times[$b]+=" $s"
      peaks[$b]+=" $kb"
    done
  done
  grep_s=$(median $grep_times)
  row="| $kind | $(mb "$bytes") | $grep_s |"
  for b in "${binaries[@]}"; do
    text_s=$(median ${text_times[$b]})
    json_s=$(median ${json_times[$b]})
    row+=" $text_s ($(rate "$bytes" "$text_s"), $(ratio "$text_s" "$grep_s")×) | $json_s ($(ratio "$json_s" "$grep_s")×) | $(memory "$(maximum ${peaks[$b]})") |"
  done
  echo "$row"
  unset text_times json_times peaks
done

# --trace streams: its peak memory is the plain run's, on the capture with the most exchanges.
echo
echo "| --trace ($(basename "$heavy_file"), $(mb "$(stat -c %s "$heavy_file")") MB) | text peak MB | --trace peak MB | --trace s |"
echo "|---|---|---|---|"
for b in "${binaries[@]}"; do
  read -r _ plain_kb <<<"$(measure "$b" log "$heavy_file")"
  read -r trace_s trace_kb <<<"$(measure "$b" log "$heavy_file" --trace "$dir/trace.json")"
  rm -f "$dir/trace.json"
  echo "| $b | $(memory "$plain_kb") | $(memory "$trace_kb") | $trace_s |"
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

# A folder of captures: rsu log -j 1 against -j N, beside `grep -c` on one file after another
# against N greps at once (xargs -P N), on the same N cores (taskset -c 0-(N-1)), N = 8 (where
# the machine has 8) and all the cores. Made in TMPDIR for this run and removed after.
if [ -n "$folder_arg" ]; then
  folder_count=${folder_arg%%x*}
  folder_size=${folder_arg#*x}
elif [ "$quick" -eq 1 ]; then
  folder_count=4
  folder_size=1M
else
  folder_count=8
  folder_size=256M
fi
cores=$(nproc)
folder=$(mktemp -d "${TMPDIR:-/tmp}/bench_log_folder.XXXXXX")
trap 'rm -rf "$folder"' EXIT
seq 1 "$folder_count" | xargs -P 4 -I{} \
  python3 bench/make_capture.py noise --size "$folder_size" --seed {} "$folder/capture-{}.txt"
cat "$folder"/* >/dev/null
folder_bytes=$(du -sb "$folder" | cut -f1)
widths=()
[ "$cores" -le 8 ] || widths+=(8)
widths+=("$cores")
# cpu CMD...: "seconds cpu_seconds" of one run (user + system, /usr/bin/time's).
cpu() {
  local out start end
  out=$(mktemp)
  start=$(date +%s%N)
  /usr/bin/time -f '%U %S' -o "$out" "$@" >"$dir/output" 2>&1 || true
  end=$(date +%s%N)
  echo "$(awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }') $(tail -n 1 "$out" | awk '{ printf "%.2f", $1 + $2 }')"
  rm -f "$out" "$dir/output"
}
echo
echo "$folder_count captures of $folder_size ($(mb "$folder_bytes") MB), $cores cores, load before $(cut -d' ' -f1 /proc/loadavg); medians of $runs runs, interleaved; taskset -c 0-(N-1) for all:"
echo
echo "| binary | N cores | rsu -j 1 s | rsu -j N s (CPU s) | speed-up | / N | grep one by one s | N greps at once s | grep's speed-up | rsu's / grep's | peak MB -j 1 / -j N |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
# shellcheck disable=SC2016 # the inner shells expand their own arguments
for b in "${binaries[@]}"; do
  for n in "${widths[@]}"; do
    pin=(taskset -c "0-$((n - 1))")
    serial_times="" parallel_times="" cpu_times="" gs_times="" gp_times=""
    serial_peak=0 parallel_peak=0
    for ((r = 0; r < runs; r++)); do
      read -r s kb <<<"$(measure "${pin[@]}" "$b" log -j 1 "$folder")"
      serial_times+=" $s"; serial_peak=$(maximum "$serial_peak $kb")
      read -r s kb <<<"$(measure "${pin[@]}" "$b" log -j "$n" "$folder")"
      parallel_times+=" $s"; parallel_peak=$(maximum "$parallel_peak $kb")
      read -r _ c <<<"$(cpu "${pin[@]}" "$b" log -j "$n" "$folder")"
      cpu_times+=" $c"
      read -r s _ <<<"$(measure "${pin[@]}" bash -c 'for f in "$0"/*; do LC_ALL=C grep -c "\[RSU\]" "$f"; done' "$folder")"
      gs_times+=" $s"
      read -r s _ <<<"$(measure "${pin[@]}" bash -c 'ls "$0"/* | LC_ALL=C xargs -P "$1" -n 1 grep -c "\[RSU\]"' "$folder" "$n")"
      gp_times+=" $s"
    done
    serial_s=$(median $serial_times)
    parallel_s=$(median $parallel_times)
    gs=$(median $gs_times)
    gp=$(median $gp_times)
    speedup=$(ratio "$serial_s" "$parallel_s")
    grep_speedup=$(ratio "$gs" "$gp")
    echo "| $b | $n | $serial_s | $parallel_s ($(median $cpu_times)) | $speedup× | $(awk -v s="$speedup" -v c="$n" 'BEGIN { printf "%.2f", s / c }') | $gs | $gp | $grep_speedup× | $(awk -v a="$speedup" -v g="$grep_speedup" 'BEGIN { printf "%.2f", (g > 0 ? a / g : 0) }') | $(memory "$serial_peak") / $(memory "$parallel_peak") |"
  done
done

# Descriptors: many small sources behind a first one that takes longer, so that they finish and
# wait, at `ulimit -n 1024`; the most descriptors the run held at once (its /proc/PID/fd, looked
# at every few milliseconds) and how it ended. One file per waiting source would need a
# descriptor each.
if [ "$quick" -eq 1 ]; then many_count=200; else many_count=1500; fi
many=$(mktemp -d "${TMPDIR:-/tmp}/bench_log_many.XXXXXX")
trap 'rm -rf "$folder" "$many"' EXIT
ln "$folder/capture-1.txt" "$many/a-first.txt" 2>/dev/null || cp "$folder/capture-1.txt" "$many/a-first.txt"
python3 bench/make_capture.py noise --size 4K --library 0.5 --seed 7 "$many/small.txt"
python3 -c 'import sys, shutil
for i in range(int(sys.argv[2])): shutil.copyfile(sys.argv[1] + "/small.txt", "%s/s%05d.txt" % (sys.argv[1], i))' "$many" "$many_count"
rm "$many/small.txt"
# fds CMD...: "exit_code peak_descriptors" of one run.
fds() {
  local pid peak=0 n rc=0
  "$@" >"$dir/output" 2>&1 &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    n=$(find "/proc/$pid/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l)
    [ "$n" -le "$peak" ] || peak=$n
    sleep 0.002
  done
  wait "$pid" || rc=$?
  rm -f "$dir/output"
  echo "$rc $peak"
}
echo
echo "| descriptors: $many_count sources of 4 KB behind one of $folder_size, ulimit -n 1024 | -j | exit | peak descriptors |"
echo "|---|---|---|---|"
for b in "${binaries[@]}"; do
  for j in 2 "$cores"; do
    read -r rc peak <<<"$(ulimit -n 1024; fds "$b" log -j "$j" "$many")"
    echo "| $b | $j | $rc | $peak |"
  done
done
echo
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
