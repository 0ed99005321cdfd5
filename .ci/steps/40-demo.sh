#!/usr/bin/env bash
# The README's main command: rsu against rild-oem-sim in a private /dev/socket, every operation.
set -euo pipefail
cd "$(dirname "$0")/../.."

scripts/demo.sh
