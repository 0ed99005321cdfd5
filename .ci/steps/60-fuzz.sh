#!/usr/bin/env bash
# libFuzzer targets (fuzz/, preset "fuzz": clang with ASan and UBSan): each runs for a bounded
# time over a scratch copy of its seed corpus, both at once (one core each). A run that finds
# nothing exits 0; a crash, a failed check, a leak, a hang past -timeout or an out-of-memory
# makes the fuzzer exit nonzero and fails the step, with the input kept in build/fuzz/artifacts.
#   FUZZ_SECONDS=600 .ci/steps/60-fuzz.sh    (default 60 s per target)
#   FUZZ_ARGS='-seed=1 -max_len=512' ...     (more libFuzzer options for both targets)
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${FUZZ_SECONDS:-60}"
targets=(reply_fuzzer command_fuzzer)

scripts/install-deps.sh --extra
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j2

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
artifacts="$PWD/build/fuzz/artifacts"
mkdir -p "$artifacts"

pids=()
for t in "${targets[@]}"; do
  cp -r "fuzz/corpus/$t" "$work/$t"
  build/fuzz/fuzz/"$t" "$work/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/$t-" ${FUZZ_ARGS:-} >"$work/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t="${targets[$i]}"
  if wait "${pids[$i]}"; then
    # The closing line ("#N DONE cov: ... ft: ... corp: ...") and the executions.
    grep -E '^#[0-9]+[[:space:]]+DONE' "$work/$t.log" | tail -1 | sed "s/^/$t: /"
    grep -E '^stat::number_of_executed_units' "$work/$t.log" | sed "s/^/$t: /"
    echo "$t: corpus $(ls "fuzz/corpus/$t" | wc -l) seeds, $(ls "$work/$t" | wc -l) after the run"
  else
    echo "$t: FAILED (exit $?); the end of its log:" >&2
    tail -60 "$work/$t.log" >&2
    ls -l "$artifacts" >&2
    failed=1
  fi
done
exit "$failed"
