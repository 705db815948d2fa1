#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz and runs each one for
# a few seconds over its seed corpus in fuzz/corpus/. A crash, a sanitizer
# report or a broken invariant fails the run; the input that did it is kept in
# build-fuzz/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

build_dir=${WIRELARK_FUZZ_BUILD_DIR:-build-fuzz}
seconds=${WIRELARK_FUZZ_SECONDS:-5}
fuzzers=(discovery packetlog settings settings_file byteforms payload_template saved_list_file reply_rules_file reply_matcher capture multicast_group)

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DWIRELARK_FUZZ=ON \
  -DWIRELARK_BUILD_TESTS=OFF -DWIRELARK_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" --target "${fuzzers[@]/%/_fuzzer}"

artifacts="$(cd "$build_dir" && pwd)/fuzz/artifacts"
mkdir -p "$artifacts"
# In memory where the machine has it: the settings file fuzzer saves a file,
# with a sync, several times for every input.
if [[ -d /dev/shm && -w /dev/shm ]]; then
  scratch=$(mktemp -d -p /dev/shm)
else
  scratch=$(mktemp -d)
fi
trap 'rm -rf "$scratch"' EXIT

failed=()
for name in "${fuzzers[@]}"; do
  echo "== $name: ${seconds}s over fuzz/corpus/$name"
  mkdir -p "$scratch/$name"
  # New inputs go to the scratch folder; the kept corpus is only read. The
  # settings file fuzzer keeps its settings folder under TMPDIR.
  if ! TMPDIR="$scratch" "$build_dir/fuzz/${name}_fuzzer" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
      -artifact_prefix="$artifacts/$name-" "$scratch/$name" "fuzz/corpus/$name" >"$scratch/$name.log" 2>&1; then
    tail -n 60 "$scratch/$name.log"
    failed+=("$name")
    continue
  fi
  grep -E '^stat::number_of_executed_units' "$scratch/$name.log" || true
done

if ((${#failed[@]} > 0)); then
  echo "fuzzers that failed: ${failed[*]} (inputs in $artifacts)" >&2
  exit 1
fi
