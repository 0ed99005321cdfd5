# LOAD segments aligned for 16 KiB pages (scripts/check-page-alignment.sh). Included from
# tests/CMakeLists.txt. In a 64-bit Arm build, the shipped libraries are checked; in every build,
# two small libraries of this build's toolchain prove the check: one linked for 4 KiB pages must
# be refused, one for 16 KiB accepted.
set(RSU_PAGE_ALIGNMENT_CHECK "${PROJECT_SOURCE_DIR}/scripts/check-page-alignment.sh")
set(rsu_readelf readelf)
if(CMAKE_READELF)
  set(rsu_readelf "${CMAKE_READELF}")
endif()

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(rsu_shipped $<TARGET_FILE:rsu_simlock>)
  if(TARGET rsu_simlock_jni)
    list(APPEND rsu_shipped $<TARGET_FILE:rsu_simlock_jni>)
  endif()
  add_test(NAME page_alignment COMMAND env READELF=${rsu_readelf}
           bash ${RSU_PAGE_ALIGNMENT_CHECK} ${rsu_shipped})
endif()

file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/page_alignment/probe.c"
     "int rsu_page_alignment_probe(void) { return 16; }\n")
foreach(case 4096:refuses_4k_pages 16384:accepts_16k_pages)
  string(REPLACE ":" ";" case "${case}")
  list(GET case 0 page)
  list(GET case 1 name)
  add_library(rsu_page_alignment_${page} SHARED "${CMAKE_CURRENT_BINARY_DIR}/page_alignment/probe.c")
  target_link_options(rsu_page_alignment_${page} PRIVATE
                      -Wl,-z,max-page-size=${page} -Wl,-z,common-page-size=${page})
  add_test(NAME page_alignment_check.${name} COMMAND env READELF=${rsu_readelf}
           bash ${RSU_PAGE_ALIGNMENT_CHECK} $<TARGET_FILE:rsu_page_alignment_${page}>)
endforeach()
set_tests_properties(page_alignment_check.refuses_4k_pages PROPERTIES PASS_REGULAR_EXPRESSION
  "aligned to 4096 bytes, less than 16384: a device with 16 KiB pages cannot load it")
set_tests_properties(page_alignment_check.accepts_16k_pages PROPERTIES PASS_REGULAR_EXPRESSION
  "each aligned to 16 KiB or more")
