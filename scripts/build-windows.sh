#!/usr/bin/env bash
# Builds Wirelark for 64-bit Windows: the program, its tests and the module
# simulator, the folder to run it from, a zip of it and an installer.
#
# First it cross-builds the libraries Wirelark uses from Debian's sources of
# the same versions as this machine's: the parts of Qt that it uses (from
# qt6-base, whose moc, rcc and uic it builds with) and RE2, the regular
# expressions' engine (from re2, built static). The sources come from the
# Debian archive that apt's sources name (scripts/debian-archive.sh), or
# from $WIRELARK_DEBIAN_MIRROR when set. The libraries go to a cache outside
# the checkout, which later runs reuse:
#   ${WIRELARK_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/wirelark-windows}
#     qt/         the installed Qt, for -DCMAKE_PREFIX_PATH
#     re2/        the installed RE2, for -DCMAKE_PREFIX_PATH
#     downloads/  Debian's source packages
#     smoke/      the self-check's build, its wine prefix and its logs
# Then the program, into ${WIRELARK_WINDOWS_BUILD_DIR:-build-windows-qt}:
#     bin/wirelark.exe, tests/*.exe, tools/wirelark-module-sim.exe
#     Wirelark/   wirelark.exe with the DLLs, plugins and help file it needs
#     Wirelark-<version>-windows-x64.zip, Wirelark-<version>-setup-x64.exe
#
#   build-windows.sh           all of it
#   build-windows.sh --check   and the self-check of the Qt under wine
#   build-windows.sh --prefix  only makes sure the Qt is there, and prints
#                              its prefix
#   build-windows.sh --cached  builds nothing: exit status 0 when the Qt is
#                              in the cache, 1 when it is not
#   build-windows.sh --re2     only makes sure the RE2 is there (a few
#                              minutes, no Qt needed), and prints its prefix
#
# A Qt is built only once for a recipe: the configure flags, the source
# package's version and the compiler's. A new Qt is checked by the
# self-check (scripts/windows-smoke, run on Xvfb and on the offscreen
# platform) before it is marked as complete.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
cache=${WIRELARK_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/wirelark-windows}

check=0
print_prefix=0
only_ask=0
only_re2=0
for argument in "$@"; do
  case $argument in
    --check) check=1 ;;
    --prefix) print_prefix=1 ;;
    --cached) only_ask=1 ;;
    --re2) only_re2=1 ;;
    *)
      echo "usage: $0 [--check] [--prefix] [--cached] [--re2]" >&2
      exit 2
      ;;
  esac
done

triple=x86_64-w64-mingw32
toolchain=$repo/cmake/mingw-w64-x86_64.cmake
qt=$cache/qt
build=$cache/build-qtbase

# Without a Qt of this machine's version and compiler, no Qt is cached.
if ((only_ask)); then
  command -v "$triple-g++-posix" >/dev/null && dpkg-query -W qt6-base-dev-tools >/dev/null 2>&1 || exit 1
fi

# Progress goes to stderr, so that --prefix leaves only the prefix on stdout.
if ((only_re2)); then
  bash "$repo/scripts/setup.sh" cmake ninja-build dpkg-dev xz-utils perl python3 python3-six unicode-data \
    libre2-dev g++-mingw-w64-x86-64-posix >&2
elif ((!only_ask)); then
  bash "$repo/scripts/setup.sh" cmake ninja-build dpkg-dev xz-utils perl \
    qt6-base-dev qt6-base-dev-tools libre2-dev python3-six unicode-data g++-mingw-w64-x86-64-posix wine64 xvfb \
    googletest python3 nsis zip >&2
fi

# The source must be the very version of the host's tools: moc's output and
# the cross-built libraries have to agree.
# RE2 alone needs no Qt on the machine.
if ((only_re2)); then
  qt_package_version=
else
  qt_package_version=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)
fi
qt_version=${qt_package_version%%[+~-]*}
compiler_version=$("$triple-g++-posix" --version | head -n 1)

