#!/usr/bin/env bash
# Checks the device policy in sepolicy/ against the platform's own SELinux policy of Android 10, 14
# and 15 (../shared/platform-sepolicy), and of an Android tree's system/sepolicy when given. The
# work, its options and exit codes are in scripts/check-sepolicy.py (--help): the selinux module
# is Debian's, so it runs under /usr/bin/python3.
set -euo pipefail
cd "$(dirname "$0")/.."
RSU_CHECK_SEPOLICY_PROG=check-sepolicy.sh exec /usr/bin/python3 scripts/check-sepolicy.py "$@"
