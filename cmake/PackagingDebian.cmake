# The Debian package: `cpack -G DEB` in the build folder (scripts/package-deb.sh).
# Programs in /usr/bin, the wizard in the desktop menu, manual pages made from
# each program's --help, and the dependencies found by dpkg-shlibdeps.
include(GNUInstallDirs)

install(TARGETS upgrade-cli box-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET upgrade-tool)
  install(TARGETS upgrade-tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/upgrade-tool.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_SOURCE_DIR}/ui/art/app_icon.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
          RENAME upgrade-tool.svg)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/ManPages.cmake)

# Debian wants the copyright file and a compressed changelog in the package's
# doc folder; the changelog's entry carries the project's version.
set(_doc ${CMAKE_INSTALL_DATADIR}/doc/upgrade-tool)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${_doc})
string(TIMESTAMP UPG_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/packaging/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(package-changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${_doc})

set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The build folder is RelWithDebInfo; the package carries the programs
# without their debug sections.
set(CPACK_STRIP_FILES ON)
