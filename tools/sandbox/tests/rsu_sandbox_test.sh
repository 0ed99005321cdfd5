#!/usr/bin/env bash
# rsu-sandbox's command line, one row per case: only the words before COMMAND are its own
# (--help, -h, --version, --); any other word there that begins with '-' is refused as an
# unknown option, exit 2, rather than looked up as a command. Every later word is COMMAND's.
#   tools/sandbox/tests/rsu_sandbox_test.sh SANDBOX
set -uo pipefail
sandbox=${1:?usage: rsu_sandbox_test.sh SANDBOX}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=../../../tests/support/command_rows.sh
source "$(dirname "$0")/../../../tests/support/command_rows.sh"

# row WANT_EXIT STDOUT_RE STDERR_RE ARGS...: runs rsu-sandbox ARGS (command_rows.sh).
row() {
  command_row "rsu-sandbox ${*:4}" "$1" "$2" "$3" "$sandbox" "${@:4}"
}

row 0 '^usage: rsu-sandbox COMMAND' '' --help
row 0 '^usage: rsu-sandbox COMMAND' '' -h
row 0 '^rsu-sandbox [0-9]' '' --version
row 2 '' '^usage: rsu-sandbox COMMAND'
row 2 '' '^rsu-sandbox: unknown option: --bogus$' --bogus
row 2 '' '^rsu-sandbox: unknown option: -x$' -x true
row 2 '' '^rsu-sandbox: unknown option: --version=1$' --version=1
row 2 '' '^usage: rsu-sandbox COMMAND' --
row 0 '' '' -- true
row 127 '' '^rsu-sandbox: cannot run --bogus: No such file' -- --bogus
row 127 '' '^rsu-sandbox: cannot run /nonexistent: No such file' /nonexistent
row 126 '' '^rsu-sandbox: cannot run /: Permission denied' /
row 3 '' '' sh -c 'exit 3'
# Later words are the command's, options included.
row 0 '^--bogus --help$' '' sh -c 'echo "$@"' sh --bogus --help
# The command sees an empty /dev/socket of its own.
row 0 '^empty$' '' sh -c 'test -d /dev/socket && test -z "$(ls -A /dev/socket)" && echo empty'

echo "$rows rows, $failures failed"
[ "$failures" -eq 0 ]
