#!/usr/bin/env bash
# Builds the programs whose threads meet (the datagram ring's tests, the
# socket, terminal and command-line tests and the program they start, the
# reply rules' tests, whose rules answer on the socket's reader thread, and
# the matcher's, which threads share) with ThreadSanitizer into build-tsan
# and runs them. A report fails the run, also one from a program a test
# started; the reports are kept in build-tsan/tsan-reports/. The toolkit is
# not built with the sanitizer: scripts/tsan-suppressions.txt names what of
# its own it may report, and why. Nor is RE2: its locks are intercepted, and
# the accesses inside it are left out as the toolkit's are.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

build_dir=${WIRELARK_TSAN_BUILD_DIR:-build-tsan}
programs=(core_tests platform_tests terminal_socket_tests terminal_tests terminal_fault_tests
  terminal_instrument_tests terminal_replies_tests reply_rules_qt_tests cli_tests payload_qt_tests)

reports="$(pwd)/$build_dir/tsan-reports"
rm -rf "$reports"
mkdir -p "$reports"
# Qt is not built with the sanitizer: ignore_noninstrumented_modules leaves
# out what the system calls intercepted from its libraries do (its locks are
# futexes the sanitizer cannot see, so its own threads' handovers would read as
# races), while every access our code makes is still checked.
# Test discovery runs the test programs during the build, so the options are
# in force for the build as well as for the runs.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:history_size=4:ignore_noninstrumented_modules=1:suppressions=$(pwd)/scripts/tsan-suppressions.txt:log_path=$reports/report"

cmake -S . -B "$build_dir" -G Ninja -DWIRELARK_SANITIZE_THREAD=ON -DWIRELARK_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" --target "${programs[@]}" wirelark

failed=()
for program in "${programs[@]}"; do
  echo "== $program"
  if ! "$build_dir/tests/$program" --gtest_brief=1; then
    failed+=("$program")
  fi
done

if compgen -G "$reports/report*" >/dev/null; then
  cat "$reports"/report* >&2
  echo "ThreadSanitizer reported (kept in $reports)" >&2
  exit 1
fi
if ((${#failed[@]} > 0)); then
  echo "programs that failed: ${failed[*]}" >&2
  exit 1
fi
