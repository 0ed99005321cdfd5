# Checks that a shared library's dynamic section names none of the given libraries as NEEDED.
#   cmake -DREADELF=<readelf> -DLIBRARY=<lib.so> -DFORBIDDEN=<name;name...> -P check_no_needed.cmake
# READELF must be the build's own (CMAKE_READELF), so that a cross build reads its library.
cmake_minimum_required(VERSION 3.25)

foreach(var READELF LIBRARY FORBIDDEN)
  if("${${var}}" STREQUAL "")
    message(FATAL_ERROR "check_no_needed: -D${var}=... is missing")
  endif()
endforeach()

execute_process(COMMAND "${READELF}" -d -W "${LIBRARY}"
                OUTPUT_VARIABLE text ERROR_VARIABLE error RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${READELF} failed on ${LIBRARY} (${result}): ${error}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[([^]\n]+)\\]" lines "${text}")
set(needed)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.*\\[([^]]+)\\]$" "\\1" name "${line}")
  list(APPEND needed "${name}")
endforeach()
if(NOT needed)
  message(FATAL_ERROR "check_no_needed: no NEEDED entry read from ${LIBRARY}")
endif()
set(bad)
foreach(name IN LISTS needed)
  if(name IN_LIST FORBIDDEN)
    list(APPEND bad "${name}")
  endif()
endforeach()
if(bad)
  message(FATAL_ERROR "${LIBRARY} needs ${bad}, which a vendor app's linker namespace does not "
                      "give it (NEEDED: ${needed})")
endif()
message(STATUS "${LIBRARY}: NEEDED ${needed}")
