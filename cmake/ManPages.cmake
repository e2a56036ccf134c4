# Manual pages made at build time from each program's own --help (Debian's
# help2man), so they always list the options the program really takes.
if(CMAKE_CROSSCOMPILING OR UPG_SANITIZE)
  return()  # programs that cannot run here, or that no package is made from
endif()
find_program(HELP2MAN help2man)
if(NOT HELP2MAN)
  message(WARNING "help2man not found: no manual pages (scripts/install-deps.sh installs it)")
  return()
endif()

# upg_man_page(TARGET "one-line summary" [VAR=value ...]): man1 page for the
# program, run with the given environment.
function(upg_man_page target summary)
  set(page ${CMAKE_BINARY_DIR}/man/${target}.1)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -E env ${ARGN}
            ${HELP2MAN} --no-info --version-string=${PROJECT_VERSION} --name=${summary}
            --output=${page} $<TARGET_FILE:${target}>
    COMMAND gzip -9nf ${page}
    DEPENDS ${target}
    COMMENT "Manual page for ${target}"
    VERBATIM)
  add_custom_target(${target}-man ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

upg_man_page(upgrade-cli "write firmware into a set-top box over RS-232, or read it back")
upg_man_page(box-sim "simulated set-top box on a pseudo-terminal")
if(TARGET upgrade-tool)
  # The wizard answers --help before it opens a window, but Qt needs a display
  # platform to start at all.
  upg_man_page(upgrade-tool "wizard that upgrades or dumps a set-top box's flash"
               QT_QPA_PLATFORM=offscreen)
endif()
