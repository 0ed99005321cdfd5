#!/usr/bin/env bash
# rsu end to end against rild-oem-sim: every sub-command, --json, --show-key, every exit code and
# every bad argument. Runs inside rsu-sandbox (CTest starts it so), where both share a private
# /dev/socket.
#   rsu_e2e.sh RSU RILD_OEM_SIM SCENARIO_DIR RSU_SANDBOX VERSION
set -uo pipefail
rsu=$1
sim=$2
scenarios=$3
sandbox=$4
version=$5
socket=/dev/socket/rild-oem

tmp=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then kill -TERM "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

checks=0
failures=0
fail() {
  failures=$((failures + 1))
  printf 'FAIL: %s\n' "$*"
}

# start_sim [SCENARIO]: starts the simulator and waits for its "ready" line (a fifo, no polling).
start_sim() {
  rm -f "$tmp/ready"
  mkfifo "$tmp/ready"
  : >"$tmp/sim.log"
  "$sim" ${1:+--scenario "$1"} >"$tmp/ready" 2>"$tmp/sim.log" &
  sim_pid=$!
  local line=
  if ! read -r -t 30 line <"$tmp/ready" || [ "$line" != ready ]; then
    echo "rild-oem-sim did not get ready:"
    cat "$tmp/sim.log"
    exit 1
  fi
}

# stop_sim SIGNAL: it must exit 0 and take its socket with it.
stop_sim() {
  checks=$((checks + 1))
  kill -"$1" "$sim_pid"
  wait "$sim_pid"
  local rc=$?
  sim_pid=
  [ "$rc" -eq 0 ] || fail "rild-oem-sim exited $rc on SIG$1"
  [ ! -e "$socket" ] || fail "rild-oem-sim left $socket behind after SIG$1"
  grep -q 'rild-oem-sim: stopped after' "$tmp/sim.log" || fail "no stop line after SIG$1"
}

exchanges() { grep -c '^rild-oem-sim: #' "$tmp/sim.log"; }
last_sim_line() { grep '^rild-oem-sim: #' "$tmp/sim.log" | tail -n 1; }

# run ARGS...: rsu's stdout in $out, stderr in $err, exit code in $rc. A JSON report's
# "exchange" (the library's account of a failed call, as rsu log --json writes it, with this
# run's pid) goes from $out to $exchange.
run() {
  out=$("$rsu" "$@" 2>"$tmp/err")
  rc=$?
  err=$(cat "$tmp/err")
  exchange=$(grep -oE '"exchange":\{([^{}]|\{[^{}]*\})*\}' <<<"$out" || true)
  [ -z "$exchange" ] || out=${out/"$exchange,"/}
}

# why STEP TEXT: the line a failed result ends with, the step that failed and why.
why() { printf '\nwhy: at %s: %s' "$1" "$2"; }

# check NAME EXIT STDOUT ARGS...: exact stdout and exit code; the library is quiet by default.
check() {
  local name=$1 want_rc=$2 want_out=$3
  shift 3
  checks=$((checks + 1))
  run "$@"
  [ "$rc" -eq "$want_rc" ] || fail "$name: exit $rc, expected $want_rc (rsu $*)"
  [ "$out" = "$want_out" ] || fail "$name: stdout differs (rsu $*)"$'\n'"--- got:"$'\n'"$out"$'\n'"--- expected:"$'\n'"$want_out"
  [ -z "$err" ] || fail "$name: unexpected stderr: $err"
  # A failed result's JSON carries its exchange, a success's none.
  case "$want_rc $*" in
    1[1-7]\ *--json*) grep -qF '"failed":true' <<<"$exchange" || fail "$name: no failed exchange in the JSON" ;;
    *) [ -z "$exchange" ] || fail "$name: an exchange in the report: $exchange" ;;
  esac
}

# sim_saw NAME TEXT: the simulator's last exchange line contains TEXT.
sim_saw() {
  checks=$((checks + 1))
  last_sim_line | grep -qF -- "$2" || fail "$1: simulator's last line '$(last_sim_line)' lacks '$2'"
}