# Everything the program uses stays: Core, Gui, Widgets and Network, the
# windows platform and windowsvista style plugins, PNG, accessibility,
# native settings, PCRE2 for QRegularExpression. The offscreen platform
# stays too, for running tests without a display, and Qt Test, which the
# program's own tests are written with.
qt_features=(
  -DQT_BUILD_EXAMPLES=OFF
  -DQT_BUILD_TESTS=OFF
  # Modules the program does not use.
  -DFEATURE_sql=OFF
  -DFEATURE_dbus=OFF
  -DFEATURE_printsupport=OFF
  -DFEATURE_concurrent=OFF
  -DFEATURE_xml=OFF
  -DINPUT_opengl=no
  -DFEATURE_vulkan=OFF
  # Plugins it does not load: TLS backends (INPUT_ssl takes Schannel with
  # it, FEATURE_ssl alone would not), network reachability, TUIO touch,
  # JPEG and GIF images, the Direct2D platform (which compiles the windows
  # platform's sources a second time).
  -DINPUT_ssl=no
  -DFEATURE_networklistmanager=OFF
  -DFEATURE_tuiotouch=OFF
  -DFEATURE_jpeg=OFF
  -DFEATURE_gif=OFF
  -DFEATURE_direct2d=OFF
  # Qt 6.4.2 builds its DirectWrite font database into Gui only with
  # Direct2D, while the windows platform calls it whenever DirectWrite 3 is
  # on: without Direct2D, qwindows.dll fails to link (undefined reference
  # to QWindowsDirectWriteFontDatabase). The platform then takes the GDI
  # font database, as it does on Windows before 10.
  -DFEATURE_directwrite3=OFF
  # Debian's source leaves out the tablet header (wintab.h) that the windows
  # platform's tablet support is built on; a pen then acts as a mouse.
  -DFEATURE_tabletevent=OFF
  # Nothing of this machine's own libraries may end up in a Windows build:
  # the third-party code comes from Qt's source, and pkg-config (which
  # would answer with this machine's packages) is not asked.
  -DFEATURE_pkg_config=OFF
  -DFEATURE_system_zlib=OFF
  -DFEATURE_system_png=OFF
  -DFEATURE_system_pcre2=OFF
  -DFEATURE_system_freetype=OFF
  -DFEATURE_system_harfbuzz=OFF
  -DFEATURE_zstd=OFF
)
recipe=$(printf '%s\n' "qt6-base $qt_package_version" "$compiler_version" "${qt_features[@]}" |
  sha256sum | cut -d ' ' -f 1)

# What the program and its deployment take from the installed Qt.
qt_needed=(
  lib/cmake/Qt6/Qt6Config.cmake
  lib/cmake/Qt6Widgets/Qt6WidgetsConfig.cmake
  lib/cmake/Qt6Network/Qt6NetworkConfig.cmake
  lib/libQt6EntryPoint.a
  bin/Qt6Core.dll bin/Qt6Gui.dll bin/Qt6Widgets.dll bin/Qt6Network.dll
  plugins/platforms/qwindows.dll
  plugins/platforms/qoffscreen.dll
  plugins/styles/qwindowsvistastyle.dll
)

# RE2 from the source of this machine's libre2-dev (Debian 12's needs no
# Abseil), a static library, so that wirelark.exe carries it inside. Its
# CMake package (re2::re2) is what the program's build finds. Debian's
# source leaves out the generated tables, which its build makes again from
# the system's Unicode data (perl, python3-six, unicode-data), as here.
re2=$cache/re2
# (--cached asks about Qt alone, also where libre2-dev is missing.)
re2_package_version=$(dpkg-query -W -f='${source:Version}' libre2-dev 2>/dev/null || true)
re2_options=(
  -DCMAKE_BUILD_TYPE=Release
  -DBUILD_SHARED_LIBS=OFF
  -DRE2_BUILD_TESTING=OFF
)
re2_recipe=$(printf '%s\n' "re2 $re2_package_version" "$compiler_version" "${re2_options[@]}" |
  sha256sum | cut -d ' ' -f 1)

re2_complete() {
  [[ -f $re2/wirelark-recipe && $(<"$re2/wirelark-recipe") == "$re2_recipe" ]] || return 1
  [[ -f $re2/lib/libre2.a && -f $re2/lib/cmake/re2/re2Config.cmake ]]
}

qt_complete() {
  [[ -f $qt/wirelark-recipe && $(<"$qt/wirelark-recipe") == "$recipe" ]] || return 1
  local file
  for file in "${qt_needed[@]}"; do
    [[ -f $qt/$file ]] || return 1
  done
}

if ((only_ask)); then
  qt_complete && exit 0
  exit 1
fi

mkdir -p "$cache"
# Two runs at once would build into the same folders.
exec 9>"$cache/lock"
if ! flock -n 9; then
  echo "waiting for another build-windows.sh to finish with $cache" >&2
  flock 9
fi

# Runs a quiet step with its output in a log, shown when the step fails.
logged() {
  local log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "failed: $* (whole log: $log)" >&2
    exit 1
  fi
}

