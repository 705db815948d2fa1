#!/usr/bin/env bash
# Cross-builds the core and its tests for 64-bit Windows with mingw-w64 into
# build-windows and runs every test program under wine, in a wine prefix made
# afresh inside the build directory, then the module simulator built for
# Windows against a query from Linux. Needs no display and no Qt.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh cmake ninja-build googletest g++-mingw-w64-x86-64-posix wine64

build_dir=${WIRELARK_WINDOWS_BUILD_DIR:-build-windows}
# Configured once; later builds regenerate by themselves when a CMakeLists
# changes.
if [[ ! -f $build_dir/build.ninja ]] || ! grep -qx 'WIRELARK_CORE_ONLY:BOOL=ON' "$build_dir/CMakeCache.txt"; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DWIRELARK_CORE_ONLY=ON >/dev/null
fi
cmake --build "$build_dir" -j2

# The loader the toolchain file chose for ctest, and its server beside it.
wine=$(sed -n 's/^WIRELARK_WINE:FILEPATH=//p' "$build_dir/CMakeCache.txt")
if [[ -z $wine || ! -x $wine ]]; then
  echo "wine not found: install the wine64 package" >&2
  exit 1
fi
wineserver=$(dirname "$wine")/wineserver
if [[ ! -x $wineserver ]]; then
  wineserver=$(command -v wineserver)
fi

WINEPREFIX="$(cd "$build_dir" && pwd)/wineprefix"
export WINEPREFIX
export WINEDEBUG=-all
# No Mono or Gecko: their installers would ask on screen.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

rm -rf "$WINEPREFIX"
# Wine's server and services outlive each program by a few seconds; they are
# stopped on the way out so that nothing of wine outlives the script.
trap '"$wineserver" -k 2>/dev/null || true' EXIT

started=$(date +%s%N)
# The first start fills the prefix. It prints a line about a 32-bit helper
# that a 64-bit-only wine does not have, so its output goes to a log.
if ! "$wine" wineboot --init >"$build_dir/wineboot.log" 2>&1; then
  cat "$build_dir/wineboot.log" >&2
  exit 1
fi
awk -v from="$started" -v to="$(date +%s%N)" 'BEGIN { printf "wine prefix made in %.1f s\n", (to - from) / 1e9 }'

status=0
(cd "$build_dir" && ctest --output-on-failure -j2) || status=$?

# The number of test cases in each program, from its GoogleTest summary in
# ctest's log; a program that stopped before its summary is named.
awk '
  /^[0-9]+\/[0-9]+ Test: / { program = $3; summary = 0 }
  /^\[  PASSED  \] [0-9]+ test/ { passed += $4; summary = 1; printf "%s: %d passed\n", program, $4 }
  /^\[  FAILED  \] [0-9]+ test/ { failed += $4; summary = 1; printf "%s: %d failed\n", program, $4 }
  /^<end of output>/ && !summary { printf "%s: stopped without a summary\n", program }
  END { printf "%d passed, %d failed\n", passed, failed }
' "$build_dir/Testing/Temporary/LastTest.log"

# The module simulator, as a module on a Windows machine would be tried: it
# answers a DiscoveryQuery sent from Linux (the relay way, to 127.0.0.1) and
# ends on Ctrl+C, which wine hands to the console's handler as SIGINT.
sim_log=$build_dir/module-sim.log
(cd "$build_dir" && exec "$wine" tools/wirelark-module-sim.exe --port 0 --bind 127.0.0.1 --relay \
  ../tools/example-modules.txt) >"$sim_log" 2>&1 &
sim=$!
sim_port=
for ((tries = 600; tries > 0; tries--)); do
  sim_port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$sim_log")
  [[ -n $sim_port ]] && break
  sleep 0.1
done
if [[ -z $sim_port ]]; then
  kill "$sim" 2>/dev/null || true
  echo "the module simulator did not start: $(cat "$sim_log")" >&2
  status=1
else
  # A DiscoveryQuery: the magic, the query kind, zeros to its fixed size.
  replies=$(python3 -c "import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(('127.0.0.1', 0)); s.settimeout(5)
s.sendto(b'VANER' + bytes(148), ('127.0.0.1', $sim_port))
count = 0
try:
    while count < 4:
        s.recvfrom(65535); count += 1
except socket.timeout:
    pass
print(count)")
  kill -INT "$sim"
  sim_status=0
  for ((tries = 200; tries > 0; tries--)); do
    kill -0 "$sim" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$sim" 2>/dev/null; then
    kill -KILL "$sim"
    sim_status=timeout
  fi
  wait "$sim" || sim_status=$?
  if [[ $replies == 4 && $sim_status == 0 ]] && grep -q 'stopped by Ctrl+C' "$sim_log"; then
    echo "wirelark-module-sim.exe: 4 replies, stopped by Ctrl+C"
  else
    echo "wirelark-module-sim.exe: $replies replies of 4, exit status $sim_status:" >&2
    cat "$sim_log" >&2
    status=1
  fi
fi
exit "$status"
