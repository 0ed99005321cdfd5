#!/usr/bin/env bash
# The tools at work: installs what is missing, builds rsu, rild-oem-sim and rsu-sandbox, starts the
# simulator inside rsu-sandbox's private /dev/socket (the machine's own is never touched), runs
# every operation through rsu against it, then the Java API's demo program through the binding,
# prints the results, and stops the simulator. The library's log of rsu's steps is kept in a
# file, which `rsu log` then reads back and diagnoses, writing a trace file for Perfetto's UI.
#   scripts/demo.sh [--build-dir DIR] [--keep DIR]
#     --build-dir DIR  where to build (default: build/default, the default preset's)
#     --keep DIR       keep the library's log and the trace file in DIR (made if missing)
# Works as root, and as a normal user where the kernel allows user namespaces. Exits 0 when every
# step gave the exit code it should, 1 otherwise.
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")/.."
root=$PWD

usage_text="usage: scripts/demo.sh [--build-dir DIR] [--keep DIR]"
usage() { echo "$usage_text" >&2; exit 2; }
# refuse WHAT: names what is wrong with the command line, then the usage.
refuse() { echo "demo.sh: $1" >&2; usage; }

# --- Inside the sandbox: scripts/demo.sh --inside BUILD_DIR [KEEP_DIR]
if [ "${1:-}" = --inside ]; then
  [ "$#" -eq 2 ] || [ "$#" -eq 3 ] || usage
  build_dir=$2
  keep=${3:-}
  rsu=$2/tools/rsu/rsu
  sim=$2/tools/rild_oem_sim/rild-oem-sim
  socket=/dev/socket/rild-oem
  tmp=$(mktemp -d)
  sim_pid=
  cleanup() {
    if [ -n "$sim_pid" ]; then kill -TERM "$sim_pid" 2>/dev/null || true; wait "$sim_pid" || true; fi
    rm -rf "$tmp"
  }
  trap cleanup EXIT
  steps=0
  wrong=0

  # start_sim [ARGS...]: waits for its "ready" line on a fifo.
  start_sim() {
    rm -f "$tmp/ready"
    mkfifo "$tmp/ready"
    "$sim" "$@" >"$tmp/ready" 2>"$tmp/sim.log" &
    sim_pid=$!
    local line=
    if ! read -r -t 30 line <"$tmp/ready" || [ "$line" != ready ]; then
      echo "demo: rild-oem-sim did not start:" >&2
      cat "$tmp/sim.log" >&2
      exit 1
    fi
    local shown="$*"
    shown=${shown//"$root"\//}
    echo "\$ rild-oem-sim${shown:+ $shown}"
    echo "    (pid $sim_pid: it printed ready, and listens on $socket)"
  }

  # stop_sim: SIGTERM; the simulator exits 0 and removes its socket. Prints its log.
  stop_sim() {
    local rc=0
    kill -TERM "$sim_pid"
    wait "$sim_pid" || rc=$?
    sim_pid=
    echo "--- rild-oem-sim's log, one line per exchange:"
    sed "s|$root/||" "$tmp/sim.log" | indent
    steps=$((steps + 1))
    if [ "$rc" -ne 0 ] || [ -e "$socket" ]; then
      echo "demo: UNEXPECTED: rild-oem-sim exited $rc on SIGTERM, socket left: $([ -e "$socket" ] && echo yes || echo no)"
      wrong=$((wrong + 1))
    fi
    echo
  }

  # The library's lines of every step, as liblog writes them to stderr on a host.
  library_log=$tmp/library.log
  : >"$library_log"

  # indent: each line four spaces in, and one longer than the page's 100 columns wrapped at its
  # spaces, each further piece eight in (a JSON line, which has none, stays whole). Only the
  # demo's presentation: rsu writes a fact a line (a why: line included), as scripts need.
  indent() {
    awk -v width=100 '
      length($0) == 0 { next }
      {
        rest = $0; lead = "    "
        while (length(lead rest) > width) {
          cut = 0
          for (i = width - length(lead); i > 1; --i) if (substr(rest, i, 1) == " ") { cut = i; break }
          if (cut == 0) break
          print lead substr(rest, 1, cut - 1)
          rest = substr(rest, cut + 1); lead = "        "
        }
        print lead rest
      }'
  }

  # report WANT RC [WHY]: the exit code line of a step, with why that code is the right one.
  report() {
    if [ "$2" -eq "$1" ]; then
      echo "    (exit $2${3:+: $3})"
    else
      echo "    (exit $2, UNEXPECTED: should be $1)"
      wrong=$((wrong + 1))
    fi
  }

  # step EXIT ARGS...: runs rsu ARGS, prints its output and exit code, which should be EXIT. The
  # library's lines (--log-level verbose) go to $library_log, rsu's own messages are shown.
  step() {
    local want=$1 rc=0 out
    shift
    steps=$((steps + 1))
    echo "\$ rsu $*"
    out=$("$rsu" "$@" --log-level verbose 2>"$tmp/step.err") || rc=$?
    grep '^\[RSU\]' "$tmp/step.err" >>"$library_log" || true
    out=$(printf '%s\n' "$out"; grep -v '^\[RSU\]' "$tmp/step.err" || true)
    printf '%s\n' "$out" | indent
    report "$want" "$rc"
  }

  # java_step EXIT: the Java API's demo program, through librsu_simlock_jni. The library's lines
  # are left out of $library_log, which holds rsu's steps.
  java_step() {
    local want=$1 rc=0 out
    steps=$((steps + 1))
    echo "\$ java com.rsu.simlock.demo.SimLockDemo   (the Java API, through librsu_simlock_jni)"
    out=$(java -Djava.library.path="$build_dir/src/jni" \
      -cp "$build_dir/java/rsu-simlock.jar:$build_dir/java/rsu-simlock-demo.jar" \
      com.rsu.simlock.demo.SimLockDemo 2>"$tmp/step.err") || rc=$?
    out=$(printf '%s\n' "$out"; grep -v '^\[RSU\]' "$tmp/step.err" || true)
    printf '%s\n' "$out" | indent
    report "$want" "$rc"
  }

  # log_step EXIT ARGS...: rsu log ARGS on the library's log of the steps so far.
  log_step() {
    local want=$1 rc=0
    shift
    steps=$((steps + 1))
    echo "\$ rsu log $*"
    (cd "$tmp" && "$rsu" log "$@" 2>&1) | indent || true
    (cd "$tmp" && "$rsu" log "$@" >/dev/null 2>&1) || rc=$?
    report "$want" "$rc" "rsu log's exit code when an exchange it shows failed, as these did"
  }

  echo "== The default modem: every operation"
  start_sim
  step 0 api-version
  step 0 modem-status
  step 0 modem-config
  step 0 sim-slots
  step 0 shared-key
  step 0 shared-key --show-key
  step 0 simlock-version
  step 0 update-settings 0A0B0C0D
  step 0 simlock-version
  step 0 reset
  step 0 simlock-version
  echo "-- the dispatcher ModemAPI_Send_request"
  step 0 request 7
  step 0 request 3 --json
  step 12 request 8
  echo "-- a buffer too small, and a bad argument (nothing is sent)"
  step 14 modem-config --buffer-len 2
  step 64 update-settings 0XYZ
  echo "-- the Java API"
  java_step 0
  stop_sim

  echo "== A scenario file: tools/rild_oem_sim/examples/example.scenario"
  start_sim --scenario "$root/tools/rild_oem_sim/examples/example.scenario"
  step 0 shared-key --show-key
  step 13 modem-status
  step 0 modem-config
  step 15 api-version
  step 0 sim-slots
  stop_sim

  echo "== No daemon at all"
  step 11 api-version
  echo

  echo "== The library's log of every step above, read back by rsu log"
  echo "   (each rsu ran with --log-level verbose, its library lines kept in library.log: $(wc -l <"$library_log") lines)"
  log_step 1 library.log --only failed
  log_step 1 library.log --json --operation modem-status --trace trace.json
  steps=$((steps + 1))
  if grep -q '"traceEvents"' "$tmp/trace.json"; then
    echo "    (the trace: $(wc -c <"$tmp/trace.json") bytes of trace-event JSON for Perfetto's UI)"
  else
    echo "    (UNEXPECTED: no trace written)"
    wrong=$((wrong + 1))
  fi
  if [ -n "$keep" ]; then
    cp "$library_log" "$tmp/trace.json" "$keep/"
    echo "   kept: $keep/library.log, and $keep/trace.json to open in ui.perfetto.dev"
  else
    echo "   (scripts/demo.sh --keep DIR keeps library.log and trace.json, removed here at exit)"
  fi
  echo
  if [ "$wrong" -eq 0 ]; then
    echo "demo: $steps steps, every one as expected"
  else
    echo "demo: $steps steps, $wrong UNEXPECTED"
    exit 1
  fi
  exit 0
fi

# --- Outside: install, build, then run the above in the sandbox.
build=build/default
keep=
while [ "$#" -gt 0 ]; do
  case "$1" in
    --build-dir | --keep)
      [ "$#" -ge 2 ] && [ -n "$2" ] || refuse "$1 needs a value (DIR)"
      if [ "$1" = --keep ]; then keep=$2; else build=$2; fi
      shift 2 ;;
    -h | --help) echo "$usage_text"; exit 0 ;;
    -*) refuse "unknown option: $1" ;;
    *) refuse "takes no argument: $1" ;;
  esac
