# The Windows zip: upgrade-cli.exe (linked statically, so it needs no MinGW
# runtime DLL), a README and an empty Upgrade.ini that makes the unpacked
# folder a portable install. `cpack` in the Windows build folder makes it.
install(TARGETS upgrade-cli RUNTIME DESTINATION .)
install(FILES ${CMAKE_SOURCE_DIR}/docs/windows/README.txt DESTINATION .)
file(WRITE ${CMAKE_BINARY_DIR}/Upgrade.ini "")
install(FILES ${CMAKE_BINARY_DIR}/Upgrade.ini DESTINATION .)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME upgrade-cli-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