# Downloads Debian's source package PACKAGE of VERSION into downloads/,
# unless it is there.
fetch_source() {
  local package=$1 version=$2
  local downloads=$cache/downloads
  local dsc=$downloads/${package}_${version#*:}.dsc
  if [[ -f $dsc ]]; then
    return
  fi
  local codename mirror apt=$cache/apt
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}")
  # The archive the machine installs its packages from, so that the source
  # comes from where its own Qt came from; a user may name another.
  if [[ -n ${WIRELARK_DEBIAN_MIRROR:-} ]]; then
    mirror=$WIRELARK_DEBIAN_MIRROR
  elif ! mirror=$(bash "$repo/scripts/debian-archive.sh" "$codename"); then
    exit 1
  fi
  echo "downloading Debian's $package $version source from $mirror" >&2
  # A source list of its own: the system's sources stay as they are.
  rm -rf "$apt"
  mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial" "$downloads"
  cat >"$apt/sources.list.d/debian-source.sources" <<EOF
Types: deb-src
URIs: $mirror
Suites: $codename
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  local apt_options=(
    -o Dir::Etc::SourceList=/dev/null
    -o Dir::Etc::SourceParts="$apt/sources.list.d"
    -o Dir::State::Lists="$apt/lists"
    -o Dir::Cache="$apt/cache"
  )
  # apt hands downloads to its own user, who may not write to the cache.
  if [[ $(id -u) -eq 0 ]]; then
    apt_options+=(-o APT::Sandbox::User=root)
  fi
  logged "$apt/update.log" apt-get "${apt_options[@]}" update
  (cd "$downloads" && logged "$apt/source.log" \
    apt-get "${apt_options[@]}" source --download-only "$package=$version")
  if [[ ! -f $dsc ]]; then
    echo "apt-get source did not leave $dsc (see $apt/source.log)" >&2
    exit 1
  fi
}

build_qt() {
  local source=$cache/source/qtbase-$qt_version
  # A build tree of the same recipe is taken up where it stopped.
  if [[ ! -f $build/wirelark-recipe || $(<"$build/wirelark-recipe") != "$recipe" ]]; then
    fetch_source qt6-base "$qt_package_version"
    rm -rf "$cache/source" "$build"
    mkdir -p "$cache/source" "$build"
    # dpkg-source applies Debian's patches, its security fixes among them.
    logged "$build/extract.log" dpkg-source -x \
      "$cache/downloads/qt6-base_${qt_package_version#*:}.dsc" "$source"
    echo "configuring Qt $qt_version for Windows" >&2
    logged "$build/configure.log" cmake -S "$source" -B "$build" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$qt" \
      -DQT_HOST_PATH=/usr \
      -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
      "${qt_features[@]}"
    echo "$recipe" >"$build/wirelark-recipe"
  fi
  echo "building Qt $qt_version for Windows: half an hour to an hour and more on two cores, with others building (log: $build/build.log)" >&2
  logged "$build/build.log" nice -n 19 ninja -C "$build" -j2
  rm -rf "$qt"
  logged "$build/install.log" cmake --install "$build"
}

