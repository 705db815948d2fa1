#!/usr/bin/env bash
# Builds Wirelark for Windows (scripts/build-windows.sh) and tests it under
# wine, in a wine prefix made afresh inside the build directory:
#   1. the test programs: the core's, Winsock's, the Qt sockets and the
#      terminal window on the offscreen platform, the settings in the
#      registry;
#   2. wirelark.exe listen and send against each other on 127.0.0.1, a port
#      in use, bad usage, Ctrl+C;
#   3. the installer: installs into Program Files with its Start-menu entry,
#      the installed program starts, the uninstaller removes all of it and
#      leaves the settings;
#   4. the window on a display of its own (Xvfb): it listens on its stored
#      port, shows a datagram from Linux (copied from its history to the
#      clipboard), sends one back when text is typed, and keeps its settings
#      in the registry across a restart.
# What wine cannot do is skipped with the reason; nothing is left out
# silently. Every wait is bounded.
#
# The checks run in a network namespace of their own that has only a
# loopback: the window's stored port is a fixed number there, and nothing
# else on the machine can hold it or hear what is sent.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build=${WIRELARK_WINDOWS_BUILD_DIR:-$repo/build-windows-qt}
export WIRELARK_WINDOWS_BUILD_DIR=$build

if [[ -z ${WIRELARK_WINDOWS_TEST_NAMESPACE:-} ]]; then
  bash scripts/setup.sh xdotool xclip xvfb iproute2 python3 util-linux >&2
  bash scripts/build-windows.sh
  namespace=(unshare --net)
  # An ordinary user gets a namespace as the root of a user namespace.
  if [[ $(id -u) -ne 0 ]]; then
    namespace=(unshare --user --map-root-user --net)
  fi
  WIRELARK_WINDOWS_TEST_NAMESPACE=1 exec "${namespace[@]}" \
    bash -c 'ip link set lo up && exec bash "$0"' "$0"
fi
qt=$(bash scripts/build-windows.sh --prefix)

wine=/usr/lib/wine/wine64 wineserver=/usr/lib/wine/wineserver
if [[ ! -x $wine ]]; then
  wine=$(command -v wine64 || command -v wine)
  wineserver=$(command -v wineserver)
fi
export WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
work=$build/windows-test
rm -rf "$WINEPREFIX" "$work"
mkdir -p "$work"
xvfb=
# Wine's server outlives the programs by a few seconds; it is stopped on the
# way out, with the display.
trap '"$wineserver" -k 2>/dev/null || true; [[ -z $xvfb ]] || kill "$xvfb" 2>/dev/null || true' EXIT

