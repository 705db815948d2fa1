# Cross build for 64-bit Windows with Debian's mingw-w64 compilers (packages
# g++-mingw-w64-x86-64-posix and, to run the results, wine64):
#   cmake -S . -B build-windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DWIRELARK_CORE_ONLY=ON
# With Qt and RE2, from the cache scripts/build-windows.sh fills:
#   cmake -S . -B build-windows-qt -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#     -DCMAKE_PREFIX_PATH="$(bash scripts/build-windows.sh --prefix);$(bash scripts/build-windows.sh --re2)"
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(wirelark_mingw_triple x86_64-w64-mingw32)

# The posix thread model: with GCC 12 only it gives the standard library its
# threads, mutexes and condition variables on Windows.
find_program(CMAKE_C_COMPILER ${wirelark_mingw_triple}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER ${wirelark_mingw_triple}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER ${wirelark_mingw_triple}-windres)

# Headers, libraries and packages come from the target's root only, so that
# nothing built for this machine (such as Debian's own GoogleTest) is picked
# up; programs still run here.
set(CMAKE_FIND_ROOT_PATH /usr/${wirelark_mingw_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A Qt and an RE2 cross-built for Windows (scripts/build-windows.sh puts them
# in a cache outside the checkout) are handed over as
# -DCMAKE_PREFIX_PATH=<their prefixes>.
# With the modes above CMake would look for it under the target's root only,
# so each prefix given becomes a root of its own.
list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_PREFIX_PATH})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CMAKE_PREFIX_PATH)

# Such a Qt runs moc, rcc and uic from this machine's Qt of the same version.
# Debian keeps that Qt's CMake packages in the multiarch folder rather than in
# <QT_HOST_PATH>/lib/cmake, where Qt would look by itself.
set(QT_HOST_PATH /usr CACHE PATH "Prefix of the Qt whose tools run on the build machine")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH
  "Where the CMake packages of the Qt in QT_HOST_PATH are")

# ctest runs the Windows programs through wine. Debian's wine64 package keeps
# its loader out of PATH; the wine package adds wrappers that are in it.
find_program(WIRELARK_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(WIRELARK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${WIRELARK_WINE})
endif()
