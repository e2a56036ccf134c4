# cmake -DPROGRAM=path -DOUTPUT=file -P ManSubcommands.cmake
# Writes a help2man include file with a COMMANDS section: the --help of every
# subcommand the program's own --help lists, so the manual page shows each
# command's options too. The exit status table, the same for every command,
# stays once in the main page.
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE top RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed")
endif()
string(FIND "${top}" "\nSubcommands:\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${PROGRAM} --help lists no subcommands")
endif()
string(SUBSTRING "${top}" ${at} -1 listing)
string(FIND "${listing}" "\n\n" end)
string(SUBSTRING "${listing}" 0 ${end} listing)
string(REGEX MATCHALL "\n  [a-z][a-z0-9-]*" names "${listing}")

get_filename_component(program_name ${PROGRAM} NAME)
set(text "[COMMANDS]\n")
foreach(name IN LISTS names)
  string(STRIP "${name}" name)
  execute_process(COMMAND ${PROGRAM} ${name} --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ${name} --help failed")
  endif()
  string(FIND "${help}" "\nExit status:" cut)
  if(NOT cut EQUAL -1)
    string(SUBSTRING "${help}" 0 ${cut} help)
  endif()
  string(REGEX REPLACE "\n  -h,--help[^\n]*" "" help "${help}")
  string(STRIP "${help}" help)
  string(REGEX REPLACE "\n\nOptions:$" "" help "${help}")  # only --help was there
  # roff: a backslash is \e, a dash to type is \- (a plain - may print as a
  # hyphen), and a line must not start with a control character; help2man
  # takes a line starting with [ for a section name.
  string(REPLACE "\\" "\\e" help "${help}")
  string(REPLACE "-" "\\-" help "${help}")
  string(REGEX REPLACE "(^|\n)([.'[])" "\\1\\\\&\\2" help "${help}")
  string(APPEND text ".SS \"${program_name} ${name}\"\n.nf\n${help}\n.fi\n")
endforeach()
file(WRITE ${OUTPUT} "${text}")
