# Installation and the help file beside the built program. Included from the
# top-level CMakeLists.txt once the wirelark target exists.
include(GNUInstallDirs)

set(WIRELARK_HELP_FILE ${PROJECT_SOURCE_DIR}/resources/help/wirelark.html)
set(WIRELARK_ART_DIR ${PROJECT_SOURCE_DIR}/resources/art)
set(WIRELARK_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/wirelark)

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
install(FILES ${WIRELARK_HELP_FILE} DESTINATION ${WIRELARK_DOC_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/wirelark.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/metainfo/org.wirelark.Wirelark.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/resources/package/copyright DESTINATION ${WIRELARK_DOC_DIR})

# The manual page and the changelog are installed compressed, as man and
# Debian's tools expect. gzip -n leaves the name and time out of the header,
# so the same sources give the same bytes.
find_program(GZIP_EXECUTABLE gzip)
if(GZIP_EXECUTABLE)
  set(compressed_files)
  foreach(source man/wirelark.1 package/changelog)
    get_filename_component(name ${source} NAME)
    set(copy ${PROJECT_BINARY_DIR}/compressed/${name})
    add_custom_command(OUTPUT ${copy}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/resources/${source} ${copy}
      COMMAND ${GZIP_EXECUTABLE} -9nf ${copy}
      DEPENDS ${PROJECT_SOURCE_DIR}/resources/${source}
      COMMENT "Compressing ${name}"
      VERBATIM)
    list(APPEND compressed_files ${copy}.gz)
  endforeach()
  add_custom_target(wirelark_compressed_docs ALL DEPENDS ${compressed_files})
  install(FILES ${PROJECT_BINARY_DIR}/compressed/wirelark.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_BINARY_DIR}/compressed/changelog.gz DESTINATION ${WIRELARK_DOC_DIR})
else()
  message(WARNING "gzip not found: the manual page and the changelog will not be installed")
endif()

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