# RSU_E2E_LIBRARY_ROWS_ONLY=1 (set under valgrind, where each start of rsu is slow) leaves out
# the rows that only take a command line apart: the bad arguments and each command's help.
library_rows_only() { [ -n "${RSU_E2E_LIBRARY_ROWS_ONLY:-}" ]; }

# usage NAME MESSAGE ARGS...: exit 64, the message on stderr, nothing on stdout, no exchange.
usage() {
  library_rows_only && return
  local name=$1 message=$2
  shift 2
  checks=$((checks + 1))
  local before
  before=$(exchanges)
  run "$@"
  [ "$rc" -eq 64 ] || fail "$name: exit $rc, expected 64 (rsu $*)"
  [ "$err" = "rsu: $message"$'\n'"Try 'rsu --help'." ] || fail "$name: stderr is '$err', expected 'rsu: $message'"
  # With --json the error is a JSON object on stdout too; otherwise stdout stays empty.
  local want_out=
  case " $* " in
    *" --json "*) want_out=$(printf '{"error":"usage","exit_code":64,"message":"%s"}' "$message") ;;
  esac
  [ "$out" = "$want_out" ] || fail "$name: stdout is '$out', expected '$want_out'"
  [ "$(exchanges)" -eq "$before" ] || fail "$name: an exchange was made"
}

ok() { printf '%s: result %s (OK: the exchange completed, %s)\nreply: %s' "$1" "$2" "$3" "$4"; }
key=A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF
printf '\x0A\x0B\x0C\x0D\x0E' >"$tmp/settings.bin"
head -c 372 /dev/zero | tr '\0' '\132' >"$tmp/372.bin"
head -c 373 /dev/zero >"$tmp/373.bin"
# json_ok COMMAND RESULT MEANING REPLY [KEY_SHOWN]: keys in jsoncpp's order, which sorts them.
json_ok() {
  printf '{"buffer_len":256,"command":"%s","exit_code":0,%s"meaning":"the exchange completed, %s","name":"OK","reply":%s,"reply_length":%s,"request_code":100,"result":%s}' \
    "$1" "${5:+\"key_shown\":$5,}" "$3" "$4" "$2" "$2"
}

# --- The default modem: every sub-command.
start_sim
check "shared key, hidden" 0 "$(ok shared-key 32 '32 reply bytes' '32 key bytes, not shown (--show-key prints them)')" shared-key
sim_saw "shared key" "#1 shared-key (type 1, code 100, slot 0): reply 32 key bytes, not shown"
check "shared key, shown" 0 "$(ok shared-key 32 '32 reply bytes' "$key")" shared-key --show-key
check "shared key, json" 0 "$(json_ok shared-key 32 '32 reply bytes' null false)" --json shared-key
check "shared key, json shown" 0 "$(json_ok shared-key 32 '32 reply bytes' "\"$key\"" true)" shared-key --json --show-key
check "version" 0 "$(ok simlock-version 4 '4 reply bytes' 00000001)" simlock-version
check "update" 0 "$(ok update-settings 4 '4 reply bytes' 00000002)" update-settings 0a0B0c
sim_saw "update" "update-settings (type 2, code 100, slot 0, payload 3 bytes): reply 00000002"
check "version after update" 0 "$(ok simlock-version 4 '4 reply bytes' 00000002)" simlock-version
check "update from a file" 0 "$(ok update-settings 4 '4 reply bytes' 00000003)" update-settings --file "$tmp/settings.bin"
sim_saw "update from a file" "payload 5 bytes"
check "update of 372 bytes" 0 "$(ok update-settings 4 '4 reply bytes' 00000004)" update-settings --file "$tmp/372.bin"
sim_saw "update of 372 bytes" "payload 372 bytes"
check "update, json" 0 '{"buffer_len":256,"command":"update-settings","exit_code":0,"meaning":"the exchange completed, 4 reply bytes","name":"OK","payload_len":1,"reply":"00000005","reply_length":4,"request_code":100,"result":4}' update-settings FF --json
check "reset" 0 $'reset: result 0 (OK: the exchange completed, an empty reply)\nreply: 0 bytes, dropped by the library (the reset has no caller\'s buffer)' reset
check "reset, json" 0 '{"command":"reset","exit_code":0,"meaning":"the exchange completed, an empty reply","name":"OK","reply":null,"reply_length":0,"request_code":100,"result":0}' reset --json
check "version after reset" 0 "$(ok simlock-version 4 '4 reply bytes' 00000001)" simlock-version
check "status" 0 "$(ok modem-status 4 '4 reply bytes' 01000000)" modem-status
check "config" 0 "$(ok modem-config 4 '4 reply bytes' 00010203)" modem-config
check "api version" 0 "$(ok api-version 2 '2 reply bytes' 0102)" api-version
check "sim slots" 0 "$(ok sim-slots 2 '2 reply bytes' 0201)" sim-slots
for c in "simlock-version 4 00000001" "modem-status 4 01000000" "modem-config 4 00010203" \
         "api-version 2 0102" "sim-slots 2 0201"; do
  set -- $c
  check "$1, json" 0 "$(json_ok "$1" "$2" "$2 reply bytes" "\"$3\"")" "$1" --json
