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
# that only Android.bp does not take as an error.
function(rsu_bp_tidy_case case from to expect)
  set(copy "${CMAKE_CURRENT_BINARY_DIR}/bp_tidy/${case}/Android.bp")
  rsu_doctored_check(android_bp_tidy_check.${case} FILE Android.bp FROM "${from}" TO "${to}"
    COPY "${copy}"
    COMMAND ${CMAKE_COMMAND} -DBP=${copy} -DTIDY=${RSU_TIDY_FILE} -P ${RSU_BP_TIDY_CHECK}
    EXPECT "${expect}")
endfunction()

rsu_bp_tidy_case(bp_keeps_a_check "        \"-google-runtime-int\",\n" ""
  "tidy_checks: .*not those of .clang-tidy")
rsu_bp_tidy_case(bp_warns_only "        \"performance-*\",\n    @RB@,\n}" "    @RB@,\n}"
  "tidy_checks_as_errors: .*not those of .clang-tidy")
