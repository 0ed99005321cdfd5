# Checks that the tests, taken together, saw every line of the library's log-line catalogue
# written: each test process leaves the numbers of the rows it saw (in the catalogue's order) in a
# file of a folder (tests/support/log_capture.cpp, when RSU_LOG_ROWS_SEEN names the folder).
#   cmake -DCATALOGUE=<log_lines.h> -DSEEN=<folder> -P check_log_rows.cmake
# scripts/test.sh runs it after the whole suite.
cmake_minimum_required(VERSION 3.25)

foreach(var CATALOGUE SEEN)
  if("${${var}}" STREQUAL "")
    message(FATAL_ERROR "check_log_rows: -D${var}=... is missing")
  endif()
endforeach()

# The rows' names, in order: the X(<id>, ...) entries of RSU_LOG_LINE_ROWS.
file(READ "${CATALOGUE}" text)
if(NOT text MATCHES "#define RSU_LOG_LINE_ROWS\\(X\\)(([^\n]*\\\\\n)*[^\n]*)")
  message(FATAL_ERROR "${CATALOGUE}: no RSU_LOG_LINE_ROWS(X) list")
endif()
string(REGEX MATCHALL "X\\((k[A-Za-z0-9]+)," entries "${CMAKE_MATCH_1}")
list(TRANSFORM entries REPLACE "X\\((k[A-Za-z0-9]+)," "\\1")
list(LENGTH entries count)
if(count EQUAL 0)
  message(FATAL_ERROR "${CATALOGUE}: RSU_LOG_LINE_ROWS lists no row")
endif()

file(GLOB files "${SEEN}/*")
if(NOT files)
  message(FATAL_ERROR "${SEEN} holds no test process's rows: were the tests run?")
endif()
set(seen)
foreach(file IN LISTS files)
  file(STRINGS "${file}" numbers)
  list(APPEND seen ${numbers})
endforeach()
list(REMOVE_DUPLICATES seen)

set(missing)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(FIND seen "${i}" at)
  if(at EQUAL -1)
    list(GET entries ${i} name)
    list(APPEND missing "${name}")
    message("never written: ${name}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "the tests never saw some lines of the log-line catalogue written")
endif()
list(LENGTH files processes)
message("         all ${count} lines written, in ${processes} test processes")
