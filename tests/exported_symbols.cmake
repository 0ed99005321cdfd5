# The library's dynamic symbol table must hold exactly the exported interface of
# exported_symbols.txt. Included from tests/CMakeLists.txt.
if(NOT CMAKE_NM)
  message(FATAL_ERROR "CMAKE_NM is not set: the exported-symbol check needs the toolchain's nm")
endif()

set(RSU_SYMBOL_LIST "${CMAKE_CURRENT_SOURCE_DIR}/exported_symbols.txt")
set(RSU_SYMBOL_CHECK "${CMAKE_CURRENT_SOURCE_DIR}/check_exported_symbols.cmake")

add_test(NAME exported_symbols
         COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:rsu_simlock>
                 -DEXPECTED=${RSU_SYMBOL_LIST} -P ${RSU_SYMBOL_CHECK})

# The check itself must catch a difference: against a list that lacks is_debuggable and names a
# symbol the library does not have, it has to report both.
file(STRINGS "${RSU_SYMBOL_LIST}" rsu_wrong_list)
list(REMOVE_ITEM rsu_wrong_list "is_debuggable")
list(APPEND rsu_wrong_list "RilAdaptor::notExported()")
list(SORT rsu_wrong_list)
list(JOIN rsu_wrong_list "\n" rsu_wrong_list)
file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/exported_symbols_wrong.txt" "${rsu_wrong_list}\n")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${RSU_SYMBOL_LIST}")
add_test(NAME exported_symbols_check_reports_differences
         COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:rsu_simlock>
                 -DEXPECTED=${CMAKE_CURRENT_BINARY_DIR}/exported_symbols_wrong.txt
                 -P ${RSU_SYMBOL_CHECK})
set_tests_properties(exported_symbols_check_reports_differences PROPERTIES
  PASS_REGULAR_EXPRESSION
    "missing: RilAdaptor::notExported\\(\\)[\r\n]+unexpected: is_debuggable[\r\n]")

# The JNI library: JNI_OnLoad alone (src/jni/librsu_simlock_jni.map.txt), no Java_ export.
if(TARGET rsu_simlock_jni)
  add_test(NAME jni_exported_symbols
           COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:rsu_simlock_jni>
                   -DEXPECTED=${CMAKE_CURRENT_SOURCE_DIR}/jni_exported_symbols.txt
                   -P ${RSU_SYMBOL_CHECK})
endif()

# The JNI library needs no libnativehelper.so: a vendor app's JNI library gets none in its linker
# namespace (it lives in the runtime's module). The check is proved on a twin built from the same
# source with libnativehelper linked in, as the library once was.
if(TARGET rsu_simlock_jni AND TARGET Android::nativehelper)
  if(NOT CMAKE_READELF)
    message(FATAL_ERROR "CMAKE_READELF is not set: the JNI library's NEEDED check needs readelf")
  endif()
  set(rsu_needed_check "${CMAKE_CURRENT_SOURCE_DIR}/check_no_needed.cmake")
  add_test(NAME jni_needs_no_nativehelper
           COMMAND ${CMAKE_COMMAND} -DREADELF=${CMAKE_READELF}
                   -DLIBRARY=$<TARGET_FILE:rsu_simlock_jni> -DFORBIDDEN=libnativehelper.so
                   -P ${rsu_needed_check})
  # The JNI library's own sources and include directories, whatever files it has.
  get_target_property(rsu_jni_dir rsu_simlock_jni SOURCE_DIR)
  get_target_property(rsu_jni_sources rsu_simlock_jni SOURCES)
  list(TRANSFORM rsu_jni_sources PREPEND "${rsu_jni_dir}/")
  add_library(rsu_simlock_jni_with_nativehelper SHARED ${rsu_jni_sources})
  target_include_directories(rsu_simlock_jni_with_nativehelper SYSTEM PRIVATE
                             "${RSU_ANDROID_INCLUDEDIR}/nativehelper")
  target_include_directories(rsu_simlock_jni_with_nativehelper PRIVATE
                             $<TARGET_PROPERTY:rsu_simlock_jni,INCLUDE_DIRECTORIES>)
  target_link_libraries(rsu_simlock_jni_with_nativehelper PRIVATE rsu_simlock Android::log
                        "-Wl,--no-as-needed" Android::nativehelper)
  add_test(NAME jni_needed_check_reports_nativehelper
           COMMAND ${CMAKE_COMMAND} -DREADELF=${CMAKE_READELF}
                   -DLIBRARY=$<TARGET_FILE:rsu_simlock_jni_with_nativehelper>
                   -DFORBIDDEN=libnativehelper.so -P ${rsu_needed_check})
  # CMake wraps a message's lines, at a place that moves with the build directory's path.
  set_tests_properties(jni_needed_check_reports_nativehelper PROPERTIES
    PASS_REGULAR_EXPRESSION "needs[ \n]+libnativehelper\\.so\\.0,")
endif()

# The NDK flavour needs neither libcutils nor libutils (an app's namespace has neither; libutils'
# Mutex is header-only). On the host it still needs libbase, whose property store stands in for
# bionic's; the bionic build (scripts/build-ndk-bionic.sh) checks the device's link set.
if(RSU_PLATFORM STREQUAL "ndk")
  add_test(NAME ndk_flavour_needs_no_cutils_utils
           COMMAND ${CMAKE_COMMAND} -DREADELF=${CMAKE_READELF}
                   -DLIBRARY=$<TARGET_FILE:rsu_simlock> -DFORBIDDEN=libcutils.so$<SEMICOLON>libutils.so
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/check_no_needed.cmake)
endif()
