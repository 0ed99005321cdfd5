#!/usr/bin/env bash
# rsu doctor end to end inside rsu-sandbox's private /dev/socket: each state of the socket and the
# daemon (none, a regular file, nobody listening, a daemon that answers, one that closes, a socket
# of mode 600 owned by another uid), as the shell and with --app / --context, with the exit codes
# as documented; every --json report is validated against the doctor's JSON Schema.
#   doctor_e2e.sh RSU RILD_OEM_SIM SCHEMA
set -uo pipefail
# shellcheck source=../../../tests/support/stage_for_uid.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../../tests/support/stage_for_uid.sh"
rsu=$1
sim=$2
schema=$3
socket=/dev/socket/rild-oem

tmp=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then kill -KILL "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; fi
  rm -rf "$tmp"
  stage_cleanup
}
trap cleanup EXIT

checks=0
failures=0
fail() {
  failures=$((failures + 1))
  printf 'FAIL: %s\n' "$*"
}

start_sim() {
  rm -f "$tmp/ready"
  mkfifo "$tmp/ready"
  "$sim" ${1:+--scenario "$1"} >"$tmp/ready" 2>"$tmp/sim.log" &
  sim_pid=$!
  local line=
  if ! read -r -t 30 line <"$tmp/ready" || [ "$line" != ready ]; then
    echo "rild-oem-sim did not get ready:"; cat "$tmp/sim.log"; exit 1
  fi
}
stop_sim() { kill -"$1" "$sim_pid"; wait "$sim_pid" 2>/dev/null; sim_pid=; }

# doctor NAME EXIT [ARGS...]: runs rsu doctor --json ARGS, keeps its report for the schema, and
# checks the exit code; the text form must exit the same. The report is left in $json.
n=0
doctor() {
  local name=$1 want=$2
  shift 2
  checks=$((checks + 1))
  n=$((n + 1))
  json="$tmp/report.$n.json"
  "${runner[@]}" doctor --json "$@" >"$json" 2>"$tmp/err"
  local rc=$?
  echo "$name" >"$tmp/report.$n.name"
  [ "$rc" -eq "$want" ] || fail "$name: --json exit $rc, expected $want: $(cat "$json" "$tmp/err")"
  "${runner[@]}" doctor "$@" >"$tmp/text" 2>&1
  rc=$?
  [ "$rc" -eq "$want" ] || fail "$name: exit $rc, expected $want: $(cat "$tmp/text")"
}

# expect NAME STATE [FAILURE]: the check NAME of the last report has this state (and failure);
# noted here, checked with the schema at the end in one python run.
expect() {
  checks=$((checks + 1))
  printf '%s\t%s\t%s\t%s\n' "$json" "$1" "$2" "${3:--}" >>"$tmp/expected"
}

# The program each row runs: rsu itself, or a staged copy run as another uid.
runner=("$rsu")

# No socket at all.
rm -f "$socket"
doctor "no socket" 1
expect socket failed no_socket
expect shell_connect failed no_socket
expect api_version not_run
expect selinux_write not_run
grep -q '^2 checks found a problem$' "$tmp/text" || fail "no socket: closing line: $(tail -n 1 "$tmp/text")"

# A regular file in its place.
echo x >"$socket"
doctor "regular file" 1
expect socket failed no_socket
expect shell_connect failed no_socket
rm -f "$socket"

# A daemon that answers.
start_sim
doctor "daemon answers" 0
expect socket ok
expect shell_connect ok
expect api_version ok
expect sim_slots ok
grep -q '^\[✓\] API version: result 2, reply 0102' "$tmp/text" || fail "daemon answers: $(cat "$tmp/text")"
grep -q '^No issues found$' "$tmp/text" || fail "daemon answers: closing line: $(tail -n 1 "$tmp/text")"
grep -q '^\[-\] Socket label: no label (SELinux disabled here)$' "$tmp/text" ||
  fail "daemon answers: the label line: $(cat "$tmp/text")"

# An app nothing is known of here (not running, no packages.list, no seapp_contexts): the checks
# that need its uid and context cannot see, and that is no clean bill.
doctor "unknown app" 3 --app com.example.simunlock
expect dac_write cannot_see
expect context cannot_see
grep -q '^No problem found, but 2 checks could not see from here$' "$tmp/text" ||
  fail "unknown app: closing line: $(tail -n 1 "$tmp/text")"
grep -q '^    instead: start the app' "$tmp/text" || fail "unknown app: no instead: $(cat "$tmp/text")"

