# The Debian package: `cpack -G DEB` in a build directory, or
# `cmake --build <dir> --target package`. It holds what Install.cmake installs,
# under /usr. Included from the top-level CMakeLists.txt after Install.cmake.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME wirelark)
set(CPACK_PACKAGE_VENDOR "The Wirelark developers")
set(CPACK_PACKAGE_CONTACT "The Wirelark developers <developers@wirelark.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "UDP terminal for bringing up networked hardware")
# The extended description; CPack indents it and marks the empty line as
# Debian's control file wants.
set(CPACK_PACKAGE_DESCRIPTION
  "Wirelark sends text as UDP datagrams to a device's IPv4 address and port,
and shows every datagram that arrives on its local port, and every one it
sends, in a packet history: as hex-and-ASCII lines or as plain text, with or
without boundary lines naming the peer. A Find dialog discovers Corvane
network modules by UDP broadcast.

The listen, send and find commands do the same from scripts and test rigs,
without a window or a display.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://wirelark.org/)
# dpkg-shlibdeps (from dpkg-dev) names the packages of the libraries the
# program links; the architecture is dpkg's own, which CPack asks for.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
