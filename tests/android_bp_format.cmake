# Android.bp must parse and be in bpfmt's canonical form (scripts/check-bp-format.sh). Included
# from tests/CMakeLists.txt, next to the source-list check.
set(RSU_BP_FORMAT_CHECK "${PROJECT_SOURCE_DIR}/scripts/check-bp-format.sh")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/Android.bp")

add_test(NAME android_bp_format COMMAND bash ${RSU_BP_FORMAT_CHECK} ${PROJECT_SOURCE_DIR})

# The check itself, against doctored copies of Android.bp. Each case: a name, the text to replace,
# its replacement, and what the check must print on its failing path.
set(rsu_bp_format_cases
  # A property without its comma.
  "syntax_error" "    name: \"librsu_simlock\",\n" "    name: \"librsu_simlock\"\n"
    "does not parse"
  # Two spaces where bpfmt indents by four.
  "indent" "    vendor_available: true,\n" "  vendor_available: true,\n"
    "[\r\n]-  vendor_available: true,[\r\n].*not in bpfmt's canonical form"
  # A trailing comma in a one-line list.
  "list_comma" "srcs: [\"src/peer/command_parser.cpp\"]" "srcs: [\"src/peer/command_parser.cpp\",]"
    "not in bpfmt's canonical form")

file(READ "${PROJECT_SOURCE_DIR}/Android.bp" rsu_bp_format_text)
list(LENGTH rsu_bp_format_cases rsu_bp_format_count)
math(EXPR rsu_bp_format_last "${rsu_bp_format_count} - 1")
foreach(i RANGE 0 ${rsu_bp_format_last} 4)
  math(EXPR i_from "${i} + 1")
  math(EXPR i_to "${i} + 2")
  math(EXPR i_expect "${i} + 3")
  list(GET rsu_bp_format_cases ${i} case)
  list(GET rsu_bp_format_cases ${i_from} from)
  list(GET rsu_bp_format_cases ${i_to} to)
  list(GET rsu_bp_format_cases ${i_expect} expect)
  string(REPLACE "${from}" "${to}" bp "${rsu_bp_format_text}")
  if(bp STREQUAL rsu_bp_format_text)
    message(FATAL_ERROR "android_bp_format case ${case}: '${from}' is not in Android.bp; update "
                        "the case to the file")
  endif()
  set(root "${CMAKE_CURRENT_BINARY_DIR}/bp_format/${case}")
  file(WRITE "${root}/Android.bp" "${bp}")
  add_test(NAME android_bp_format_check.${case} COMMAND bash ${RSU_BP_FORMAT_CHECK} ${root})
  set_tests_properties(android_bp_format_check.${case} PROPERTIES PASS_REGULAR_EXPRESSION "${expect}")
endforeach()
