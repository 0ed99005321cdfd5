#!/usr/bin/env bash
# Benchmark smoke run: builds the bench preset, runs every benchmark case once and very briefly
# (each exchange case checks its results), and fails unless one exchange of the library makes
# exactly the system calls of the bare client (scripts/syscalls.sh, run by bench.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/bench.sh --quick
# The drivers pass zeroed buffers: their exit lines show only what the reply wrote (two seconds).
cmake --build build/bench --target rsu_debug_lines_to_stderr rsu-sandbox >/dev/null
ctest --test-dir build/bench -R '^caller_exit_lines_bench$' --output-on-failure
# rsu log on small generated captures (a few seconds): the generator, the script and the reader
# at work; the full sizes are for scripts/bench_log.sh by hand. The default suite's rsu, built
# already, rather than a Release build of its own: at these sizes the figures are not the point.
if [ -x build/default/tools/rsu/rsu ]; then
  scripts/bench_log.sh --quick build/default/tools/rsu/rsu
else
  scripts/bench_log.sh --quick
fi
