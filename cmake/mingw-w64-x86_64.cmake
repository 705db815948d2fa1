# Cross build for 64-bit Windows with Debian's mingw-w64 compilers (packages
# g++-mingw-w64-x86-64-posix and, to run the results, wine64):
#   cmake -S . -B build-windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DWIRELARK_CORE_ONLY=ON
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

# ctest runs the Windows programs through wine. Debian's wine64 package keeps
# its loader out of PATH; the wine package adds wrappers that are in it.
find_program(WIRELARK_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(WIRELARK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${WIRELARK_WINE})
endif()