done
check "request code passed" 0 "$(ok api-version 2 '2 reply bytes' 0102)" api-version --code 7
sim_saw "request code passed" "api-version (type 7, code 7, slot 0)"
check "buffer of exactly the reply" 0 "$(ok modem-status 4 '4 reply bytes' 01000000)" modem-status --buffer-len 4

# The dispatcher: IDs 1 to 7, then unsupported ones.
check "request 1" 0 "$(ok 'request 1' 32 '32 reply bytes' '32 key bytes, not shown (--show-key prints them)')" request 1
check "request 1, shown" 0 "$(ok 'request 1' 32 '32 reply bytes' "$key")" request 1 --show-key
check "request 2" 0 "$(ok 'request 2' 4 '4 reply bytes' 00000002)" request 2 0102
sim_saw "request 2" "update-settings (type 2, code 100, slot 0, payload 2 bytes): reply 00000002"
check "request 3" 0 "$(ok 'request 3' 4 '4 reply bytes' 00000002)" request 3
check "request 4" 0 $'request 4: result 0 (OK: the exchange completed, an empty reply)\nreply: 0 bytes, dropped by the library (the reset has no caller\'s buffer)' request 4
check "request 5" 0 "$(ok 'request 5' 4 '4 reply bytes' 01000000)" request 5
check "request 6" 0 "$(ok 'request 6' 4 '4 reply bytes' 00010203)" request 6
check "request 7" 0 "$(ok 'request 7' 2 '2 reply bytes' 0102)" request 7
check "request 7, json" 0 '{"buffer_len":256,"command":"request","exit_code":0,"meaning":"the exchange completed, 2 reply bytes","name":"OK","reply":"0102","reply_length":2,"request_id":7,"result":2}' request 7 --json
before=$(exchanges)
for id in 0 8 9 -1 -2147483648; do
  check "request $id" 12 "request $id: result -2 (MODEM_STATUS_UNSUPPORTED_COMMAND: request ID not supported)$(why ModemAPI_Send_request "request ID $id is not supported (the dispatcher knows 1 to 7); no operation ran")" request -- "$id"
done
check "request 8, json" 12 '{"buffer_len":256,"command":"request","exit_code":12,"meaning":"request ID not supported","name":"MODEM_STATUS_UNSUPPORTED_COMMAND","reply":null,"reply_length":0,"request_id":8,"result":-2}' request 8 --json
checks=$((checks + 1))
[ "$(exchanges)" -eq "$before" ] || fail "an unsupported request ID reached the daemon"

# Exit 14: a buffer too small for the reply, and the empty buffer.
check "buffer too small" 14 "modem-status: result -4 (MODEM_STATUS_BUFFER_ERROR: buffer missing or too small for the reply)$(why hexStringToByteArray 'the buffer is too small: the reply needs 4 bytes, the buffer holds 3')" modem-status --buffer-len 3
check "empty buffer" 14 "api-version: result -4 (MODEM_STATUS_BUFFER_ERROR: buffer missing or too small for the reply)$(why hexStringToByteArray 'the buffer is too small: the reply needs 2 bytes, the buffer holds 0')" api-version --buffer-len 0

