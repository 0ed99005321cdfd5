# The check that every line of the log-line catalogue is written in the tests' runs
# (check_log_rows.cmake, run by scripts/test.sh after the whole suite), proved here to catch a row
# that nothing writes: against a made-up run that saw every row but the last, and against one that
# saw every row but with a row added to the catalogue, it has to name the row missing. Included from tests/CMakeLists.txt.
set(RSU_LOG_ROWS_CHECK "${CMAKE_CURRENT_SOURCE_DIR}/check_log_rows.cmake")
set(RSU_LOG_LINES "${PROJECT_SOURCE_DIR}/src/protocol/log_lines.h")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${RSU_LOG_LINES}")

file(READ "${RSU_LOG_LINES}" rsu_log_lines_text)
string(REGEX MATCHALL "\n  X\\(k[A-Za-z0-9]+," rsu_log_rows "${rsu_log_lines_text}")
list(LENGTH rsu_log_rows rsu_log_row_count)
math(EXPR rsu_log_last_row "${rsu_log_row_count} - 1")
list(GET rsu_log_rows ${rsu_log_last_row} rsu_log_last_name)
string(REGEX REPLACE "^\n  X\\((k[A-Za-z0-9]+),$" "\\1" rsu_log_last_name "${rsu_log_last_name}")
set(rsu_seen "${CMAKE_CURRENT_BINARY_DIR}/log_rows/seen")
file(REMOVE_RECURSE "${rsu_seen}")
math(EXPR rsu_log_before_last "${rsu_log_last_row} - 1")
foreach(i RANGE ${rsu_log_before_last})
  file(APPEND "${rsu_seen}/process" "${i}\n")
endforeach()
add_test(NAME log_rows_check_reports_a_row_never_written
         COMMAND ${CMAKE_COMMAND} -DCATALOGUE=${RSU_LOG_LINES} -DSEEN=${rsu_seen}
                 -P ${RSU_LOG_ROWS_CHECK})
set_tests_properties(log_rows_check_reports_a_row_never_written PROPERTIES
  PASS_REGULAR_EXPRESSION "never written: ${rsu_log_last_name}[\r\n]")

# Every row seen, against a catalogue with one more row after the last.
set(rsu_seen_all "${CMAKE_CURRENT_BINARY_DIR}/log_rows/seen_all")
file(REMOVE_RECURSE "${rsu_seen_all}")
file(COPY "${rsu_seen}/process" DESTINATION "${rsu_seen_all}")
file(APPEND "${rsu_seen_all}/process" "${rsu_log_last_row}\n")
string(REGEX MATCH "X\\(${rsu_log_last_name},[^)]*\\)" rsu_log_last_entry "${rsu_log_lines_text}")
set(rsu_doctored "${CMAKE_CURRENT_BINARY_DIR}/log_rows/added/log_lines.h")
rsu_doctored_check(log_rows_check_reports_an_added_row
  FILE src/protocol/log_lines.h
  FROM "${rsu_log_last_entry}"
  TO "${rsu_log_last_entry} X(kNeverWritten, kFacade, RSU_LINE_SEND_RESPONSE)"
  COPY "${rsu_doctored}"
  COMMAND ${CMAKE_COMMAND} -DCATALOGUE=${rsu_doctored} -DSEEN=${rsu_seen_all}
          -P ${RSU_LOG_ROWS_CHECK}
  EXPECT "never written: kNeverWritten[\r\n]")
