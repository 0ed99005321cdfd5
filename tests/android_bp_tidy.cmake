# Android.bp asks clang-tidy for the checks of .clang-tidy, all as errors (check_bp_tidy.cmake).
# Included from tests/CMakeLists.txt.
set(RSU_BP_TIDY_CHECK "${CMAKE_CURRENT_SOURCE_DIR}/check_bp_tidy.cmake")
set(RSU_TIDY_FILE "${PROJECT_SOURCE_DIR}/.clang-tidy")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${PROJECT_SOURCE_DIR}/Android.bp" "${RSU_TIDY_FILE}")

add_test(NAME android_bp_tidy
         COMMAND ${CMAKE_COMMAND} -DBP=${PROJECT_SOURCE_DIR}/Android.bp -DTIDY=${RSU_TIDY_FILE}
                 -P ${RSU_BP_TIDY_CHECK})

# The check itself, against doctored copies: a check that only .clang-tidy leaves out, and a group
# that only Android.bp does not take as an error. "@RB@" stands for the closing bracket, which
# would keep a CMake list from splitting.
file(READ "${PROJECT_SOURCE_DIR}/Android.bp" rsu_bp_tidy_text)
set(rsu_bp_tidy_cases
  "bp_keeps_a_check" "        \"-google-runtime-int\",\n" ""
    "tidy_checks: .*not those of .clang-tidy"
  "bp_warns_only" "        \"performance-*\",\n    @RB@,\n}" "    @RB@,\n}"
    "tidy_checks_as_errors: .*not those of .clang-tidy")
list(LENGTH rsu_bp_tidy_cases rsu_bp_tidy_count)
math(EXPR rsu_bp_tidy_last "${rsu_bp_tidy_count} - 1")
foreach(i RANGE 0 ${rsu_bp_tidy_last} 4)
  math(EXPR i_from "${i} + 1")
  math(EXPR i_to "${i} + 2")
  math(EXPR i_expect "${i} + 3")
  list(GET rsu_bp_tidy_cases ${i} case)
  list(GET rsu_bp_tidy_cases ${i_from} from)
  list(GET rsu_bp_tidy_cases ${i_to} to)
  list(GET rsu_bp_tidy_cases ${i_expect} expect)
  string(REPLACE "@RB@" "]" from "${from}")
  string(REPLACE "@RB@" "]" to "${to}")
  string(REPLACE "${from}" "${to}" bp "${rsu_bp_tidy_text}")
  if(bp STREQUAL rsu_bp_tidy_text)
    message(FATAL_ERROR "android_bp_tidy case ${case}: '${from}' is not in Android.bp; update the "
                        "case to the file")
  endif()
  set(copy "${CMAKE_CURRENT_BINARY_DIR}/bp_tidy/${case}/Android.bp")
  file(WRITE "${copy}" "${bp}")
  add_test(NAME android_bp_tidy_check.${case}
           COMMAND ${CMAKE_COMMAND} -DBP=${copy} -DTIDY=${RSU_TIDY_FILE} -P ${RSU_BP_TIDY_CHECK})
  set_tests_properties(android_bp_tidy_check.${case} PROPERTIES PASS_REGULAR_EXPRESSION "${expect}")
endforeach()