# Exit 11: the library refuses a request code above 255 after connecting (rsu refuses one with
# --code; --raw-code passes it on); a negative one goes out as its low 8 bits.
check "code 256" 11 "api-version: result -1 (MODEM_STATUS_FAILED: the exchange failed: setup, lock, connect, send, receive or memory)$(why sendRequest 'request code 256 or request type 7 is above 255: refused before anything was sent')" api-version --raw-code 256
sim_saw "code 256" "closed by the client before a request"
check "code -1" 0 "$(ok api-version 2 '2 reply bytes' 0102)" api-version --raw-code -1
sim_saw "code -1" "api-version (type 7, code 255, slot 0)"

# The library's log lines: none by default (above), all with --verbose.
checks=$((checks + 1))
run api-version --verbose
[ "$rc" -eq 0 ] || fail "verbose: exit $rc"
grep -qF '[RSU]SIMLOCK_IPC' <<<"$err" && grep -qF 'rsu_get_api_version: 0, 100, 256' <<<"$err" ||
  fail "verbose: the library's lines are missing from stderr: $err"
run api-version --log-level warn
grep -qF '[disconnect]' <<<"$err" || fail "log level warn: the error-priority disconnect line is missing"
grep -qF 'rsu_get_api_version' <<<"$err" && fail "log level warn: a debug line was shown"

# Help: the tool's and each sub-command's, exit 0, no exchange.
before=$(exchanges)
checks=$((checks + 1))
run --help
[ "$rc" -eq 0 ] && grep -q '^usage: rsu \[OPTIONS\] COMMAND' <<<"$out" && grep -q '^  64  bad arguments' <<<"$out" ||
  fail "rsu --help (exit $rc): $out"
for sub in shared-key update-settings simlock-version reset modem-status modem-config api-version sim-slots request; do
  library_rows_only && break
  checks=$((checks + 1))
  run "$sub" --help
  [ "$rc" -eq 0 ] && grep -q "^usage: rsu $sub" <<<"$out" || fail "rsu $sub --help (exit $rc): $out"
done
checks=$((checks + 1))
[ "$(exchanges)" -eq "$before" ] || fail "help made an exchange"

# Bad arguments: exit 64, a clear message, no exchange (cli_test has every message; these show
# that nothing is sent).
usage "no command" "no command given"
usage "unknown command" "unknown command 'frobnicate'" frobnicate
usage "unknown option" "unknown option '--bogus'" api-version --bogus
usage "extra argument" "unexpected argument 'now' for reset" reset now
usage "timeout out of range" "--timeout 0 is out of range (1 to 3600000)" api-version --timeout 0
usage "non-hex payload" "not a hex digit in the payload: 'Z'" update-settings 0Z
usage "odd payload" "the payload has an odd number of hex digits (3)" update-settings ABC
usage "payload over 372 bytes" "the payload has 373 bytes; the library sends at most 372" update-settings "$(printf 'AB%.0s' $(seq 373))"
usage "file over 372 bytes" "the payload has more than 372 bytes; the library sends at most 372" update-settings --file "$tmp/373.bin"
usage "missing file" "cannot read $tmp/missing: No such file or directory" update-settings --file "$tmp/missing"
usage "directory as file" "cannot read $tmp: Is a directory" update-settings --file "$tmp"
usage "no payload" "update-settings needs the payload: HEX or --file FILE" update-settings
usage "hex and file" "give the payload as HEX or as --file, not both" update-settings 01 --file "$tmp/settings.bin"
usage "negative buffer length" "--buffer-len -4 is out of range (0 to 1048576)" api-version --buffer-len -4
usage "negative buffer length for the dispatcher" "--buffer-len -1 is out of range (0 to 1048576)" request 3 --buffer-len=-1
usage "negative code" "--code -1 is out of range (0 to 255)" modem-status --code -1 --json
usage "update longer than its buffer" "the payload (4 bytes) does not fit the buffer (--buffer-len 2)" update-settings 0A0B0C0D --buffer-len 2
usage "help of an unknown command" "unknown command 'bogus'" help bogus
usage "buffer length not a number" "--buffer-len must be a whole number, not 'lots'" api-version --buffer-len lots
usage "buffer length missing" "--buffer-len needs a value" api-version --buffer-len
usage "buffer length for reset" "reset takes no --buffer-len" reset --buffer-len 15
usage "code for the dispatcher" "request takes no --code (the dispatcher uses 100)" request 7 --code 1
usage "show-key elsewhere" "sim-slots has no key to show" sim-slots --show-key
usage "request without ID" "request needs a request ID" request
usage "request ID not a number" "request ID must be a whole number, not 'x'" request x
usage "unknown log level" "unknown --log-level 'loud'" api-version --log-level loud
checks=$((checks + 1))
run bogus --json
[ "$rc" -eq 64 ] && [ "$out" = '{"error":"usage","exit_code":64,"message":"unknown command '"'"'bogus'"'"'"}' ] ||
  fail "usage error with --json (exit $rc): $out"
