#!/usr/bin/env bash
# Checks that every LOAD segment of each ELF file given is aligned to at least 16 KiB, which a
# device running with 16 KiB pages (Android 15 on) needs to load it: its linker refuses a
# library whose segments are aligned to less. GNU ld and lld align arm64 segments to 64 KiB by
# default; -z max-page-size=4096 (or an old toolchain) would make a library such a device cannot
# load. Every arm64 build's shipped libraries are checked in CI (.ci/steps/30-install.sh,
# 55-hwasan.sh); the CTest tests page_alignment_check.* prove the check on a library linked with
# 4 KiB pages.
#   scripts/check-page-alignment.sh [--min BYTES] FILE...    (READELF=... for another readelf)
set -euo pipefail
usage="usage: scripts/check-page-alignment.sh [--min BYTES] FILE...   (default minimum: 16384)"
min=16384
while [ "$#" -gt 0 ]; do
  case "$1" in
    -h | --help) echo "$usage"; exit 0 ;;
    --min) [ "$#" -ge 2 ] || { echo "check-page-alignment.sh: --min needs a value" >&2; echo "$usage" >&2; exit 2; }
      min="$2"; shift 2 ;;
    --) shift; break ;;
    -*) echo "check-page-alignment.sh: unknown option: $1" >&2; echo "$usage" >&2; exit 2 ;;
    *) break ;;
  esac
done
[ "$#" -ge 1 ] || { echo "check-page-alignment.sh: no FILE given" >&2; echo "$usage" >&2; exit 2; }
for file in "$@"; do
  case "$file" in
    -*) echo "check-page-alignment.sh: unknown option: $file" >&2; echo "$usage" >&2; exit 2 ;;
  esac
done
case "$min" in
  '' | *[!0-9]* | 0*)
    echo "check-page-alignment.sh: --min must be a whole number of bytes above 0, not '$min'" >&2
    echo "$usage" >&2
    exit 2 ;;
esac
readelf="${READELF:-readelf}"

failed=0
for file in "$@"; do
  if ! headers="$("$readelf" -lW "$file" 2>&1)"; then
    printf '%s\n' "$headers" >&2
    echo "check-page-alignment: $file: not an ELF file readelf can read" >&2
    failed=1
    continue
  fi
  # The Align column is the last of each LOAD line (hexadecimal).
  aligns="$(awk '$1 == "LOAD" { print $NF }' <<<"$headers")"
  if [ -z "$aligns" ]; then
    echo "check-page-alignment: $file: no LOAD segment" >&2
    failed=1
    continue
  fi
  smallest=""
  for align in $aligns; do
    value=$((align))
    if [ -z "$smallest" ] || [ "$value" -lt "$smallest" ]; then smallest="$value"; fi
  done
  count="$(wc -w <<<"$aligns")"
  if [ "$smallest" -lt "$min" ]; then
    echo "check-page-alignment: $file: a LOAD segment is aligned to $smallest bytes, less than $min: a device with $((min / 1024)) KiB pages cannot load it (link with -Wl,-z,max-page-size=$min or more)" >&2
    failed=1
  else
    echo "check-page-alignment: $file: $count LOAD segments, each aligned to $((smallest / 1024)) KiB or more (at least $((min / 1024)) KiB)"
  fi
done
exit "$failed"
