#!/usr/bin/env bash
# Builds, of a configured build, only what the tests that a CTest selection runs need: every file
# of the build named in their commands and properties (and in the test-run wrappers those name)
# that the build makes. A step whose test preset leaves tests out (HWASan's no-library ones, the
# abi label's doctored library everywhere but the default build) then compiles nothing it will
# not run; a test whose file was left unbuilt fails, never passes.
#   .ci/lib/build-tested.sh BUILD_DIR [CTEST_ARGS...]     e.g. build/hwasan --preset hwasan-ci
set -euo pipefail
build="$(cd "$1" && pwd)"
shift
# The selection's names (ctest leaves a command out of its listing while its binary is unbuilt,
# so the commands come from the CTestTestfile.cmake files).
names="$(ctest --test-dir "$build" --show-only=json-v1 "$@" |
         python3 -c 'import json, sys; print("\n".join(t["name"] for t in json.load(sys.stdin)["tests"]))')"
outputs="$(ninja -C "$build" -t targets all | sed 's/: [^:]*$//')"
mapfile -t targets < <(python3 - "$build" "$names" "$outputs" <<'PYTHON'
import os, re, sys

build, names, outputs = sys.argv[1], set(sys.argv[2].split("\n")), set(sys.argv[3].split("\n"))
path = re.compile(re.escape(build) + r'/[^" :;=,\]\[]+')
texts = {}
for folder, _, files in os.walk(build):
    if "CTestTestfile.cmake" not in files:
        continue
    for line in open(os.path.join(folder, "CTestTestfile.cmake")):
        m = re.match(r'\s*(add_test|set_tests_properties)\(\[=\[(.*?)\]=\]', line)
        if m:
            texts.setdefault(m.group(2), []).append(line)
named = set()
for name in names:
    for line in texts.get(name, []):
        named.update(path.findall(line))
# What the test-run wrappers start.
for p in list(named):
    if p.startswith(build + "/test-run/") and os.path.isfile(p):
        named.update(path.findall(open(p).read()))
for p in sorted(named):
    relative = os.path.relpath(p, build)
    if relative in outputs:
        print(relative)
PYTHON
)
[ "${#targets[@]}" -gt 0 ] || { echo "build-tested: no test of $build names a file it builds" >&2; exit 1; }
echo "build-tested: the ${#targets[@]} files of $build that its selected tests use"
cmake --build "$build" -j2 --target "${targets[@]}"