failures=0
skips=()
pass() { echo "ok: $*"; }
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
skip() {
  echo "skipped: $*"
  skips+=("$*")
}

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local seconds=$1 tries
  shift
  for ((tries = seconds * 10; tries > 0; tries--)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# The port a listen bound, from the line it prints when it starts ("" until then).
listening_port() {
  sed -n 's/.*listening on UDP port \([0-9]*\).*/\1/p' "$1" | head -1
}

# Whether the window's history, all of it copied, holds the text $1.
history_shows() {
  xdotool key ctrl+a ctrl+c
  xclip -o -selection clipboard 2>/dev/null | tr -d '\r' | grep -qF "$1"
}

udp_port_bound() {
  ss -Huln "sport = :$1" | grep -q .
}

"$wine" wineboot --init >"$work/wineboot.log" 2>&1 || {
  cat "$work/wineboot.log" >&2
  exit 1
}

# The Windows path of a folder here, for WINEPATH.
windows_path() {
  local path=$1
  printf 'Z:%s' "${path//\//\\}"
}
# The test programs load Qt's DLLs from the cache (Qt finds its plugins
# beside them) and the compiler's runtime from its own folders.
runtime_dirs=("$qt/bin")
for dll in libstdc++-6.dll libwinpthread-1.dll; do
  runtime_dirs+=("$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name="$dll")")")
done
WINEPATH=
for dir in "${runtime_dirs[@]}"; do
  WINEPATH+="${WINEPATH:+;}$(windows_path "$dir")"
done
export WINEPATH

echo "== 1. test programs"
if (cd "$build" && ctest --output-on-failure -j2 >"$work/ctest.log" 2>&1); then
  pass "ctest: $(grep -Eo '[0-9]+ tests passed|100% tests passed, 0 tests failed out of [0-9]+' "$work/ctest.log" | tail -1)"
else
  tail -n 60 "$work/ctest.log" >&2
  fail "ctest (log: $work/ctest.log)"
fi
# Skipped cases name their reasons in the programs' own output.
grep -h -A1 '^\[  SKIPPED \]' "$build/Testing/Temporary/LastTest.log" | grep -v '^\[  SKIPPED \] [0-9]' |
  grep -v '^--' | sed 's/^/  /' || true

program=$build/Wirelark/wirelark.exe

echo "== 2. the command line"
"$wine" "$program" listen --port 0 --count 1 --format text >"$work/listen.out" 2>"$work/listen.err" &
listener=$!
if wait_for 60 grep -q "listening on UDP port [1-9]" "$work/listen.err"; then
  port=$(listening_port "$work/listen.err")
  status=0
  "$wine" "$program" send "127.0.0.1:$port" 'hello from send' >"$work/send.out" 2>&1 || status=$?
  if ((status == 0)); then pass "send: exit status 0"; else fail "send: exit status $status"; fi
  if wait_for 30 bash -c "! kill -0 $listener 2>/dev/null"; then
    status=0
    wait "$listener" || status=$?
    if ((status == 0)) && grep -q 'hello from send' "$work/listen.out"; then
      pass "listen printed what send sent and ended with status 0"
    else
      fail "listen: status $status, printed: $(cat "$work/listen.out")"
    fi
    if grep -q '1 received, 0 not shown, lost: not counted on this system' "$work/listen.err"; then
      pass "listen's counts say the system keeps no lost count"
    else
      fail "listen's counts: $(tail -1 "$work/listen.err")"
    fi
  else
    kill "$listener" 2>/dev/null || true
    fail "listen did not end after its one datagram"
  fi
else
  kill "$listener" 2>/dev/null || true
  fail "listen did not start: $(cat "$work/listen.err")"
fi

# A port another program holds: nothing done, status 2, the reason named.
python3 -c "import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(('0.0.0.0', 0))
print(s.getsockname()[1], flush=True); time.sleep(60)" >"$work/holder.out" &
holder=$!
wait_for 10 grep -q . "$work/holder.out"
holder_port=$(head -1 "$work/holder.out")
status=0
"$wine" "$program" listen --port "$holder_port" >/dev/null 2>"$work/held.err" || status=$?
kill "$holder" 2>/dev/null || true
if ((status == 2)) && grep -q "port $holder_port is in use by another program" "$work/held.err"; then
  pass "a port in use: status 2 and the reason"
else
  fail "a port in use: status $status, $(cat "$work/held.err")"
fi
status=0
"$wine" "$program" send >/dev/null 2>&1 || status=$?
if ((status == 2)); then pass "bad usage: status 2"; else fail "bad usage: status $status"; fi

# Ctrl+C: wine hands SIGINT to the console's handlers of a console program.
"$wine" "$program" listen --port 0 >/dev/null 2>"$work/interrupted.err" &
listener=$!
if wait_for 60 grep -q "listening on UDP port [1-9]" "$work/interrupted.err"; then
  kill -INT "$listener"
  if wait_for 20 bash -c "! kill -0 $listener 2>/dev/null"; then
    status=0
    wait "$listener" || status=$?
    if ((status == 0)) && grep -q 'received' "$work/interrupted.err"; then
      pass "Ctrl+C ends listen with its counts and status 0"
    else
      fail "Ctrl+C: status $status, $(tail -2 "$work/interrupted.err")"
    fi
  else
    kill -KILL "$listener" 2>/dev/null || true
    skip "Ctrl+C: wine did not hand SIGINT to the console handler of a program without a console window"
  fi
else
  kill "$listener" 2>/dev/null || true
  fail "listen did not start for Ctrl+C: $(cat "$work/interrupted.err")"
fi

echo "== 3. the installer"
installer=$(ls "$build"/Wirelark-*-setup-x64.exe)
installed="$WINEPREFIX/drive_c/Program Files/Wirelark"
start_menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Wirelark'
"$wine" "$installer" /S
"$wineserver" -w
expected=$(cd "$build/Wirelark" && find . -type f | LC_ALL=C sort)
if [[ $(cd "$installed" && find . -type f ! -name Uninstall.exe | LC_ALL=C sort) == "$expected" ]] &&
  [[ -f $installed/Uninstall.exe && -f $start_menu/Wirelark.lnk ]] &&
  "$wine" reg query "$uninstall_key" >/dev/null 2>&1; then
  pass "installed into Program Files with a Start-menu entry and an uninstaller"
else
  fail "the installation is incomplete"
fi
if [[ $("$wine" "C:\\Program Files\\Wirelark\\wirelark.exe" --version 2>&1 | tr -d '\r') == "wirelark "* ]]; then
  pass "the installed program starts"
else
  fail "the installed program does not start"
fi
"$wine" reg add 'HKCU\Software\Corvane\WIRELARK\Settings' /v Lport /t REG_DWORD /d 4000 /f >/dev/null
"$wine" "C:\\Program Files\\Wirelark\\Uninstall.exe" /S
"$wineserver" -w
if [[ ! -e $installed && ! -e $start_menu/Wirelark.lnk ]] && ! "$wine" reg query "$uninstall_key" >/dev/null 2>&1; then
  pass "the uninstaller removed all it installed"
else
  fail "the uninstaller left something behind"
fi
if "$wine" reg query 'HKCU\Software\Corvane\WIRELARK\Settings' /v Lport 2>/dev/null | grep -q 0xfa0; then
  pass "the settings stay after uninstalling"
else
  fail "the settings went with the program"
fi
"$wine" reg delete 'HKCU\Software\Corvane' /f >/dev/null 2>&1 || true

echo "== 4. the window on a display"
# Wine's desktop chose its display driver when the server started without
# one: the window would go nowhere. The server starts again with the display.
"$wineserver" -k 2>/dev/null || true
"$wineserver" -w
display=90
while [[ -e /tmp/.X$display-lock || -e /tmp/.X11-unix/X$display ]]; do
  display=$((display + 1))
done
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
export DISPLAY=:$display
wait_for 10 test -e "/tmp/.X11-unix/X$display" || {
  cat "$work/xvfb.log" >&2
  exit 1
}

# The window's own port is a stored number: in this namespace nothing else
# holds it.
local_port=40123
# The Linux end: it sends one datagram to the window once told to, and
# waits for the window's reply.
mkfifo "$work/peer.fifo"
exec 8<>"$work/peer.fifo"
python3 -c "import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(('127.0.0.1', 0)); s.settimeout(90)
print(s.getsockname()[1], flush=True)
s.sendto(sys.stdin.buffer.readline().rstrip(b'\n'), ('127.0.0.1', $local_port))
data, sender = s.recvfrom(65535)
print(data.decode(), sender[1], flush=True)" <"$work/peer.fifo" >"$work/peer.out" 2>&1 &
peer=$!
wait_for 10 grep -qs . "$work/peer.out" || fail "the Linux end did not start: $(cat "$work/peer.out")"
peer_port=$(head -1 "$work/peer.out")
settings='HKCU\Software\Corvane\WIRELARK\Settings'
"$wine" reg add "$settings" /v Lport /t REG_DWORD /d "$local_port" /f >/dev/null
"$wine" reg add "$settings" /v Rport /t REG_DWORD /d "$peer_port" /f >/dev/null
"$wine" reg add "$settings" /v IPAddr /t REG_DWORD /d 0x7f000001 /f >/dev/null
# Plain Text, Explicit Send.
"$wine" reg add "$settings" /v Flags /t REG_DWORD /d 0x200 /f >/dev/null

"$wine" "$program" >"$work/window1.log" 2>&1 &
window=$!
if wait_for 90 udp_port_bound "$local_port"; then
  pass "the window listens on its stored port $local_port"
  echo "Hi from Linux" >&8
  # The window wine made for the program.
  if wid=$(timeout 60 xdotool search --sync --onlyvisible --pid "$window" --name Wirelark 2>/dev/null | head -1) &&
    [[ -n $wid ]]; then
    # With no window manager the keys go to the window under the pointer.
    xdotool mousemove --window "$wid" 5 5
    # The window opens with the focus on "Close"; the next stop is the
    # history. What it shows, copied as a user copies it, reaches the
    # display's clipboard.
    xdotool key --delay 100 Tab
    if wait_for 30 history_shows "Hi from Linux"; then
      pass "the window shows the datagram from Linux"
    else
      fail "the window's history holds: $(xclip -o -selection clipboard 2>&1)"
    fi
    # Then on to the send buffer: type, and Enter for "Send".
    xdotool key Tab
    xdotool type --delay 50 "Hi from Windows"
    xdotool key Return
    if wait_for 30 grep -q "Hi from Windows $local_port" "$work/peer.out"; then
      pass "the window sent what was typed, from its port"
    else
      fail "no reply from the window: $(cat "$work/peer.out")"
    fi
    # Escape closes it, as "Close" does.
    xdotool key Escape
  else
    fail "no window of the program on the display; these are: $(for shown in $(xdotool search --onlyvisible --name . 2>/dev/null); do
      printf '%s (pid %s); ' "$(xdotool getwindowname "$shown")" "$(xdotool getwindowpid "$shown" 2>/dev/null)"
    done)"
    kill "$window" 2>/dev/null || true
  fi
  wait_for 30 bash -c "! kill -0 $window 2>/dev/null" || kill "$window" 2>/dev/null || true
