# Runs one test program of a cross build through its emulator (Wine), for
# korvo_add_plugin_check and korvo_add_test_program (KorvoPluginTesting.cmake):
#
#   cmake -DKORVO_EMULATOR=<emulator, '|' between its words> -DKORVO_PROBE=<program>
#         -DKORVO_KIND=<"32-bit Windows"> -DKORVO_SKIP_MARK=<text>
#         -P KorvoRunEmulated.cmake -- <program> <argument>...
#
# The probe, a program of the same build that does nothing, runs first: when
# it fails, the emulator cannot run this build's programs here, and the test
# prints KORVO_SKIP_MARK with the reason (CTest then counts it as skipped)
# instead of failing on the machine or passing unrun. Otherwise the program's
# exit status is the test's.
cmake_minimum_required(VERSION 3.25)

set(_command "")
set(_after FALSE)
math(EXPR _last "${CMAKE_ARGC} - 1")
foreach(_index RANGE ${_last})
  if(_after)
    list(APPEND _command "${CMAKE_ARGV${_index}}")
  elseif(CMAKE_ARGV${_index} STREQUAL "--")
    set(_after TRUE)
  endif()
endforeach()
if(NOT _command)
  message(FATAL_ERROR "KorvoRunEmulated.cmake: no program after --")
endif()

string(REPLACE "|" ";" _emulator "${KORVO_EMULATOR}")
if(NOT _emulator)
  message("${KORVO_SKIP_MARK} this cross build names no CMAKE_CROSSCOMPILING_EMULATOR, so its ${KORVO_KIND} "
          "programs cannot run on this machine")
  return()
endif()

execute_process(COMMAND ${_emulator} "${KORVO_PROBE}"
  RESULT_VARIABLE _probe_status OUTPUT_VARIABLE _probe_output ERROR_VARIABLE _probe_output)
if(NOT _probe_status STREQUAL "0")
  string(STRIP "${_probe_output}" _probe_output)
  message("${KORVO_SKIP_MARK} this machine cannot run ${KORVO_KIND} programs through '${KORVO_EMULATOR}': "
          "a program that does nothing ended with '${_probe_status}' ${_probe_output}")
  return()
endif()

execute_process(COMMAND ${_emulator} ${_command} RESULT_VARIABLE _status)
if(NOT _status STREQUAL "0")
  message(FATAL_ERROR "${_command} ended with '${_status}'")
endif()