# After all of them the next exchange is the very next connection the simulator sees.
checks=$((checks + 1))
n=$(exchanges)
run api-version
last_sim_line | grep -q "^rild-oem-sim: #$((n + 1)) api-version" || fail "bad arguments reached the simulator: $(last_sim_line)"
stop_sim TERM

# Exit 11 with no daemon at all.
check "no daemon" 11 "api-version: result -1 (MODEM_STATUS_FAILED: the exchange failed: setup, lock, connect, send, receive or memory)$(why connectTarget 'could not connect to rild-oem: no socket (ENOENT): there is no socket at /dev/socket/rild-oem')" api-version
check "no daemon, json" 11 '{"buffer_len":256,"command":"api-version","exit_code":11,"library_cause":{"errno":"ENOENT","kind":"RSU_CAUSE_CONNECT_FAILED","lock_retries":0,"modem_code":-1,"received":0,"reply_len":-1,"sent":"nothing","step":"connectTarget","why":"could not connect to rild-oem: no socket (ENOENT): there is no socket at /dev/socket/rild-oem"},"meaning":"the exchange failed: setup, lock, connect, send, receive or memory","name":"MODEM_STATUS_FAILED","reply":null,"reply_length":0,"request_code":100,"result":-1}' api-version --json
checks=$((checks + 1))
grep -qF '"failed_step":"connectTarget","first_line":1' <<<"$exchange" && grep -qF '"cause":{"error_code":-1,"kind":"connect_failed"}' <<<"$exchange" &&
  grep -qF '"diagnosis":"could not connect to rild-oem (socket_local_client returned -1)' <<<"$exchange" ||
  fail "no daemon, json: the exchange lacks the failed step and its cause: $exchange"

