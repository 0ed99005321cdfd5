#!/usr/bin/env bash
# The benchmark command: builds the bench preset, runs the suite, and reports every figure.
#
#   scripts/bench.sh            full run (about 5 minutes): timings as the median of 9 randomly
#                               interleaved repetitions, the concurrency and soak cases, the
#                               instruction and system call counts, and docs/exchange_time.png
#   scripts/bench.sh --quick    smoke run (well under a minute): every case once, very briefly,
#                               the system call check and the memory table; no plot
#
# Environment: RSU_BENCH_BUILD (default build/bench), RSU_BENCH_CPUS="client,peer" (default: the
# first two CPUs this process may use), RSU_BENCH_REPETITIONS (default 9).
# Results: $RSU_BENCH_BUILD/results/{timing,concurrency}.json and report.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
usage() { echo "usage: scripts/bench.sh [--quick]     (results in \${RSU_BENCH_BUILD:-build/bench}/results)"; }
quick=0
for arg in "$@"; do
  case "$arg" in
    --quick) quick=1 ;;
    -h | --help) usage; exit 0 ;;
    -*) echo "bench.sh: unknown option: $arg" >&2; usage >&2; exit 2 ;;
    *) echo "bench.sh: takes no argument: $arg" >&2; usage >&2; exit 2 ;;
  esac
done
build="${RSU_BENCH_BUILD:-build/bench}"
repetitions="${RSU_BENCH_REPETITIONS:-9}"
# The environment's values too are checked before anything is installed or built.
case "$repetitions" in
  '' | *[!0-9]* | 0*) echo "bench.sh: RSU_BENCH_REPETITIONS must be a whole number of 1 or more, not '$repetitions'" >&2; exit 2 ;;
esac
if [ -n "${RSU_BENCH_CPUS:-}" ] && ! [[ "$RSU_BENCH_CPUS" =~ ^[0-9]+,[0-9]+$ ]]; then
  echo "bench.sh: RSU_BENCH_CPUS must be \"client,peer\" (two CPU numbers; the same one twice for one core), not '$RSU_BENCH_CPUS'" >&2
  exit 2
fi

scripts/install-deps.sh --bench
if [ "$build" = build/bench ]; then
  cmake --preset bench >/dev/null
else
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRSU_BENCH=ON >/dev/null
fi
cmake --build "$build" --target rsu_bench rsu_exchange_driver rsu_peak_memory
if cmake --build "$build" --target help | grep -q '^rsu_simlock_java_bench:'; then
  cmake --build "$build" --target rsu_simlock_java_bench rsu_java_test_peer rsu_simlock_jni \
    rsu-sandbox
fi
bench="$build/bench/rsu_bench"
results="$build/results"
mkdir -p "$results"

# Everything timed side by side in one process, in a random order per repetition, so that the
# floor and the library see the same drift of a shared machine. The exchange/paired cases go
# further: floor and library take turns exchange by exchange, and each reports its own ratio.
timed='^(exchange/(floor|library)/(real_time|rsu_|ModemAPI_|reply_digits)|exchange/paired/|decode/|build/)'
if [ "$quick" -eq 1 ]; then
  "$bench" --benchmark_filter="$timed" --benchmark_min_time=0.001 \
    --benchmark_out="$results/timing.json" --benchmark_out_format=json >/dev/null
  "$bench" --benchmark_filter='concurrent|soak/rsu_get_api_version/exchanges:10000/' \
    --benchmark_out="$results/concurrency.json" --benchmark_out_format=json >/dev/null
else
  "$bench" --benchmark_filter="$timed" --benchmark_min_time=0.25 \
    --benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true \
    --benchmark_out="$results/timing.json" --benchmark_out_format=json >/dev/null
  "$bench" --benchmark_filter='concurrent|soak' \
    --benchmark_out="$results/concurrency.json" --benchmark_out_format=json >/dev/null
fi
python3 scripts/bench_report.py "$results/timing.json" "$results/concurrency.json" |
  tee "$results/report.txt"

echo
scripts/syscalls.sh "$build" | tee -a "$results/report.txt"
echo
echo "peak resident memory one exchange adds (scripts/peak_memory.sh):"
scripts/peak_memory.sh "$build" | tee -a "$results/report.txt"
echo
# The Java binding against the same call in C, where the Java API is built (scripts/bench_java.sh).
if [ -f "$build/bench/rsu-simlock-bench.jar" ]; then
  quick_arg=()
  [ "$quick" -eq 0 ] || quick_arg=(--quick)
  scripts/bench_java.sh "$build" "${quick_arg[@]}" | tee -a "$results/report.txt"
fi
if [ "$quick" -eq 0 ]; then
  echo
  scripts/instructions.sh "$build" | tee -a "$results/report.txt"
  echo
  # Debian's matplotlib is seen by the system's python, which need not be the first on PATH.
  plot_python=""
  for candidate in /usr/bin/python3 python3; do
    if "$candidate" -c 'import matplotlib' 2>/dev/null; then plot_python="$candidate"; break; fi
  done
  [ -n "$plot_python" ] || { echo "no python with matplotlib: scripts/install-deps.sh --bench" >&2; exit 1; }
  "$plot_python" scripts/plot_bench.py "$results/timing.json" docs/exchange_time.png
fi