# As the shell's uid where /dev/socket may be listed but not searched (lstat and connect get
# EACCES): the socket from the listing, no verdict where nothing was seen (no .rc on a host).
if stage_for_uid 2000 "$rsu" doctor --help; then
  chmod 0754 /dev/socket
  runner=("${staged[@]}")
  doctor "uid 2000, /dev/socket not searchable" 3
  expect socket ok
  expect socket_rights cannot_see
  expect dac_write cannot_see
  expect shell_connect cannot_see
  grep -q '^\[✓\] Socket: /dev/socket/rild-oem is a socket (from the listing of /dev/socket; ' "$tmp/text" ||
    fail "uid 2000: the socket line: $(cat "$tmp/text")"
  runner=("$rsu")
  chmod 0755 /dev/socket
else
  echo "note: the rows run as uid 2000 skipped: $staged_why"
fi

# For an app, from the seapp_contexts entries given (later files win) and packages.list.
printf 'user=_app seinfo=platform name=com.example.unlock domain=platform_app levelFrom=user\n' >"$tmp/plat"
printf 'user=_app seinfo=rsu name=com.example.unlock domain=rsu_app levelFrom=none\n' >"$tmp/vendor"
printf 'com.example.unlock 10123 0 /data/user/0/com.example.unlock rsu:targetSdkVersion=34 3003\n' >"$tmp/packages"
chmod 0666 "$socket"
doctor "app from seapp_contexts" 0 --app com.example.unlock \
  --seapp-contexts "$tmp/plat:$tmp/vendor" --packages-list "$tmp/packages"
expect context ok
expect dac_write ok
grep -q '"subject":{"context":"u:r:rsu_app:s0","context_source":"seapp_contexts entry, '"$tmp"'/vendor line 1","kind":"app","package":"com.example.unlock","pid":null,"uid":10123}' "$json" ||
  fail "app from seapp_contexts: subject: $(cat "$json")"

# A socket of mode 600 owned by another uid: as root DAC lets it in; for that uid not.
if chown 1234:1234 "$socket" && chmod 0600 "$socket"; then
  doctor "mode 600, as root" 0
  expect dac_write ok
  doctor "mode 600, for uid 10123" 1 --context u:r:rsu_app:s0 --uid 10123
  expect dac_write failed dac
  expect shell_connect ok
  # Run as that uid from a copy it can reach: the build tree may be in a folder it cannot enter.
  if stage_for_uid 10123 "$rsu" doctor --help; then
    runner=("${staged[@]}")
    doctor "mode 600, run as uid 10123" 1
    expect dac_write failed dac
    expect shell_connect failed dac
    expect api_version not_run
    runner=("$rsu")
  else
    echo "note: the rows run as uid 10123 skipped: $staged_why"
  fi
else
  echo "note: chown of the socket refused here (an unprivileged user namespace): its rows skipped"
fi
stop_sim TERM

# A daemon that closes every connection without a reply.
printf 'on api-version close\non modem-status close\non sim-slots close\n' >"$tmp/close.scenario"
start_sim "$tmp/close.scenario"
doctor "daemon closes" 1
expect shell_connect ok
expect api_version failed
expect modem_status failed
grep -q '^3 checks found a problem$' "$tmp/text" || fail "daemon closes: closing line: $(tail -n 1 "$tmp/text")"

# Nobody listening: the daemon killed, its socket left behind.
stop_sim KILL
[ -S "$socket" ] || fail "the killed simulator took its socket"
doctor "nobody listening" 1
expect socket ok
expect shell_connect failed no_daemon

# Bad arguments: exit 64, the error a JSON object too.
doctor "usage" 64 --app a --uid 1
doctor "usage" 64 --context nonsense --uid 1

# Every report, and the usage errors, against the schema; then each expected state.
checks=$((checks + 1))
python3 - "$schema" "$tmp/expected" "$tmp"/report.*.json <<'EOF' || fail "a report does not match"
import json, sys
import jsonschema
schema = json.load(open(sys.argv[1]))
expected = [line.rstrip("\n").split("\t") for line in open(sys.argv[2])]
del sys.argv[2]
validator = jsonschema.Draft202012Validator(schema)
validator.check_schema(schema)
bad = 0
for path in sys.argv[2:]:
    for error in validator.iter_errors(json.load(open(path))):
        bad += 1
        print(f"{path}: {error.json_path}: {error.message}")
# The schema must be able to refuse: a report with a state it does not know.
for path, name, state, failure in expected:
    check = next(c for c in json.load(open(path))["checks"] if c["name"] == name)
    got = (check["state"], check["failure"] or "-")
    if got != (state, failure):
        bad += 1
        print(f"{path}: {name} is {got}, expected {(state, failure)}: {check['detail']}")
doctored = json.load(open(sys.argv[2]))
doctored["checks"][0]["state"] = "passed"
if validator.is_valid(doctored):
    print("the schema accepts a doctored report")
    bad += 1
sys.exit(1 if bad else 0)
EOF

echo "doctor_e2e: $checks checks, $failures failed"
[ "$failures" -eq 0 ]
