# The README's claims about C callers, each a test. Included from tests/CMakeLists.txt. Plain host
# builds only: a sanitizer's or an emulator's build would check the same lines at many times the
# cost, and a snippet linked there needs that build's runtime.
if(CMAKE_CROSSCOMPILING_EMULATOR OR CMAKE_C_FLAGS MATCHES "-fsanitize"
   OR CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  return()
endif()

# Its C snippets compile as written, against the public headers (and the library, for a program).
add_test(NAME readme_c_snippets
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/c_snippets_test.sh ${PROJECT_SOURCE_DIR}/README.md
                 ${CMAKE_C_COMPILER} ${PROJECT_SOURCE_DIR}/include $<TARGET_FILE:rsu_simlock>)
set_tests_properties(readme_c_snippets PROPERTIES LABELS no-library TIMEOUT 60)

# What a host program gets on stderr by liblog's minimum priority, and the value that keeps the
# info lines out.
add_executable(rsu_host_log_priority ${CMAKE_CURRENT_LIST_DIR}/host_log_priority.c)
target_link_libraries(rsu_host_log_priority PRIVATE rsu_simlock Android::log)
add_test(NAME host_log_priority
         COMMAND rsu-sandbox bash ${CMAKE_CURRENT_LIST_DIR}/host_log_priority_test.sh
                 $<TARGET_FILE:rsu_host_log_priority> $<TARGET_FILE:rild-oem-sim>)
set_tests_properties(host_log_priority PROPERTIES TIMEOUT 60)
