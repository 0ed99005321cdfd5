#!/usr/bin/env bash
# The whole test suite three more times: under valgrind memcheck (no error, no definite or
# indirect leak; a GCC build), and built by clang under AddressSanitizer with
# UndefinedBehaviorSanitizer (no recovery) and under ThreadSanitizer. Each is a preset with its own
# build directory, build/<preset>. GCC's ASan+UBSan and TSan presets (asan, tsan) stay for local
# runs: their runtime is a copy of clang's, so in CI they would run much the same checks over the
# same suite once more. The GCC build under valgrind stays: it sees what the sanitizers do not
# (reads of uninitialised memory).
#
# The valgrind run is mostly waiting (valgrind takes a second to start each process, and the
# lock tests wait their 5 s), so it goes on in the background while the sanitizer builds compile;
# its output follows at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."

scripts/install-deps.sh --extra
log="$(mktemp)"
valgrind_pid=
cleanup() {
  # A step that fails early stops the valgrind run too (its own process group).
  if [ -n "$valgrind_pid" ]; then kill -TERM -- "-$valgrind_pid" 2>/dev/null || true; fi
  rm -f "$log"
}
trap cleanup EXIT

echo "-- valgrind: build"
start=$SECONDS
cmake --preset valgrind >/dev/null
cmake --build --preset valgrind -j2
setsid ctest --preset valgrind >"$log" 2>&1 &
valgrind_pid=$!

for preset in clang-asan clang-tsan; do
  echo "-- $preset"
  preset_start=$SECONDS
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j2
  ctest --preset "$preset"
  echo "-- $preset: $((SECONDS - preset_start)) s"
done

echo "-- valgrind: tests"
status=0
wait "$valgrind_pid" || status=$?
valgrind_pid=
cat "$log"
[ "$status" -eq 0 ] || { echo "-- valgrind: FAILED" >&2; exit "$status"; }
echo "-- valgrind: $((SECONDS - start)) s from its build to its last test"
