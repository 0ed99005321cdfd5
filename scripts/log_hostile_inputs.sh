#!/usr/bin/env bash
# rsu log on inputs that claim more than they hold, or that can be read only once: peak resident
# memory (/usr/bin/time's maximum resident set size), time, exit code and the last line on stderr,
# for each binary given, on inputs made here (fuzz/make_zip_seeds.py's zip writer):
#   dir-4gib        a 132 KB zip whose end record says its central directory is 4 GiB
#   zip64-dir-1tib  a 3.6 KB zip64 archive whose zip64 end record says 1 TiB
#   main-entry-bomb a zip64 archive whose main_entry.txt says 16 bytes and inflates to 1 GiB
#   fifo            a 21-exchange bug report through a fifo (the exchanges found, of 21)
#   process-subst   the same through <(cat FILE), a /dev/fd/N
#
#   scripts/log_hostile_inputs.sh [--dir DIR] [--before RSU] [RSU]
#
#   RSU       the rsu binary to measure (default build/default's)
#   --before  another rsu binary (an older build, say) measured beside it
#   --dir     scratch directory for the inputs (default build/hostile-inputs, about 2 MB)
# A run that does not end in 20 s is stopped and shown as "timeout".
set -euo pipefail
cd "$(dirname "$0")/.."
usage() { echo "usage: scripts/log_hostile_inputs.sh [--dir DIR] [--before RSU] [RSU]"; }
refuse() { echo "log_hostile_inputs.sh: $1" >&2; usage >&2; exit 2; }
dir=build/hostile-inputs
before=""
rsu=""
while [ $# -gt 0 ]; do
  case "$1" in
    --before | --dir)
      if [ "$#" -lt 2 ] || [ -z "$2" ]; then refuse "$1 needs a value"; fi
      case "$1" in --before) before="$2" ;; *) dir="$2" ;; esac
      shift ;;
    -h | --help) usage; exit 0 ;;
    -*) refuse "unknown option: $1" ;;
    *) [ -z "$rsu" ] || refuse "one RSU at most, not: $rsu $1"; rsu="$1" ;;
  esac
  shift
done
[ -n "$rsu" ] || rsu=build/default/tools/rsu/rsu
binaries=("$rsu")
labels=(this)
[ -z "$before" ] || { binaries=("$before" "$rsu"); labels=(before this); }
for b in "${binaries[@]}"; do [ -x "$b" ] || { echo "no $b: build it first" >&2; exit 1; }; done
mkdir -p "$dir"

python3 - "$dir" <<'EOF'
import os, struct, sys, zlib
sys.path.insert(0, "fuzz")
import make_zip_seeds as seeds
out = sys.argv[1]
# rsu_get_api_version as the library writes it (tools/rsu/tests/capture_builder.h's).
API_VERSION = [
    "D [RSU]SIMLOCK_IPC: rsu_get_api_version: 0, 100, 64", "I [RSU]RIL_C_ADAPTOR: setUp 0 ...",
    "D [RSU]SIMLOCK_IPC: try lock returns 0", "I [RSU]SIMLOCK_IPC: s_mutex_operation lock Successful",
    "I [RSU]RIL_C_ADAPTOR: connect...", "I [RSU]RIL_C_ADAPTOR: connect return: 1, fd=7",
    "I [RSU]RIL_C_ADAPTOR: [sendRequest]: slotId: 0, reqType = 7, dataSize = 0",
    "I [RSU]RIL_C_ADAPTOR: [sendRequest]-1 arg count: 1 to 7",
    "I [RSU]RIL_C_ADAPTOR: [sendRequest]-2. command length: 24",
    "D [RSU]RIL_C_ADAPTOR: [sendRequest]-3 send command: SIMMELOCK_COMMON,0,6407",
    "I [RSU]RIL_C_ADAPTOR: [sendRequest] free command",
    "I [RSU]SIMLOCK_IPC: (recv-1). recv data length: 4, buffer length: 64",
    "I [RSU]SIMLOCK_IPC: (recv-2). received data: 0102",
    "I [RSU]SIMLOCK_IPC: hexStringToByteArray: hexString=4, destLength=64",
    "I [RSU]SIMLOCK_IPC: [recv_data] ret=0, recv_length=2.", "I [RSU]RIL_C_ADAPTOR: disconnect...",
    "E [RSU]RIL_C_ADAPTOR: [disconnect] 7", "I [RSU]SIMLOCK_IPC: s_mutex_operation unlock Successful: 0",
    "I [RSU]SIMLOCK_IPC: executeRequest: ret: 2",
    "D [RSU]SIMLOCK_IPC: rsu_get_api_version: ret=2, [status_buffer]01020000"]
