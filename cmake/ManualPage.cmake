# Writes the manual page brenmoorDataServer(1) from the program's own --help text with help2man, so
# that the page and the help never differ. The help's "Heading:" paragraphs that help2man leaves in
# the description (Commands, Exit status) become sections of their own, and each command a tagged
# paragraph as the options are.
#
#   cmake -DHELP2MAN=... -DPROGRAM=... -DVERSION=... -DOUTPUT=... -P ManualPage.cmake
execute_process(
  COMMAND ${HELP2MAN} --no-info --no-discard-stderr --version-string=${VERSION}
          "--name=authentication, API and web-app servers over MariaDB" --section=1 ${PROGRAM}
  OUTPUT_VARIABLE page RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "help2man ${PROGRAM}: ${errors}")
endif()
foreach(heading "Commands" "Exit status")
  string(TOUPPER "${heading}" section)
  string(FIND "${page}" ".PP\n${heading}:\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the help of ${PROGRAM} has no paragraph \"${heading}:\"")
  endif()
  string(REPLACE ".PP\n${heading}:\n" ".SH \"${section}\"\n" page "${page}")
endforeach()
# ".IP user add ... .IP what it does" pairs (user and keys commands): one tagged paragraph each.
string(REGEX REPLACE "\\.IP\n((user|keys) [^\n]*)\n\\.IP\n" ".TP\n\\1\n" page "${page}")
file(WRITE ${OUTPUT} "${page}")
