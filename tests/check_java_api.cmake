# Checks that the public signatures of a jar's classes (javap -public -constants, one block per
# public class, in name order) are exactly the committed text; prints the difference when not.
#   cmake -DJAVAP=<javap> -DJAR_TOOL=<jar> -DJAR=<file.jar> -DEXPECTED=<api.txt>
#         [-DWRITE=<file>] -P check_java_api.cmake
# With WRITE the signatures are written there instead (scripts/update-interface-dumps.sh).
cmake_minimum_required(VERSION 3.25)

foreach(var JAVAP JAR_TOOL JAR)
  if("${${var}}" STREQUAL "")
    message(FATAL_ERROR "check_java_api: -D${var}=... is missing")
  endif()
endforeach()

execute_process(COMMAND "${JAR_TOOL}" tf "${JAR}" OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "check_java_api: cannot list ${JAR}")
endif()
string(REPLACE "\n" ";" entries "${listing}")
set(classes)
foreach(entry IN LISTS entries)
  if(entry MATCHES "^(.+)\\.class$")
    string(REPLACE "/" "." class "${CMAKE_MATCH_1}")
    list(APPEND classes "${class}")
  endif()
endforeach()
list(SORT classes)
if(NOT classes)
  message(FATAL_ERROR "check_java_api: no class in ${JAR}")
endif()

execute_process(COMMAND "${JAVAP}" -public -constants -cp "${JAR}" ${classes}
                OUTPUT_VARIABLE text ERROR_VARIABLE error RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "check_java_api: javap failed (${result}): ${error}")
endif()
# One block per class, each opened by javap's "Compiled from" line; only public classes count.
string(REPLACE ";" "\\;" text "${text}")
string(REGEX REPLACE "Compiled from \"[^\"]*\"\n" ";" blocks "${text}")
set(api "")
foreach(block IN LISTS blocks)
  if(block MATCHES "^public ")
    string(APPEND api "${block}")
  endif()
endforeach()
string(STRIP "${api}" api)
string(APPEND api "\n")

if(WRITE)
  file(WRITE "${WRITE}" "${api}")
  return()
endif()
file(READ "${EXPECTED}" expected)
if(NOT api STREQUAL expected)
  get_filename_component(name "${JAR}" NAME)
  set(actual_file "${CMAKE_CURRENT_BINARY_DIR}/${name}.api.txt")
  file(WRITE "${actual_file}" "${api}")
  execute_process(COMMAND diff -u "${EXPECTED}" "${actual_file}" OUTPUT_VARIABLE difference)
  message(NOTICE "java_api: the public signatures of ${name} differ from ${EXPECTED}:\n"
                 "${difference}")
  message(FATAL_ERROR "java_api: the signatures differ (above). If the change is meant, update "
                      "the committed text (scripts/update-interface-dumps.sh).")
endif()
list(LENGTH classes count)
message(STATUS "java_api: the public signatures of ${count} classes match ${EXPECTED}")
