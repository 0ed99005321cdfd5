#!/usr/bin/env bash
# Every script in scripts/ answers its command line the same way:
#   --help (or -h)      its usage on stdout, nothing on stderr, exit 0, nothing else done;
#   an unknown option   named on stderr (with the usage), nothing on stdout, exit 2;
#   an option without its value, a value it cannot take, or arguments it does not take: named
#   on stderr, exit 2 (a file named that cannot be read: exit 1 where the script reads files).
# A script is refused before it installs, builds or runs anything. Every file in scripts/ is
# picked up here by a glob, so a script added later is held to this too; the table below adds
# the rows that only some scripts have (options with a value, too many arguments).
#   tests/script_options_test.sh SCRIPTS_DIR
set -uo pipefail
scripts=${1:?usage: script_options_test.sh SCRIPTS_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PYTHONDONTWRITEBYTECODE=1  # no __pycache__ in the source tree
# shellcheck source=support/command_rows.sh
source "$(dirname "$0")/support/command_rows.sh"

# check NAME WANT_EXIT STDOUT_RE STDERR_RE ARGS...: runs scripts/NAME ARGS (command_rows.sh).
check() {
  command_row "$1 ${*:5}" "$2" "$3" "$4" "$scripts/$1" "${@:5}"
}

found=0
for path in "$scripts"/*; do
  [ -f "$path" ] || continue
  name=${path##*/}
  found=$((found + 1))
  [ -x "$path" ] || { failures=$((failures + 1)); echo "FAIL: $name is not executable"; continue; }
  check "$name" 0 "^usage: (scripts/)?$name" '' --help
  check "$name" 0 "^usage: (scripts/)?$name" '' -h
  check "$name" 2 '' 'unknown option: --no-such-option' --no-such-option
  check "$name" 2 '' 'unknown option: -Z' -Z
  # After an argument too (refused for the option, or for the argument where none is taken).
  check "$name" 2 '' '.' . --no-such-option
done
[ "$found" -gt 0 ] || { echo "FAIL: no script in $scripts"; exit 1; }

# Options that take a value, named when the value is missing; argument counts.
while IFS='|' read -r name want err_re args; do
  [ -n "$name" ] || continue
  # shellcheck disable=SC2086 # the table's arguments are words
  check "$name" "$want" '' "$err_re" $args
done <<'TABLE'
demo.sh|2|--keep needs a value|--keep
demo.sh|2|--build-dir needs a value|--build-dir
demo.sh|2|unknown option: --version|--version
demo.sh|2|takes no argument: extra|extra
bench_log.sh|2|--before needs a value|--before
bench_log.sh|2|--dir needs a value|--dir
bench_log.sh|2|one RSU at most|a b
log_hostile_inputs.sh|2|--before needs a value|--before
log_hostile_inputs.sh|2|--dir needs a value|--dir
log_hostile_inputs.sh|2|one RSU at most|a b
bench_log.sh|2|--runs must be a whole number of 1 or more, not 'x'|--runs x
bench_log.sh|2|--runs must be a whole number of 1 or more, not '0'|--runs 0
bench_log.sh|2|not an executable file: /nonexistent/rsu|/nonexistent/rsu
bench_log.sh|2|not an executable file: /nonexistent/old|--before /nonexistent/old /bin/true
check-page-alignment.sh|2|--min must be a whole number of bytes above 0, not 'abc'|--min abc /bin/true
check-page-alignment.sh|2|--min must be a whole number of bytes above 0, not '0'|--min 0 /bin/true
bench.sh|2|takes no argument: extra|extra
bench_java.sh|2|one BUILD_DIR at most|a b
peak_memory.sh|2|one BUILD_DIR at most|a b
peak_memory_doctor.sh|2|one BUILD_DIR at most|a b
instructions.sh|2|one BUILD_DIR at most|a b
syscalls.sh|2|one BUILD_DIR at most|a b
update-interface-dumps.sh|2|one BUILD_DIR at most|a b
install-deps.sh|2|takes no argument: extra|extra
test.sh|2|one PRESET at most|a b
check-bp-format.sh|2|one REPO_ROOT at most|a b
check-bp-sources.sh|2|REPO_ROOT, then MODULE|a b
bench_report.py|2|required: TIMING.json|
bench_report.py|1|cannot read /nonexistent.json: No such file or directory|/nonexistent.json
plot_bench.py|2|required: OUT.png|timing.json
plot_bench.py|1|cannot read /nonexistent.json: No such file or directory|/nonexistent.json out.png
TABLE

# Values from the environment, checked as early.
command_row "bench.sh RSU_BENCH_REPETITIONS=x" 2 '' "RSU_BENCH_REPETITIONS must be a whole number" \
  env RSU_BENCH_REPETITIONS=x "$scripts/bench.sh"
command_row "bench.sh RSU_BENCH_CPUS=3" 2 '' 'RSU_BENCH_CPUS must be "client,peer"' \
  env RSU_BENCH_CPUS=3 "$scripts/bench.sh"

echo "$rows rows over $found scripts, $failures failed"
[ "$failures" -eq 0 ]
