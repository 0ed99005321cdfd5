#!/usr/bin/env bash
# The device policy in sepolicy/ against the platform's own SELinux policy of Android 10, 14 and 15
# (scripts/check-sepolicy.sh): here ../shared/platform-sepolicy is always present, so a missing
# release fails the step rather than skipping it.
set -euo pipefail
cd "$(dirname "$0")/../.."

scripts/install-deps.sh --sepolicy
scripts/check-sepolicy.sh --require
