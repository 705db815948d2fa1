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

# Each translation unit of the program, as the build compiles it, goes to
# clang-tidy, one a job on every core. A unit that passed is remembered in a
# cache outside the checkout (WIRELARK_TIDY_CACHE, "none" for no cache),
# under a key of everything its findings depend on: clang-tidy's version,
# .clang-tidy, and the unit as the preprocessor sees it, comments kept (the
# NOLINT marks), with this checkout's path taken out. Only passes are kept:
# a unit with findings is checked again every time.
cache=${WIRELARK_TIDY_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/wirelark-tidy}
python3 - "$build_dir" "$PWD" "$cache" "$(nproc)" <<'PY'
import concurrent.futures, hashlib, json, os, shlex, subprocess, sys

build_dir, root, cache, jobs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])

units = {}
for entry in json.load(open(os.path.join(build_dir, "compile_commands.json"))):
    path = os.path.relpath(os.path.join(entry["directory"], entry["file"]), root)
    if path.split(os.sep)[0] in ("core", "ui", "resources") and path.endswith(".cpp"):
        units.setdefault(path, entry)
if not units:
    sys.exit(f"no sources of the program in {build_dir}/compile_commands.json")

tidy_version = subprocess.run(["clang-tidy", "--version"], capture_output=True, text=True, check=True).stdout
with open(os.path.join(root, ".clang-tidy"), "rb") as config:
    settings = config.read()


def preprocessed(entry):
    """The unit as the compiler reads it, with its comments."""
    words = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    if os.path.basename(words[0]) == "ccache":
        words = words[1:]
    command = []
    taking = iter(words)
    for word in taking:
        if word in ("-o", "-MT", "-MF", "-MQ"):
            next(taking, None)
        elif word not in ("-c", "-MD", "-MMD"):
            command.append(word)
    result = subprocess.run(command + ["-E", "-C", "-P", "-o", "-"], cwd=entry["directory"], capture_output=True)
    if result.returncode != 0:
        return None
    return result.stdout


def key(path, entry):
    text = preprocessed(entry)
    if text is None:
        return None
    digest = hashlib.sha256()
    for part in (tidy_version.encode(), settings, path.encode(), text.replace(root.encode(), b"")):
        digest.update(len(part).to_bytes(8, "little"))
        digest.update(part)
    return digest.hexdigest()


def check(path):
    entry = units[path]
    mark = None
    if cache != "none":
        name = key(path, entry)
        if name is not None:
            mark = os.path.join(cache, name)
            if os.path.exists(mark):
                return path, True, True, ""
    result = subprocess.run(["clang-tidy", "-p", build_dir, "--quiet", path], cwd=root, capture_output=True, text=True)
    # A warning is an error through WarningsAsErrors.
    passed = result.returncode == 0
    if passed and mark is not None:
        os.makedirs(cache, exist_ok=True)
        with open(mark + ".tmp", "w") as file:
            file.write(path + "\n")
        os.replace(mark + ".tmp", mark)
    return path, passed, False, result.stdout + result.stderr


print(f"clang-tidy: {len(units)} files, {jobs} at a time", flush=True)
failed = []
cached = 0
with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
    for path, passed, remembered, output in pool.map(check, sorted(units)):
        cached += remembered
        if not passed:
            failed.append(path)
            print(output, end="", flush=True)
if failed:
    print("clang-tidy found something in: " + ", ".join(failed), file=sys.stderr)
    sys.exit(1)
print(f"clang-tidy: no warnings ({cached} of {len(units)} files unchanged since a clean check)")
PY