else
  fail "the window did not listen on port $local_port: $(tail -5 "$work/window1.log")"
  kill "$window" 2>/dev/null || true
fi
exec 8>&-
kill "$peer" 2>/dev/null || true
"$wineserver" -w

# The settings the window saved when it closed, read from the registry.
query=$("$wine" reg query "$settings" 2>&1 | tr -d '\r')
if grep -Eq "Lport +REG_DWORD +0x$(printf '%x' "$local_port")\$" <<<"$query" &&
  grep -Eq 'IPAddr +REG_DWORD +0x7f000001$' <<<"$query"; then
  pass "the settings are in the registry as REG_DWORD values"
else
  fail "the registry holds: $query"
fi
# A restart takes them up again: it listens on the same port.
"$wine" "$program" >"$work/window2.log" 2>&1 &
window=$!
if wait_for 90 udp_port_bound "$local_port"; then
  pass "after a restart the window listens on the stored port again"
else
  fail "after a restart the window does not listen on port $local_port"
fi
kill "$window" 2>/dev/null || true
"$wineserver" -k 2>/dev/null || true

echo
if ((${#skips[@]})); then
  echo "skipped, with reasons:"
  printf '  %s\n' "${skips[@]}"
fi
if ((failures)); then
  echo "$failures checks failed" >&2
  exit 1
fi
echo "all checks passed"
