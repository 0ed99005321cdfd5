#!/usr/bin/env bash
# Every line `rsu log --json` writes in the tests follows schema/rsu-log.schema.json: the outputs
# of rsu log's in-process tests (kept through RSU_LOG_JSON_OUT), and rsu log run here over
# captures of the library's real lines (bench/make_capture.py), packed every way, several at once
# and on several cores, with its errors.
#
#   log_json_schema.sh RSU SOURCE_DIR TEST_BINARY...
set -euo pipefail
rsu="$1"
src="$2"
shift 2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/rsu_log_json_schema.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/kept" "$tmp/in"

for test_binary in "$@"; do
  RSU_LOG_JSON_OUT="$tmp/kept" "$test_binary" --gtest_brief=1 >"$tmp/test.log" 2>&1 || {
    cat "$tmp/test.log" >&2
    echo "log_json_schema: $test_binary failed" >&2
    exit 1
  }
done

make_capture() { python3 "$src/bench/make_capture.py" "$@"; }
make_capture noise --size 300K "$tmp/in/noise.txt"
make_capture connect-denied --count 30 "$tmp/in/denied.txt"
make_capture churn --count 30 "$tmp/in/churn.txt"
gzip -c "$tmp/in/noise.txt" >"$tmp/in/noise.gz"
head -c 20000 "$tmp/in/noise.gz" >"$tmp/in/cut.gz"
python3 - "$tmp/in" <<'PY'
import sys, zipfile
d = sys.argv[1]
with zipfile.ZipFile(d + "/report.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("main_entry.txt", "bugreport-gone.txt")
    z.write(d + "/churn.txt", "bugreport-device.txt")
PY
printf 'not a capture\x00\x01\x02\x03\x04\x05\x06\x07' >"$tmp/in/binary.bin"
echo "01-02 03:04:00.000  1  1 I init: hello" >"$tmp/in/nothing.txt"

n=0
run() {
  n=$((n + 1))
  "$rsu" log --json "$@" >"$tmp/kept/run-$n.jsonl" 2>/dev/null || true
}
for f in "$tmp"/in/*; do run "$f"; done
run "$tmp/in"
run "$tmp/in" -j 3 --only failed
run "$tmp/in/denied.txt" --operation api-version
run - <"$tmp/in/noise.gz"
run - <"$tmp/in/report.zip"
run --frob
run --operation nosuch "$tmp/in/noise.txt"
run "$tmp/in/noise.txt" --trace "$tmp/in/noise.txt"
run /nonexistent/capture.txt

python3 "$src/schema/check_json_lines.py" "$src/schema/rsu-log.schema.json" "$tmp"/kept/*.jsonl
# Each kind of line was seen at least once.
for kind in exchange summary error; do
  grep -qh "\"type\":\"$kind\"" "$tmp"/kept/*.jsonl || {
    echo "log_json_schema: no $kind line was checked" >&2
    exit 1
  }
done
