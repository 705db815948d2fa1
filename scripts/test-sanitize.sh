#!/usr/bin/env bash
# Builds every test with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan and runs them all. The first report of either, or a leak, fails
# the test that made it. Nothing is suppressed: the tests run clean with the
# toolkit on the offscreen platform as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

build_dir=${WIRELARK_ASAN_BUILD_DIR:-build-asan}
# Test discovery runs the test programs during the build, so the options are
# in force for the build as well as for ctest.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

cmake -S . -B "$build_dir" -G Ninja -DWIRELARK_SANITIZE=ON -DWIRELARK_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir"
ctest --test-dir "$build_dir" --output-on-failure -j2