# A bug report's text: dumpstate's banner, then 21 exchanges (a first pass is taken for a file of
# it).
text = b"========================================================\n== dumpstate: 2024-01-02\n"
for i in range(21):
    pid, ms = 1000 + i, 30 * i
    for k, l in enumerate(API_VERSION):
        t = ms + k
        text += b"01-02 03:04:%02d.%03d %5d %5d %s\n" % (t // 1000, t % 1000, pid, pid, l.encode())
open(os.path.join(out, "bugreport.txt"), "wb").write(text)
# 132 KB: a bug report entry of random-looking noise, stored, then the end record's claim.
noise = b"".join(b"01-02 03:05:00.000  1500  1530 I Noise: %08x\n" % (i * 2654435761 % 2**32)
                 for i in range(2800))
zip_, ends = seeds.archive([("bugreport-x.txt", noise, 0, 0, None)])
open(os.path.join(out, "dir-4gib.zip"), "wb").write(
    seeds.put(zip_, ends["end"] + 12, "<I", 0xFFFFFFF0))
z64, ends = seeds.archive([("bugreport-x.txt", noise[:3200], 8, 0, None)], zip64=True)
open(os.path.join(out, "zip64-dir-1tib.zip"), "wb").write(
    seeds.put(z64, ends["end64"] + 40, "<Q", 1 << 40))
# main_entry.txt: 1 GiB of 'a' deflated (about 1 MB), its directory saying 16 bytes.
bomb_path = os.path.join(out, "main-entry-bomb.zip")
if not os.path.exists(bomb_path):
    z = zlib.compressobj(9, zlib.DEFLATED, -15)
    block = b"a" * (1 << 20)
    data = b"".join(z.compress(block) for _ in range(1024)) + z.flush()
    name = b"main_entry.txt"
    extra = struct.pack("<HHQQ", 1, 16, 16, len(data))
    head = struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 8, 0, 0x21, 0, 0xFFFFFFFF, 0xFFFFFFFF,
                       len(name), len(extra)) + name + extra
    cextra = struct.pack("<HHQQQ", 1, 24, 16, len(data), 0)
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 45, 0, 8, 0, 0x21, 0,
                          0xFFFFFFFF, 0xFFFFFFFF, len(name), len(cextra), 0, 0, 0, 0,
                          0xFFFFFFFF) + name + cextra
    rest, _ = seeds.archive([("bugreport-x.txt", text, 8, 0, None)], zip64=True)
    # The bug report entry's archive, its offsets moved past main_entry.txt's entry.
    first = len(head) + len(data)
    local_end = rest.find(b"PK\x01\x02")
    cd = bytearray(rest[local_end:rest.find(b"PK\x06\x06")])
    struct.pack_into("<Q", cd, 46 + len("bugreport-x.txt") + 20, first)
    directory = first + local_end
    cd_all = central + bytes(cd)
    end64 = directory + len(cd_all)
    tail = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, 2, 2, len(cd_all), directory)
    tail += struct.pack("<IIQI", 0x07064B50, 0, end64, 1)
    tail += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    open(bomb_path, "wb").write(head + data + rest[:local_end] + cd_all + tail)
EOF

# run CASE LABEL RSU ARGS...: one table row.
run() {
  local case="$1" label="$2" rsu="$3"
  shift 3
  local time_out="$dir/time" err="$dir/err" out="$dir/out" code=0
  /usr/bin/time -f '%M %e' -o "$time_out" timeout 20 "$rsu" log "$@" >"$out" 2>"$err" || code=$?
  local peak seconds
  read -r peak seconds < <(tail -1 "$time_out")
  [ "$code" = 124 ] && code=timeout
  local found
  found=$(grep -c 'rsu_get_api_version (type' "$out" || true)
  printf '| %-15s | %-6s | %7s | %10s | %7s | %9s | %s |\n' "$case" "$label" "$code" "$peak" \
    "$seconds" "$found" "$(tail -1 "$err" | cut -c1-150)"
}

printf '| %-15s | %-6s | %7s | %10s | %7s | %9s | %s |\n' input binary exit "peak KiB" seconds \
  exchanges "stderr's last line"
printf '|%s|\n' "-----------------|--------|---------|------------|---------|-----------|---"
for i in "${!binaries[@]}"; do
  rsu="${binaries[$i]}" label="${labels[$i]}"
  run dir-4gib "$label" "$rsu" "$dir/dir-4gib.zip"
  run zip64-dir-1tib "$label" "$rsu" "$dir/zip64-dir-1tib.zip"
  run main-entry-bomb "$label" "$rsu" "$dir/main-entry-bomb.zip"
  rm -f "$dir/capture.fifo"
  mkfifo "$dir/capture.fifo"
  (cat "$dir/bugreport.txt" >"$dir/capture.fifo" 2>/dev/null || true) &
  run fifo "$label" "$rsu" "$dir/capture.fifo"
  # Whatever the reader left, the writer is done with (or stopped at) the fifo now.
  (exec 3<>"$dir/capture.fifo") 2>/dev/null || true
  wait
  run process-subst "$label" "$rsu" <(cat "$dir/bugreport.txt")
done
