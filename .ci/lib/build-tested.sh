#!/usr/bin/env bash
# Builds, of a configured build, only what the tests that a CTest selection runs need: every file
# of the build named in their commands and environments (and in the test-run wrappers those name),
# that the build makes. A step whose test preset leaves tests out (HWASan's no-library ones, say)
# then compiles nothing it will not run; a test whose file was left unbuilt fails, never passes.
#   .ci/lib/build-tested.sh BUILD_DIR [CTEST_ARGS...]     e.g. build/hwasan --preset hwasan-ci
set -euo pipefail
build="$(cd "$1" && pwd)"
shift
outputs="$(ninja -C "$build" -t targets all | sed 's/: [^:]*$//')"
named="$(ctest --test-dir "$build" --show-only=json-v1 "$@" | grep -o "$build/[^\" :;=,]*" | sort -u)"
wrappers="$(grep -x "$build/test-run/.*" <<<"$named" || true)"
if [ -n "$wrappers" ]; then
  # shellcheck disable=SC2086
  named="$(printf '%s\n' "$named"; grep -oh "$build/[^\" :;=,]*" $wrappers | sort -u)"
fi
targets=()
while IFS= read -r path; do
  relative="${path#"$build"/}"
  if grep -qxF "$relative" <<<"$outputs"; then targets+=("$relative"); fi
done <<<"$named"
[ "${#targets[@]}" -gt 0 ] || { echo "build-tested: no test of $build names a file it builds" >&2; exit 1; }
echo "build-tested: ${#targets[@]} files that the selected tests of $build use"
cmake --build "$build" -j2 --target "${targets[@]}"
