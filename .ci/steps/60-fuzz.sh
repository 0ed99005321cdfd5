#!/usr/bin/env bash
# libFuzzer targets (fuzz/, preset "fuzz": clang with ASan and UBSan): each runs for a bounded
# time over a scratch copy of its seed corpus, all at once (one core each; zip_fuzzer for half the
# time, over its seeds and those fuzz/make_zip_seeds.py makes, its allocations held to 64 MB so
# that one sized by what a zip claims fails it, not by what it holds). A run that finds
# nothing exits 0; a crash, a failed check, a leak, a hang past -timeout or an out-of-memory
# makes the fuzzer exit nonzero and fails the step, with the input kept in build/fuzz/artifacts.
#   FUZZ_SECONDS=600 .ci/steps/60-fuzz.sh    (default 60 s per target)
#   FUZZ_ARGS='-seed=1 -max_len=512' ...     (more libFuzzer options for every target)
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${FUZZ_SECONDS:-60}"
targets=(reply_fuzzer command_fuzzer zip_fuzzer)
# Per target: its seconds and options of its own.
declare -A target_seconds=([zip_fuzzer]=$(((seconds + 1) / 2)))
declare -A target_args=([zip_fuzzer]="-malloc_limit_mb=64 -max_len=65536")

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
  [ "$t" = zip_fuzzer ] && python3 fuzz/make_zip_seeds.py "$work/$t"
  # shellcheck disable=SC2086  # the options are words
  build/fuzz/fuzz/"$t" "$work/$t" -max_total_time="${target_seconds[$t]:-$seconds}" -timeout=10 \
    -rss_limit_mb=2048 ${target_args[$t]:-} -print_final_stats=1 \
    -artifact_prefix="$artifacts/$t-" ${FUZZ_ARGS:-} >"$work/$t.log" 2>&1 &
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
