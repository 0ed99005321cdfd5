#!/usr/bin/env bash
# The Java binding's benchmark (java/bench): SimLockModem.getApiVersion against
# rsu_get_api_version in C, same process, same fake daemon; the ratio of their wall times and the
# Java heap allocated per call. Runs in a private /dev/socket (rsu-sandbox).
#   scripts/bench_java.sh [BUILD_DIR] [--quick]     (default build/bench, built by scripts/bench.sh)
# RSU_BENCH_CPUS="a,b" pins the JVM (and so the fake's thread) to those CPUs.
set -euo pipefail
cd "$(dirname "$0")/.."
usage() { echo "usage: scripts/bench_java.sh [BUILD_DIR] [--quick]     (default build/bench, built by scripts/bench.sh)"; }
refuse() { echo "bench_java.sh: $1" >&2; usage >&2; exit 2; }
build=
rounds=61
calls=500
for arg in "$@"; do
  case "$arg" in
    --quick) rounds=3; calls=200 ;;
    -h | --help) usage; exit 0 ;;
    -*) refuse "unknown option: $arg" ;;
    *) [ -z "$build" ] || refuse "one BUILD_DIR at most, not: $build $arg"; build=$arg ;;
  esac
done
build="${build:-build/bench}"
build="$(cd "$build" && pwd)"
pin=()
[ -z "${RSU_BENCH_CPUS:-}" ] || pin=(taskset -c "$RSU_BENCH_CPUS")
"$build/tools/sandbox/rsu-sandbox" "${pin[@]}" java -Xshare:auto \
  -Djava.library.path="$build/src/jni" -Drsu.test.peer="$build/tests/librsu_java_test_peer.so" \
  -cp "$build/java/rsu-simlock.jar:$build/tests/rsu-simlock-tests.jar:$build/bench/rsu-simlock-bench.jar" \
  com.rsu.simlock.BindingBenchmark "$rounds" "$calls" 2> >(grep -v '^\[RSU\]' >&2)
