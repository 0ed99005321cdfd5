# The device library carries no peer-side code: none of the symbols of rsu_simlock_peer may be in
# librsu_simlock.so, hidden internals included. Included from tests/CMakeLists.txt.
set(RSU_PEER_SYMBOL_CHECK "${CMAKE_CURRENT_SOURCE_DIR}/check_no_peer_symbols.cmake")

add_test(NAME library_has_no_peer_code
         COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:rsu_simlock>
                 -DPEER=$<TARGET_FILE:rsu_simlock_peer> -P ${RSU_PEER_SYMBOL_CHECK})

# The check itself must catch the peer code put back: a copy of the library linked as the shipped
# one is (same objects, same version script), with the peer module's objects added.
add_library(rsu_simlock_with_peer SHARED
  $<TARGET_OBJECTS:rsu_simlock_objects> $<TARGET_OBJECTS:rsu_simlock_peer>)
target_link_options(rsu_simlock_with_peer PRIVATE
  -Wl,--version-script=${PROJECT_SOURCE_DIR}/src/librsu_simlock.map.txt)
target_link_libraries(rsu_simlock_with_peer PRIVATE
  Android::log Android::cutils Android::utils Android::base)
add_test(NAME library_has_no_peer_code_check_reports_peer_code
         COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:rsu_simlock_with_peer>
                 -DPEER=$<TARGET_FILE:rsu_simlock_peer> -P ${RSU_PEER_SYMBOL_CHECK})
set_tests_properties(library_has_no_peer_code_check_reports_peer_code PROPERTIES
  PASS_REGULAR_EXPRESSION "peer-side symbol in the library: rsu::ParseCommand\\(")
