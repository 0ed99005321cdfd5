#!/usr/bin/env bash
# Checks that Android.bp parses and is in bpfmt's canonical form (Debian's blueprint-tools, the
# formatter of the platform's own Blueprint files); prints bpfmt's diff when it is not.
#   scripts/check-bp-format.sh [REPO_ROOT]
set -euo pipefail
usage() { echo "usage: scripts/check-bp-format.sh [REPO_ROOT]"; }
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
  -*) echo "check-bp-format: unknown option: $1" >&2; usage >&2; exit 2 ;;
esac
[ "$#" -le 1 ] || { echo "check-bp-format: one REPO_ROOT at most" >&2; usage >&2; exit 2; }
root="${1:-$(dirname "$0")/..}"
bp="$root/Android.bp"

if ! command -v bpfmt >/dev/null; then
  echo "check-bp-format: bpfmt not found: install blueprint-tools (scripts/install-deps.sh does)" >&2
  exit 1
fi
# bpfmt -d exits 0 when it only finds a difference, and nonzero when the file does not parse.
if ! diff="$(bpfmt -d "$bp" 2>&1)"; then
  printf '%s\n' "$diff" >&2
  echo "check-bp-format: Android.bp does not parse (bpfmt's error above)" >&2
  exit 1
fi
if [ -n "$diff" ]; then
  printf '%s\n' "$diff" >&2
  echo "check-bp-format: Android.bp is not in bpfmt's canonical form (diff above; bpfmt -w fixes it)" >&2
  exit 1
fi
echo "check-bp-format: Android.bp parses and is in canonical form"