done
case "$build" in /*) ;; *) build=$root/$build ;; esac
# The sandbox shares the machine's files: only /dev/socket is its own.
if [ -n "$keep" ]; then
  case "$keep" in /*) ;; *) keep=$caller/$keep ;; esac
  mkdir -p "$keep"
  keep=$(cd "$keep" && pwd)
fi

scripts/install-deps.sh
if [ "$build" = "$root/build/default" ]; then
  cmake --preset default >/dev/null
else
  cmake --preset default -B "$build" >/dev/null
fi
# Ninja's "no work to do" on a second run says nothing the next line does not.
cmake --build "$build" --target rsu rild-oem-sim rsu-sandbox rsu_simlock_jni rsu_simlock_java \
  rsu_simlock_java_demo | { grep -v '^ninja: no work to do\.$' || true; }
echo "demo: rsu, rild-oem-sim, rsu-sandbox and the Java API built in ${build#"$root"/}"
echo
rc=0
"$build/tools/sandbox/rsu-sandbox" bash "$root/scripts/demo.sh" --inside "$build" ${keep:+"$keep"} ||
  rc=$?
if [ "$rc" -eq 125 ]; then
  echo "demo: no private /dev/socket: run it as root, or where the kernel allows unprivileged" \
       "user namespaces (sysctl user.max_user_namespaces > 0; on some kernels" \
       "kernel.unprivileged_userns_clone=1, or AppArmor's restrict_unprivileged_userns=0)" >&2
fi
exit "$rc"