# --- Scripted replies: one per exit code.
start_sim "$scenarios/errors.scenario"
check "ERROR:3001 is the modem's error" 16 $'shared-key: result 1 (MODEM_STATUS_MODEM_ERROR_3001: the modem replied ERROR:3001)'"$(why parse_response 'the modem replied ERROR:3001, which the library returns as 1 (not one decoded byte)')" shared-key
check "ERROR:3001 on update" 16 '{"buffer_len":256,"command":"update-settings","exit_code":16,"library_cause":{"errno":null,"kind":"RSU_CAUSE_MODEM_ERROR_3001","lock_retries":0,"modem_code":3001,"received":10,"reply_len":10,"sent":"whole","step":"parse_response"},"meaning":"the modem replied ERROR:3001","name":"MODEM_STATUS_MODEM_ERROR_3001","payload_len":1,"reply":null,"reply_length":0,"request_code":100,"result":1}' update-settings 01 --json
check "ERROR:3000" 13 "simlock-version: result -3 (MODEM_STATUS_MODEM_ERROR_3000: the modem replied ERROR:3000)$(why parse_response 'the modem replied ERROR:3000')" simlock-version
check "ERROR:3000, json" 13 '{"buffer_len":256,"command":"simlock-version","exit_code":13,"meaning":"the modem replied ERROR:3000","name":"MODEM_STATUS_MODEM_ERROR_3000","reply":null,"reply_length":0,"request_code":100,"result":-3}' simlock-version --json
check "ERROR:3000 on reset" 13 "reset: result -3 (MODEM_STATUS_MODEM_ERROR_3000: the modem replied ERROR:3000)$(why parse_response 'the modem replied ERROR:3000')" reset
check "another error" 15 "modem-status: result -5 (MODEM_STATUS_MODEM_ERROR: the modem replied ERROR with another code)$(why parse_response 'the modem replied ERROR with a code the library has no name for (3000 and 3001 have their own)')" modem-status
check "another error, json" 15 '{"buffer_len":256,"command":"request","exit_code":15,"meaning":"the modem replied ERROR with another code","name":"MODEM_STATUS_MODEM_ERROR","reply":null,"reply_length":0,"request_id":5,"result":-5}' request 5 --json
check "closed without a reply" 11 "modem-config: result -1 (MODEM_STATUS_FAILED: the exchange failed: setup, lock, connect, send, receive or memory)$(why recv_data 'the daemon closed the connection without a reply')" modem-config
sim_saw "closed without a reply" "close without a reply [scenario: close]"
check "text reply" 0 $'api-version: result 2 (RSU_CAUSE_TEXT_REPLY: the reply was a text, not data: the result is its length, nothing was written)\nreply: none: a text reply of 2 characters, not data: the library wrote nothing' api-version
check "text reply longer than the buffer" 0 $'api-version: result 2 (RSU_CAUSE_TEXT_REPLY: the reply was a text, not data: the result is its length, nothing was written)\nreply: none: a text reply of 2 characters, not data: the library wrote nothing' api-version --buffer-len 1
check "(null) after a delay" 0 $'sim-slots: result 0 (OK: the exchange completed, an empty reply)\nreply: (empty)' sim-slots
sim_saw "(null) after a delay" 'reply "(null)" [scenario: delay 50 text]'
# rsu log on rsu's own lines: --only failed keeps the failed call, and its exit code says so.
checks=$((checks + 1))
"$rsu" sim-slots --log-level verbose >/dev/null 2>"$tmp/calls.log"
"$rsu" simlock-version --log-level verbose >/dev/null 2>>"$tmp/calls.log"
out=$("$rsu" log "$tmp/calls.log" --only failed 2>&1)
rc=$?
[ "$rc" -eq 1 ] && [ "$(grep -c '^#' <<<"$out")" -eq 1 ] &&
  grep -q '^#2 .*rsu_get_simlock_version.* -> -3 MODEM_STATUS_MODEM_ERROR_3000 at parse_response' <<<"$out" ||
  fail "rsu log --only failed on rsu's own lines (exit $rc): $out"
stop_sim INT

