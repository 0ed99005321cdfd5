#!/usr/bin/env bash
# docs/log-results.md's SQLite program, as the document gives it, over rsu log --json of a folder:
# its worked query gives what the lines themselves say (failures by source and cause), and the
# document's query for the sources read in part finds the one cut short.
#
#   log_sqlite_doc.sh RSU SOURCE_DIR
set -euo pipefail
rsu="$1"
src="$2"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/rsu_log_sqlite.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/fleet"
python3 "$src/bench/make_capture.py" connect-denied --count 12 "$tmp/fleet/a.txt"
python3 "$src/bench/make_capture.py" noise --size 400K "$tmp/fleet/b.txt"
gzip -c "$tmp/fleet/b.txt" | head -c 30000 >"$tmp/fleet/c.gz"
"$rsu" log "$tmp/fleet" --json >"$tmp/all.jsonl" 2>/dev/null || true

# The program: the python block after the document's marker.
awk '/<!-- tested: log_sqlite -->/ { armed = 1; next }
     armed && /^```python$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' "$src/docs/log-results.md" >"$tmp/load_rsu_log.py"
test -s "$tmp/load_rsu_log.py"
python3 "$tmp/load_rsu_log.py" "$tmp/all.jsonl" "$tmp/fleet.db" >"$tmp/got.txt"

python3 - "$tmp" "$src/docs/log-results.md" <<'PY'
import collections, json, re, sqlite3, sys
tmp, doc = sys.argv[1], sys.argv[2]
failures = collections.Counter()
first = {}
for line in open(tmp + "/all.jsonl", encoding="utf-8"):
    j = json.loads(line)
    if j.get("type") == "exchange" and j["failed"]:
        key = (j["source"], j["cause"]["kind"])
        failures[key] += 1
        first[key] = min(first.get(key, j["number"]), j["number"])
want = sorted(failures, key=lambda k: (k[0], -failures[k], k[1]))
want = [f"{s}\t{c}\t{failures[(s, c)]}\t#{first[(s, c)]}" for s, c in want]
got = open(tmp + "/got.txt", encoding="utf-8").read().splitlines()
if not want or got != want:
    sys.exit("log_sqlite_doc: the worked query gave\n" + "\n".join(got) + "\nnot\n" + "\n".join(want))
# The document's query for the sources read in part.
sql = re.search(r"```sql\n(.*?)```", open(doc, encoding="utf-8").read(), re.S).group(1)
rows = sqlite3.connect(tmp + "/fleet.db").execute(sql).fetchall()
if [r[0] for r in rows] != [tmp + "/fleet/c.gz"] or "cut short" not in rows[0][1]:
    sys.exit(f"log_sqlite_doc: the sources read in part: {rows}")
print(f"log_sqlite_doc: {len(got)} rows as the lines say; the cut source found")
PY
