#!/usr/bin/env bash
# Installs what the build needs, then configures and builds into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B "${WIRELARK_BUILD_DIR:-build}" -G Ninja ${WIRELARK_CMAKE_ARGS:-} >/dev/null
cmake --build "${WIRELARK_BUILD_DIR:-build}"
