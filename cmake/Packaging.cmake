# What `cpack` makes from a build folder. Name, version and description are
# shared by every package kind; each platform's kind keeps its own settings,
# chosen below, so the install rules of one never leak into the other.
set(UPG_PACKAGE_MAINTAINER "upgrade-tool maintainers <upgrade-tool@example.org>"
    CACHE STRING "Maintainer named in the packages (Name <address>)")

set(CPACK_PACKAGE_NAME upgrade-tool)
set(CPACK_PACKAGE_VENDOR "The upgrade-tool authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${UPG_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "set-top box firmware upgrade over RS-232")
# The package tools want the long description wrapped below 80 columns.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Writes firmware into the flash of a set-top box over an RS-232 line and"
  "reads it back. It catches the box's boot code, reads its chunk table,"
  "checks every file against the box before anything is sent, then rebuilds"
  "and burns the flash or dumps chunks to files. Both protocol generations of"
  "the box are supported."
  "This package holds the wizard upgrade-tool (in the desktop menu),"
  "upgrade-cli for scripts and production lines, and box-sim, a simulated"
  "box on a pseudo-terminal.")

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/PackagingWindows.cmake)
else()
  include(${CMAKE_CURRENT_LIST_DIR}/PackagingDebian.cmake)
endif()

include(CPack)
