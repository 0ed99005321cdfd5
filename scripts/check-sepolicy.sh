#!/usr/bin/env bash
# Checks the device policy in sepolicy/ against the platform's own SELinux policy of Android 10, 14
# and 15 (../shared/platform-sepolicy), and of an Android tree's system/sepolicy when given:
# compiled together with each by checkpolicy (no neverallow broken), the app's accesses asked of
# the compiled policy with the context its seapp_contexts entry gives, every verdict proved by a
# doctored twin that must fail. See docs/integration.md.
#
#   scripts/check-sepolicy.sh                   the checks (what CI runs, with --require)
#   scripts/check-sepolicy.sh --require         a missing platform policy is a failure
#   scripts/check-sepolicy.sh --matrix          every deployment of the app, measured, as a table
#   scripts/check-sepolicy.sh --android-tree T  also against T/system/sepolicy (repeatable)
#   scripts/check-sepolicy.sh --platform-root D the releases' folders (android-10, ...) are in D
#                                               (default ../shared/platform-sepolicy, or
#                                               $RSU_PLATFORM_SEPOLICY)
#   scripts/check-sepolicy.sh --define NAME=VALUE   one more m4 define, or another value
#   scripts/check-sepolicy.sh --jobs N          compiles at a time (default: the cores, at most 4)
#   scripts/check-sepolicy.sh --work DIR        compiled policies and logs (default build/sepolicy)
#
# Exit codes: 0 every check passed; 1 a check failed, a tool is missing, or (with --require) a
# platform policy is missing; 2 usage; 77 skipped: no platform policy here to check against (or
# some release missing without --require), said on stdout, never a pass.
# Needs checkpolicy, m4, python3-selinux and setools (scripts/install-deps.sh --sepolicy); the
# selinux module is Debian's, so the checks run under /usr/bin/python3.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
  sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
  exit 0
fi
exec /usr/bin/python3 scripts/check-sepolicy.py "$@"