# --- Faults and reply forms that the library's cause tells apart from what the result says.
start_sim "$scenarios/faults.scenario"
check "text reply for the key" 17 $'shared-key: result 64 (RSU_CAUSE_TEXT_REPLY: the reply was a text, not a key)\nreply: none: a text reply of 64 characters, not a key; the library wrote nothing'"$(why parse_response 'a text reply of 64 characters, not a key')" shared-key
check "text reply for the key, json" 17 '{"buffer_len":256,"command":"shared-key","exit_code":17,"key_shown":false,"library_cause":{"errno":null,"kind":"RSU_CAUSE_TEXT_REPLY","lock_retries":0,"modem_code":-1,"received":64,"reply_len":64,"sent":"whole","step":"parse_response","why":"a text reply of 64 characters, not data: the library wrote nothing"},"meaning":"the reply was a text, not a key","name":"RSU_CAUSE_TEXT_REPLY","reply":null,"reply_length":64,"request_code":100,"result":64,"text_reply":true}' shared-key --json
check "update closed: it may have reached the modem" 11 "update-settings: result -1 (MODEM_STATUS_FAILED: the exchange failed: setup, lock, connect, send, receive or memory)$(why recv_data 'the daemon closed the connection without a reply')"$'\nnote: the whole request reached the daemon before the exchange failed: the modem may have acted on it (read the SIM lock version before repeating it)' update-settings 01
check "ERROR without a code" 15 "simlock-version: result -5 (MODEM_STATUS_MODEM_ERROR: the modem replied ERROR with another code)$(why parse_response 'the modem replied ERROR without a code')" simlock-version
check "negative reply length" 11 "reset: result -1 (MODEM_STATUS_FAILED: the exchange failed: setup, lock, connect, send, receive or memory)$(why recv_data 'the daemon announced a negative reply length (-1); nothing more was read')"$'\nnote: the whole request reached the daemon before the exchange failed: the modem may have acted on it (read the SIM lock version before repeating it)' reset
check "reset connection" 11 "modem-status: result -1 (MODEM_STATUS_FAILED: the exchange failed: setup, lock, connect, send, receive or memory)$(why recv_data 'connection reset by the daemon (ECONNRESET) before any reply byte')" modem-status
sim_saw "reset connection" "connection reset with the request unread [scenario: reset]"
check "reset connection, json" 11 '{"buffer_len":256,"command":"modem-status","exit_code":11,"library_cause":{"errno":"ECONNRESET","kind":"RSU_CAUSE_NO_REPLY","lock_retries":0,"modem_code":-1,"received":0,"reply_len":-1,"sent":"whole","step":"recv_data","why":"connection reset by the daemon (ECONNRESET) before any reply byte"},"meaning":"the exchange failed: setup, lock, connect, send, receive or memory","name":"MODEM_STATUS_FAILED","reply":null,"reply_length":0,"request_code":100,"result":-1}' modem-status --json
check "reply cut short" 11 "modem-config: result -1 (MODEM_STATUS_FAILED: the exchange failed: setup, lock, connect, send, receive or memory)$(why recv_data 'the daemon announced 10 reply bytes and closed the connection after 2: an incomplete reply')" modem-config
check "length cut short" 11 "sim-slots: result -1 (MODEM_STATUS_FAILED: the exchange failed: setup, lock, connect, send, receive or memory)$(why recv_data "the daemon's reply broke off in its 4-byte length (2 bytes came)")" sim-slots
# --timeout against the silent daemon: the call ends at its limit, with the limit named.
start_ns=$(date +%s%N)
check "--timeout on a silent daemon" 11 "api-version: result -1 (MODEM_STATUS_FAILED: the exchange failed: setup, lock, connect, send, receive or memory)$(why recv_data 'the time limit of 300 ms (--timeout) passed while waiting for the reply (0 reply bytes came); the whole request had been sent; the connection was closed')" api-version --timeout 300
elapsed_ms=$(( ($(date +%s%N) - start_ns) / 1000000 ))
checks=$((checks + 1))
[ "$elapsed_ms" -ge 300 ] && [ "$elapsed_ms" -lt 5000 ] || fail "--timeout 300 took $elapsed_ms ms"
check "--timeout, json" 11 '{"buffer_len":256,"command":"api-version","exit_code":11,"library_cause":{"errno":"EAGAIN","kind":"RSU_CAUSE_DEADLINE","lock_retries":0,"modem_code":-1,"received":0,"reply_len":-1,"sent":"whole","step":"recv_data","why":"the time limit of 300 ms (--timeout) passed while waiting for the reply (0 reply bytes came); the whole request had been sent; the connection was closed"},"meaning":"the exchange failed: setup, lock, connect, send, receive or memory","name":"MODEM_STATUS_FAILED","reply":null,"reply_length":0,"request_code":100,"result":-1}' api-version --timeout 300 --json
stop_sim TERM

# --- A modem with values of its own: a reply that needs more than the buffer.
start_sim "$scenarios/values.scenario"
check "own key" 0 "$(ok shared-key 16 '16 reply bytes' 00112233445566778899AABBCCDDEEFF)" shared-key --show-key
check "own version, update counts up" 0 "$(ok update-settings 4 '4 reply bytes' 00000100)" update-settings 00
check "empty status" 0 $'modem-status: result 0 (OK: the exchange completed, an empty reply)\nreply: (empty)' modem-status
check "needed length" 14 $'modem-config: result -4 (MODEM_STATUS_BUFFER_ERROR: buffer missing or too small for the reply)\nneeded: 40 bytes (more than --buffer-len 39)'"$(why hexStringToByteArray 'the buffer is too small: the reply needs 40 bytes, the buffer holds 39')" modem-config --buffer-len 39
check "needed length, json" 14 '{"buffer_len":8,"command":"modem-config","exit_code":14,"meaning":"buffer missing or too small for the reply","name":"MODEM_STATUS_BUFFER_ERROR","needed_length":40,"reply":null,"reply_length":0,"request_code":100,"result":-4}' modem-config --buffer-len 8 --json
check "exactly fits" 0 "$(ok modem-config 40 '40 reply bytes' 000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F2021222324252627)" modem-config --buffer-len 40
check "lower-case value answered in upper case" 0 "$(ok api-version 2 '2 reply bytes' 0A0B)" api-version
check "sim slots" 0 "$(ok sim-slots 4 '4 reply bytes' 03010203)" sim-slots
stop_sim TERM