build_re2() {
  local source=$cache/source-re2 re2_build=$cache/build-re2
  fetch_source re2 "$re2_package_version"
  rm -rf "$source" "$re2_build" "$re2"
  mkdir -p "$re2_build"
  echo "building RE2 $re2_package_version for Windows (log: $re2_build/build.log)" >&2
  logged "$re2_build/extract.log" dpkg-source -x "$cache/downloads/re2_${re2_package_version#*:}.dsc" "$source"
  (cd "$source" &&
    logged "$re2_build/tables.log" sh -c 'perl re2/make_perl_groups.pl >re2/perl_groups.cc &&
      python3 re2/make_unicode_casefold.py >re2/unicode_casefold.cc &&
      python3 re2/make_unicode_groups.py >re2/unicode_groups.cc')
  logged "$re2_build/configure.log" cmake -S "$source" -B "$re2_build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$re2" "${re2_options[@]}"
  logged "$re2_build/build.log" nice -n 19 ninja -C "$re2_build" -j2
  logged "$re2_build/install.log" cmake --install "$re2_build"
  echo "$re2_recipe" >"$re2/wirelark-recipe"
  rm -rf "$source" "$re2_build"
  echo "RE2 for Windows is in $re2" >&2
}

re2_complete || build_re2
if ((only_re2)); then
  echo "$re2"
  exit 0
fi

# Puts a program and what it needs from Qt and from the compiler's runtime
# into one folder, laid out as a Windows installation of it would be. The
# platforms are the Qt platform plugins to take (windows, offscreen).
deploy() {
  local program=$1 folder=$2 dll platform
  shift 2
  mkdir -p "$folder/platforms" "$folder/styles"
  cp "$program" "$folder/"
  cp "$qt"/bin/Qt6{Core,Gui,Widgets,Network}.dll "$folder/"
  for platform in "$@"; do
    cp "$qt/plugins/platforms/q$platform.dll" "$folder/platforms/"
  done
  cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$folder/styles/"
  for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
    cp "$("$triple-g++-posix" -print-file-name="$dll")" "$folder/"
  done
}

self_check() {
  local smoke=$cache/smoke
  rm -rf "$smoke"
  mkdir -p "$smoke"
  logged "$smoke/configure.log" cmake -S "$repo/scripts/windows-smoke" -B "$smoke/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$qt"
  logged "$smoke/build.log" cmake --build "$smoke/build"
  deploy "$smoke/build/smoke.exe" "$smoke/run" windows offscreen

  # Globals: the trap and run_smoke use them.
  wine=/usr/lib/wine/wine64 wineserver=/usr/lib/wine/wineserver
  if [[ ! -x $wine ]]; then
    wine=$(command -v wine64 || command -v wine || true)
    wineserver=$(command -v wineserver || true)
  fi
  if [[ -z $wine || -z $wineserver ]]; then
    echo "wine not found: install the wine64 package" >&2
    exit 1
  fi
  export WINEPREFIX=$smoke/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  # Wine's server outlives the programs by a few seconds: it is stopped on
  # the way out, with the display if there is one by then.
  xvfb=
  trap '"$wineserver" -k 2>/dev/null || true; [[ -z $xvfb ]] || kill "$xvfb" 2>/dev/null || true' EXIT

  # First without any display, as tests would run on the offscreen platform.
  unset DISPLAY WAYLAND_DISPLAY
  logged "$smoke/wineboot.log" "$wine" wineboot --init
  run_smoke offscreen
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w

  # A display of its own, on the first free number from 90 on.
  local display=90 tries=0
  while [[ -e /tmp/.X$display-lock || -e /tmp/.X11-unix/X$display ]]; do
    ((++display))
  done
  Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >"$smoke/xvfb.log" 2>&1 &
  xvfb=$!
  until [[ -e /tmp/.X11-unix/X$display ]]; do
    if ! kill -0 "$xvfb" 2>/dev/null || ((++tries > 100)); then
      cat "$smoke/xvfb.log" >&2
      echo "Xvfb did not start on :$display" >&2
      exit 1
    fi
    sleep 0.1
  done
  export DISPLAY=:$display
  run_smoke windows
}

# Runs the self-check program on one Qt platform; its lines are shown.
run_smoke() {
  local platform=$1 status=0 output
  # Wine keeps the host's QT_ variables from Windows programs; it passes
  # them on when they are spelled with WINE in front.
  output=$(cd "$cache/smoke/run" && WINEQT_QPA_PLATFORM=$platform "$wine" smoke.exe 2>&1) || status=$?
  # A Windows program's console lines end in CR LF.
  output=${output//$'\r'/}
  printf '%s\n' "$output" | sed "s/^/smoke on $platform: /" >&2
  if ((status != 0)) || ! grep -qx "ok: platform $platform" <<<"$output"; then
    echo "the self-check failed on the $platform platform (exit status $status)" >&2
    exit 1
  fi
}

if ! qt_complete; then
  build_qt
  self_check
  echo "$recipe" >"$qt/wirelark-recipe"
  # The build tree and the unpacked source are only needed again for a new
  # recipe, which starts them afresh; the download is kept.
  rm -rf "$build" "$cache/source"
  echo "Qt $qt_version for Windows is in $qt" >&2
elif ((check)); then
  self_check
fi

if ((print_prefix)); then
  echo "$qt"
  exit 0
fi

program_build=${WIRELARK_WINDOWS_BUILD_DIR:-$repo/build-windows-qt}
# Configured each time, which takes seconds, so that a build directory from
# before a library was added finds it too.
cmake -S "$repo" -B "$program_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$qt;$re2" >/dev/null
echo "building Wirelark for Windows in $program_build" >&2
nice -n 10 cmake --build "$program_build" -j2 >&2

# The folder a user runs the program from, as the installer lays it out.
folder=$program_build/Wirelark
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$program_build/CMakeCache.txt")
rm -rf "$folder" "$program_build"/Wirelark-*
deploy "$program_build/bin/wirelark.exe" "$folder" windows
cp "$program_build/bin/wirelark.html" "$folder/"
bash "$repo/scripts/package-windows.sh" "$folder" "$version" >&2
echo "Wirelark $version for Windows: $folder, $(basename "$program_build"/Wirelark-*.zip), $(basename "$program_build"/Wirelark-*.exe)" >&2
