# Installation and the help file beside the built program. Included from the
# top-level CMakeLists.txt once the wirelark target exists.
include(GNUInstallDirs)

set(WIRELARK_HELP_FILE ${PROJECT_SOURCE_DIR}/resources/help/wirelark.html)
set(WIRELARK_ART_DIR ${PROJECT_SOURCE_DIR}/resources/art)

# The program opens <directory of the executable>/wirelark.html on F1, so the
# help file goes beside it in the build tree too. The target runs on every
# build, after wirelark, so an edited help file reaches the build tree even
# when the program is not relinked; copy_if_different leaves an unchanged copy
# alone.
add_custom_target(wirelark_help_file ALL
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${WIRELARK_HELP_FILE} $<TARGET_FILE_DIR:wirelark>/wirelark.html
  COMMENT "Copying wirelark.html beside the wirelark executable"
  VERBATIM)
add_dependencies(wirelark_help_file wirelark)

install(TARGETS wirelark RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${WIRELARK_HELP_FILE} DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${WIRELARK_HELP_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/wirelark)
install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/wirelark.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The desktop's icon theme: the two hand-drawn sizes of icon 128, the larger
# drawn ones and the scalable original.
set(WIRELARK_ICON_DIR ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
foreach(size 16 32)
  install(FILES ${WIRELARK_ART_DIR}/icon128_${size}.png
    DESTINATION ${WIRELARK_ICON_DIR}/${size}x${size}/apps RENAME wirelark.png)
endforeach()
foreach(size 48 64 128 256)
  install(FILES ${WIRELARK_ART_DIR}/wirelark_${size}.png
    DESTINATION ${WIRELARK_ICON_DIR}/${size}x${size}/apps RENAME wirelark.png)
endforeach()
install(FILES ${WIRELARK_ART_DIR}/wirelark.svg DESTINATION ${WIRELARK_ICON_DIR}/scalable/apps)
