# Checks a shared library's ABI (its functions and variables, their types, the layout of the
# types they reach) against a committed libabigail dump; prints abidiff's report when they differ.
#   cmake -DABIDIFF=<abidiff> -DDUMP=<lib.abi> -DLIBRARY=<lib.so> -P check_abi.cmake
# Any difference fails, an added function as much as a changed layout: the dump is the interface
# consumers were built against, so a change is made on purpose, with a new dump
# (scripts/update-interface-dumps.sh).
cmake_minimum_required(VERSION 3.25)

foreach(var ABIDIFF DUMP LIBRARY)
  if("${${var}}" STREQUAL "")
    message(FATAL_ERROR "check_abi: -D${var}=... is missing")
  endif()
endforeach()

execute_process(
  COMMAND "${ABIDIFF}" "${DUMP}" "${LIBRARY}"
  OUTPUT_VARIABLE report ERROR_VARIABLE error RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  get_filename_component(name "${LIBRARY}" NAME)
  message(NOTICE "abi: ${name} differs from ${DUMP} (abidiff exit ${result}):\n${report}${error}")
  message(FATAL_ERROR "abi: the ABI differs (above). If the change is meant, update the dump "
                      "(scripts/update-interface-dumps.sh).")
endif()
message(STATUS "abi: ${LIBRARY} matches ${DUMP}")
