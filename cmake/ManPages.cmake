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

# upg_man_page(TARGET "one-line summary" [SUBCOMMANDS] [ENV VAR=value ...]):
# man1 page for the program, run with the given environment. SUBCOMMANDS
# adds a COMMANDS section made of each subcommand's own --help.
function(upg_man_page target summary)
  cmake_parse_arguments(M "SUBCOMMANDS" "" "ENV" ${ARGN})
  set(dir ${CMAKE_BINARY_DIR}/man)
  set(page ${dir}/${target}.1)
  set(include_args)
  set(include_cmd)
  if(M_SUBCOMMANDS)
    set(include_args --include=${dir}/${target}.h2m)
    set(include_cmd COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}>
        -DOUTPUT=${dir}/${target}.h2m -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/ManSubcommands.cmake)
  endif()
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    ${include_cmd}
    COMMAND ${CMAKE_COMMAND} -E env ${M_ENV}
            ${HELP2MAN} --no-info --version-string=${PROJECT_VERSION} --name=${summary}
            ${include_args} --output=${page} $<TARGET_FILE:${target}>
    COMMAND gzip -9nf ${page}
    DEPENDS ${target} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/ManSubcommands.cmake
    COMMENT "Manual page for ${target}"
    VERBATIM)
  add_custom_target(${target}-man ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

upg_man_page(upgrade-cli "write firmware into a set-top box over RS-232, or read it back" SUBCOMMANDS)
upg_man_page(box-sim "simulated set-top box on a pseudo-terminal")
if(TARGET upgrade-tool)
  # The wizard answers --help before it opens a window, but Qt needs a display
  # platform to start at all.
  upg_man_page(upgrade-tool "wizard that upgrades or dumps a set-top box's flash"
               ENV QT_QPA_PLATFORM=offscreen)
endif()
