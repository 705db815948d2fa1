#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over the program's own
# sources (core/, ui/ and resources/; not the tests, benchmarks or fuzzers),
# one file a job on every core of the machine. Any warning fails the run.
#
# It reads the compile commands of the build that scripts/test.sh makes
# (build/, or WIRELARK_BUILD_DIR), configuring it when it is not yet there:
# the sources include no generated file, so nothing needs to be built first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh clang-tidy

build_dir=${WIRELARK_BUILD_DIR:-build}
if [[ ! -f $build_dir/compile_commands.json ]]; then
  cmake -S . -B "$build_dir" -G Ninja -DWIRELARK_BUILD_TESTS=ON -DWIRELARK_BUILD_BENCH=ON \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON ${WIRELARK_CMAKE_ARGS:-} >/dev/null
fi

# The program's translation units, as the build compiles them.
mapfile -t sources < <(python3 - "$build_dir/compile_commands.json" "$PWD" <<'PY'
import json, os, sys
root = sys.argv[2]
seen = set()
for entry in json.load(open(sys.argv[1])):
    path = os.path.relpath(os.path.join(entry["directory"], entry["file"]), root)
    if path.split(os.sep)[0] in ("core", "ui", "resources") and path.endswith(".cpp") and path not in seen:
        seen.add(path)
        print(path)
PY
)
if ((${#sources[@]} == 0)); then
  echo "no sources of the program in $build_dir/compile_commands.json" >&2
  exit 1
fi

jobs=$(nproc)
echo "clang-tidy: ${#sources[@]} files, $jobs at a time"
# xargs ends with 123 when any clang-tidy found something (a warning is an
# error through WarningsAsErrors) or could not read its file.
status=0
printf '%s\0' "${sources[@]}" |
  xargs -0 -n 1 -P "$jobs" clang-tidy -p "$build_dir" --quiet || status=$?
if ((status != 0)); then
  echo "clang-tidy found something (see above)" >&2
  exit 1
fi
echo "clang-tidy: no warnings"
