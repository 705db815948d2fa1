#!/usr/bin/env bash
# Installs what the build needs, then configures and builds into build/.
#   build.sh            the program, its tests, benchmarks and tools
#   build.sh --program  the program alone
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${WIRELARK_BUILD_DIR:-build}
if [[ ${1:-} == --program ]]; then
  bash scripts/setup.sh --program
  cmake -S . -B "$build_dir" -G Ninja -DWIRELARK_BUILD_TESTS=OFF -DWIRELARK_BUILD_BENCH=OFF \
    ${WIRELARK_CMAKE_ARGS:-} >/dev/null
  cmake --build "$build_dir" --target wirelark wirelark_help_file
else
  bash scripts/setup.sh
  cmake -S . -B "$build_dir" -G Ninja -DWIRELARK_BUILD_TESTS=ON -DWIRELARK_BUILD_BENCH=ON \
    ${WIRELARK_CMAKE_ARGS:-} >/dev/null
  cmake --build "$build_dir"
fi
