# Android.bp must parse and be in bpfmt's canonical form (scripts/check-bp-format.sh). Included
# from tests/CMakeLists.txt, next to the source-list check.
set(RSU_BP_FORMAT_CHECK "${PROJECT_SOURCE_DIR}/scripts/check-bp-format.sh")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/Android.bp")

add_test(NAME android_bp_format COMMAND bash ${RSU_BP_FORMAT_CHECK} ${PROJECT_SOURCE_DIR})

# The check itself, against doctored copies of Android.bp: each must fail with its message.
function(rsu_bp_format_case case from to expect)
  set(root "${CMAKE_CURRENT_BINARY_DIR}/bp_format/${case}")
  rsu_doctored_check(android_bp_format_check.${case} FILE Android.bp FROM "${from}" TO "${to}"
    COPY "${root}/Android.bp" COMMAND bash ${RSU_BP_FORMAT_CHECK} ${root} EXPECT "${expect}")
endfunction()

# A property without its comma.
rsu_bp_format_case(syntax_error "    name: \"librsu_simlock\",\n" "    name: \"librsu_simlock\"\n"
  "does not parse")
# Two spaces where bpfmt indents by four.
rsu_bp_format_case(indent "    vendor_available: true,\n" "  vendor_available: true,\n"
  "[\r\n]-  vendor_available: true,[\r\n].*not in bpfmt's canonical form")
# A trailing comma in a one-line list.
rsu_bp_format_case(list_comma
  "srcs: [\"src/peer/command_parser.cpp\"]" "srcs: [\"src/peer/command_parser.cpp\",]"
  "not in bpfmt's canonical form")
