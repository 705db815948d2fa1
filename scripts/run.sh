#!/usr/bin/env bash
# Sets up, builds and starts Wirelark.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh --program
exec "./${WIRELARK_BUILD_DIR:-build}/bin/wirelark" "$@"