# --- The simulator's own command line.
checks=$((checks + 1))
printf 'on 7 explode\n' >"$tmp/bad.scenario"
"$sim" --scenario "$tmp/bad.scenario" >/dev/null 2>"$tmp/err"
rc=$?
[ "$rc" -eq 1 ] && grep -qF "rild-oem-sim: bad scenario: $tmp/bad.scenario: line 1: unknown reply 'explode'" "$tmp/err" ||
  fail "bad scenario: exit $rc, $(cat "$tmp/err")"
[ ! -e "$socket" ] || fail "a bad scenario still made $socket"
checks=$((checks + 1))
"$sim" --frobnicate >/dev/null 2>"$tmp/err"
rc=$?
[ "$rc" -eq 64 ] || fail "rild-oem-sim --frobnicate: exit $rc"
checks=$((checks + 1))
"$sim" --help >"$tmp/out" 2>&1
rc=$?
[ "$rc" -eq 0 ] && grep -q -- '--scenario FILE' "$tmp/out" || fail "rild-oem-sim --help: exit $rc"

# --- The three tools' conventions: --version, help on stdout, write errors, exit codes.
# tool NAME EXIT STDOUT_PATTERN STDERR_PATTERN COMMAND...: exit code, and stdout and stderr
# matched as extended regular expressions ('' for empty).
tool() {
  local name=$1 want_rc=$2 want_out=$3 want_err=$4
  shift 4
  checks=$((checks + 1))
  local got_out
  got_out=$("$@" 2>"$tmp/err")
  local got_rc=$? got_err
  got_err=$(cat "$tmp/err")
  [ "$got_rc" -eq "$want_rc" ] || fail "$name: exit $got_rc, expected $want_rc ($*)"
  if [ -z "$want_out" ]; then [ -z "$got_out" ]; else grep -qE -- "$want_out" <<<"$got_out"; fi ||
    fail "$name: stdout '$got_out' does not match '$want_out'"
  if [ -z "$want_err" ]; then [ -z "$got_err" ]; else grep -qE -- "$want_err" <<<"$got_err"; fi ||
    fail "$name: stderr '$got_err' does not match '$want_err'"
}
nospace='cannot write to standard output: No space left on device'
tool "rsu --version" 0 "^rsu $version\$" '' "$rsu" --version
tool "rild-oem-sim --version" 0 "^rild-oem-sim $version\$" '' "$sim" --version
tool "rsu-sandbox --version" 0 "^rsu-sandbox $version\$" '' "$sandbox" --version
tool "rsu-sandbox --help" 0 '^usage: rsu-sandbox COMMAND' '' "$sandbox" --help
tool "rsu-sandbox without a command" 2 '' '^usage: rsu-sandbox' "$sandbox"
tool "rsu-sandbox, not executable" 126 '' 'cannot run /: Permission denied' "$sandbox" /
tool "rsu-sandbox, not found" 127 '' 'cannot run /nonexistent: No such file' "$sandbox" /nonexistent
tool "rsu --help to a full disk" 74 '' "^rsu: $nospace\$" sh -c '"$0" --help >/dev/full' "$rsu"
tool "rsu's report to a full disk" 74 '' "^rsu: $nospace\$" sh -c '"$0" api-version >/dev/full' "$rsu"
tool "rsu's JSON error to a full disk" 74 '' "^rsu: $nospace" sh -c '"$0" --json x >/dev/full' "$rsu"

echo "rsu_e2e: $checks checks, $failures failed"
[ "$failures" -eq 0 ]
