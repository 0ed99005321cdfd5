# Sourced by the tests that check a command line's answers, one row per case.
#   command_row LABEL WANT_EXIT STDOUT_RE STDERR_RE COMMAND [ARGS...]
# runs COMMAND ARGS with no input (stopped after 20 s, should it start working instead) and
# checks its exit code and both streams; '' as a pattern means that stream must be empty. It
# counts `rows` and `failures`, and prints what a failed row saw. `work` is a scratch folder.
rows=0
failures=0
command_row() {
  local label=$1 want=$2 out_re=$3 err_re=$4 rc=0 why=
  shift 4
  rows=$((rows + 1))
  timeout 20 "$@" >"$work/out" 2>"$work/err" </dev/null || rc=$?
  if [ "$rc" -ne "$want" ]; then
    why="exit $rc, not $want"
  elif [ -z "$out_re" ] && [ -s "$work/out" ]; then
    why="something on stdout"
  elif [ -n "$out_re" ] && ! grep -Eq -- "$out_re" "$work/out"; then
    why="stdout does not match /$out_re/"
  elif [ -z "$err_re" ] && [ -s "$work/err" ]; then
    why="something on stderr"
  elif [ -n "$err_re" ] && ! grep -Eq -- "$err_re" "$work/err"; then
    why="stderr does not match /$err_re/"
  fi
  if [ -n "$why" ]; then
    failures=$((failures + 1))
    echo "FAIL: $label: $why"
    sed 's/^/    stdout: /' "$work/out" | head -n 5
    sed 's/^/    stderr: /' "$work/err" | head -n 5
  fi
}
