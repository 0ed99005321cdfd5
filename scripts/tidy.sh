#!/usr/bin/env bash
# clang-tidy over the project's own code with the checks of .clang-tidy, every finding an error:
# the sources of src/, tools/ (their unit tests aside, as tests/ is), tests/support/ and
# tests/java/ (the Java tests' native peer), and each header of those folders that none of them
# includes.
#   scripts/tidy.sh              configure build/tidy if needed, then check everything
#   scripts/tidy.sh FILE...      check only these files (sources or headers of those folders)
#   TIDY_JOBS=N scripts/tidy.sh  N clang-tidy processes at once (default: one per core)
# build/tidy is a clang configuration kept for its compile database; nothing in it is compiled.
set -euo pipefail
usage() { echo "usage: scripts/tidy.sh [FILE...]     (TIDY_JOBS=N: N clang-tidy processes at once)"; }
for arg in "$@"; do
  case "$arg" in
    -h | --help) usage; exit 0 ;;
    -*) echo "tidy: unknown option: $arg" >&2; usage >&2; exit 2 ;;
  esac
done
cd "$(dirname "$0")/.."
build=build/tidy
jobs="${TIDY_JOBS:-$(nproc)}"

tidy=
for candidate in clang-tidy-14 clang-tidy; do
  if command -v "$candidate" >/dev/null; then tidy="$candidate"; break; fi
done
if [ -z "$tidy" ]; then
  echo "tidy: clang-tidy not found: run scripts/install-deps.sh --tidy" >&2
  exit 1
fi

mkdir -p "$build"
cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log" >&2; exit 1; }

# The database to check: one entry per source and set of flags (the tests' main is compiled into
# every test binary, in two variants), and an entry for each header that no checked file
# includes, with the flags of a source beside it.
db="$build/tidy-db"
mkdir -p "$db"
python3 - "$build/compile_commands.json" "$db/compile_commands.json" "$PWD" "$@" <<'PYTHON'
import json, os, re, shlex, sys

database, out, root, wanted = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]

def in_scope(path):
    rel = os.path.relpath(path, root)
    if re.match(r"tools/[^/]+/tests/", rel):
        return False
    return rel.startswith(("src/", "tools/", "tests/support/", "tests/java/"))

entries, seen = [], set()
for entry in json.load(open(database)):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    if not in_scope(path):
        continue
    words = shlex.split(entry["command"])
    if "-o" in words:
        at = words.index("-o")
        del words[at:at + 2]
    key = (path, tuple(words))
    if key in seen:
        continue
    seen.add(key)
    entries.append({"directory": entry["directory"], "file": path, "arguments": words})

headers = []
for folder in ("src", "tools", "tests/support", "tests/java"):
    for top, _, names in os.walk(os.path.join(root, folder)):
        headers += [os.path.join(top, n) for n in names if n.endswith(".h")]
headers = [h for h in headers if in_scope(h)]
checked = {e["file"] for e in entries} | set(headers)
included = set()
for path in checked:
    for name in re.findall(r'^\s*#\s*include\s+"([^"]+)"', open(path).read(), re.M):
        included |= {h for h in headers if h.endswith("/" + name)}
for header in sorted(set(headers) - included):
    beside = [e for e in entries if os.path.dirname(e["file"]) == os.path.dirname(header)]
    if not beside:
        sys.exit("tidy: no source beside %s to take its flags from" % header)
    words = list(beside[0]["arguments"])
    at = words.index(beside[0]["file"])
    words[at:at + 1] = ["-x", "c++-header", header]
    entries.append({"directory": beside[0]["directory"], "file": header, "arguments": words})

if wanted:
    wanted = {os.path.normpath(os.path.join(root, w)) for w in wanted}
    missing = wanted - {e["file"] for e in entries}
    if missing:
        sys.exit("tidy: not a checked file of this build: " + ", ".join(sorted(missing)))
    entries = [e for e in entries if e["file"] in wanted]
json.dump(entries, open(out, "w"), indent=1)
with open(os.path.join(os.path.dirname(out), "files.txt"), "w") as listing:
    listing.write("".join(f + "\n" for f in sorted({e["file"] for e in entries})))
PYTHON
mapfile -t files <"$db/files.txt"
echo "tidy: ${#files[@]} files, $jobs at a time ($("$tidy" --version | sed -n 's/.*LLVM version \([0-9.]*\).*/\1/p'))"

log="$build/tidy.log"
status=0
if command -v run-clang-tidy-14 >/dev/null && [ "$tidy" = clang-tidy-14 ]; then
  run-clang-tidy-14 -clang-tidy-binary "$tidy" -p "$db" -j "$jobs" -quiet >"$log" 2>&1 || status=$?
else
  printf '%s\0' "${files[@]}" |
    xargs -0 -n 1 -P "$jobs" "$tidy" -p "$db" --quiet >"$log" 2>&1 || status=$?
fi
# The findings, each file's under its name; clang-tidy's counts of what it left out (system
# headers, other folders) are noise here.
sed 's/\x1b\[[0-9;]*m//g' "$log" | awk '
  /^clang-tidy[-0-9]* .*-p[= ]/ { file = $NF; next }
  /^[0-9]+ warnings? generated\.$/ || /^Suppressed [0-9]+ warnings/ { next }
  { if (file != "") { print "-- " file; file = "" } print }'
if [ "$status" -ne 0 ]; then
  echo "tidy: FAILED (findings above; fix them, or NOLINT(check) with the reason at the line)" >&2
  exit 1
fi
echo "tidy: clean"
