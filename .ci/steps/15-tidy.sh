#!/usr/bin/env bash
# clang-tidy with the checks of .clang-tidy over src/, tools/ and tests/support/, every finding an
# error (scripts/tidy.sh); then proof that it fails where it should: a copy of debuggable.cpp
# without the NOLINT on its atoi must be refused, as an error. Last, clang's thread-safety
# analysis over the library's locks with its doctored copies (tests/thread_safety.cmake), from the
# same clang configuration: they only parse, so nothing needs building.
# It uses build/tidy alone and checks nothing that depends on timing: CI runs it in the background,
# at the lowest priority, in the idle moments of the steps after it (.ci/run).
# ci: background
set -euo pipefail
cd "$(dirname "$0")/../.."

scripts/install-deps.sh --tidy
scripts/tidy.sh

echo "-- tidy: a copy of debuggable.cpp without its NOLINT"
work=build/tidy/self-check
mkdir -p "$work"
sed 's|  // NOLINT(cert-err34-c)$||' src/ril_client_adaptor/debuggable.cpp >"$work/debuggable.cpp"
if cmp -s src/ril_client_adaptor/debuggable.cpp "$work/debuggable.cpp"; then
  echo "tidy self-check: debuggable.cpp has no NOLINT(cert-err34-c) line to take out" >&2
  exit 1
fi
# Not in the database: clang-tidy takes the flags of the nearest entry, the real debuggable.cpp.
tidy="$(command -v clang-tidy-14 || command -v clang-tidy)"
if "$tidy" -p build/tidy/tidy-db --quiet "$work/debuggable.cpp" >"$work/log" 2>&1; then
  cat "$work/log" >&2
  echo "tidy self-check: the copy without NOLINT passed" >&2
  exit 1
fi
if ! grep -q "error: .*atoi.*\[cert-err34-c,-warnings-as-errors\]" "$work/log"; then
  cat "$work/log" >&2
  echo "tidy self-check: the copy failed, but not as an error of cert-err34-c" >&2
  exit 1
fi
echo "tidy self-check: the copy without NOLINT is refused (cert-err34-c, as an error)"

echo "-- thread-safety analysis"
ctest --test-dir build/tidy -R '^thread_safety' --output-on-failure
