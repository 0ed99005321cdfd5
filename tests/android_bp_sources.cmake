# Android.bp and src/CMakeLists.txt must build the library from the same sources
# (scripts/check-bp-sources.sh). Included from tests/CMakeLists.txt.
set(RSU_BP_CHECK "${PROJECT_SOURCE_DIR}/scripts/check-bp-sources.sh")
set(RSU_BP_FILE "${PROJECT_SOURCE_DIR}/Android.bp")
set(RSU_BP_CMAKE_LISTS "${PROJECT_SOURCE_DIR}/src/CMakeLists.txt")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${RSU_BP_FILE}" "${RSU_BP_CMAKE_LISTS}")

add_test(NAME android_bp_sources COMMAND bash ${RSU_BP_CHECK} ${PROJECT_SOURCE_DIR})
# The JNI library, the Java API, the NDK flavour's two modules and rsu log's library, against
# their own lists.
set(rsu_bp_modules
  librsu_simlock_jni src/jni/CMakeLists.txt RSU_SIMLOCK_JNI_SOURCES
  rsu-simlock java/CMakeLists.txt RSU_JAVA_SOURCES
  librsu_simlock_ndk src/CMakeLists.txt RSU_SIMLOCK_SOURCES,RSU_SIMLOCK_NDK_SOURCES
  librsu_simlock_jni_ndk src/jni/CMakeLists.txt RSU_SIMLOCK_JNI_SOURCES
  librsu_log tools/rsu/CMakeLists.txt RSU_LOG_SOURCES)
foreach(i RANGE 0 12 3)
  math(EXPR i_file "${i} + 1")
  math(EXPR i_var "${i} + 2")
  list(GET rsu_bp_modules ${i} bp_module)
  list(GET rsu_bp_modules ${i_file} bp_lists)
  list(GET rsu_bp_modules ${i_var} bp_var)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${bp_lists}")
  add_test(NAME android_bp_sources.${bp_module}
           COMMAND bash ${RSU_BP_CHECK} ${PROJECT_SOURCE_DIR} ${bp_module} ${bp_lists} ${bp_var})
endforeach()
# A Java source that Android.bp lacks must be reported against the Java list.
file(READ "${RSU_BP_FILE}" rsu_bp_java_text)
string(REPLACE "        \"java/src/main/java/com/rsu/simlock/ResultCode.java\",\n" ""
       rsu_bp_java_doctored "${rsu_bp_java_text}")
if(rsu_bp_java_doctored STREQUAL rsu_bp_java_text)
  message(FATAL_ERROR "android_bp_sources: ResultCode.java is not listed in Android.bp; update "
                      "the doctored case")
endif()
set(root "${CMAKE_CURRENT_BINARY_DIR}/bp_sources/java_lacks_a_source")
file(WRITE "${root}/Android.bp" "${rsu_bp_java_doctored}")
file(COPY "${PROJECT_SOURCE_DIR}/java/CMakeLists.txt" DESTINATION "${root}/java")
add_test(NAME android_bp_sources_check.java_lacks_a_source
         COMMAND bash ${RSU_BP_CHECK} ${root} rsu-simlock java/CMakeLists.txt RSU_JAVA_SOURCES)
set_tests_properties(android_bp_sources_check.java_lacks_a_source PROPERTIES
  PASS_REGULAR_EXPRESSION
    "\\+java/src/main/java/com/rsu/simlock/ResultCode.java[\r\n].*the two source lists differ")

# The check itself, against doctored copies of the two files: each case changes one (bp or cmake),
# puts the other beside it untouched, and must make the check print its message. A case that
# expects a difference matches only text printed on the failing path.
function(rsu_bp_sources_case case which from to expect)
  set(root "${CMAKE_CURRENT_BINARY_DIR}/bp_sources/${case}")
  if(which STREQUAL "bp")
    set(file Android.bp)
    set(copy "${root}/Android.bp")
    set(beside src/CMakeLists.txt "${root}/src/CMakeLists.txt")
  else()
    set(file src/CMakeLists.txt)
    set(copy "${root}/src/CMakeLists.txt")
    set(beside Android.bp "${root}/Android.bp")
  endif()
  rsu_doctored_check(android_bp_sources_check.${case} FILE ${file} FROM "${from}" TO "${to}"
    COPY "${copy}" BESIDE ${beside} COMMAND bash ${RSU_BP_CHECK} ${root} EXPECT "${expect}")
endfunction()

set(rsu_bp_library_head "cc_library_shared {\n    name: \"librsu_simlock\",\n")
set(rsu_bp_test_head "cc_test {\n    name: \"librsu_simlock_test\",\n")
# A source that CMake builds no longer.
rsu_bp_sources_case(cmake_lacks_a_source cmake "  simlock_ipc/reply.cpp\n" ""
  "-src/simlock_ipc/reply.cpp[\r\n].*the two source lists differ")
# The host's property_get in the device library, straight in the module (not its defaults).
rsu_bp_sources_case(bp_module_adds_host_source bp "${rsu_bp_library_head}"
  "${rsu_bp_library_head}    srcs: [\"src/platform/host_properties.cpp\"],\n"
  "-src/platform/host_properties.cpp[\r\n].*the two source lists differ")
# A source renamed on one side only.
rsu_bp_sources_case(renamed_in_cmake cmake "simlock_ipc/exchange.cpp" "simlock_ipc/exchanges.cpp"
  "-src/simlock_ipc/exchange.cpp[\r\n]\\+src/simlock_ipc/exchanges.cpp[\r\n].*differ")
# A pattern cannot be compared with CMake's list.
rsu_bp_sources_case(bp_pattern bp "\"src/simlock_ipc/reply.cpp\"" "\"src/simlock_ipc/*.cpp\""
  "lists librsu_simlock sources by pattern")
# A per-target source list would escape the comparison.
rsu_bp_sources_case(bp_target_srcs bp "${rsu_bp_library_head}"
  "${rsu_bp_library_head}    target: { android: { srcs: [\"src/extra.cpp\"] } },\n"
  "srcs inside arch:, target: or the like are not understood")
# So would a list of exceptions.
rsu_bp_sources_case(bp_exclude_srcs bp "${rsu_bp_library_head}"
  "${rsu_bp_library_head}    exclude_srcs: [\"src/simlock_ipc/reply.cpp\"],\n"
  "librsu_simlock: exclude_srcs is not understood")
# Sources of another module are no business of the library's.
rsu_bp_sources_case(other_module_ignored bp "${rsu_bp_test_head}"
  "${rsu_bp_test_head}    srcs: [\"src/platform/host_properties.cpp\"],\n"
  "^check-bp-sources: [0-9]+ sources agree[\r\n]*$")

# The NDK module given the vendor flavour's platform file: libcutils in an app's APK.
file(READ "${RSU_BP_FILE}" rsu_bp_ndk_text)
string(REPLACE "        \"src/platform/ndk.cpp\",\n" "        \"src/platform/vendor.cpp\",\n"
       rsu_bp_ndk_doctored "${rsu_bp_ndk_text}")
if(rsu_bp_ndk_doctored STREQUAL rsu_bp_ndk_text)
  message(FATAL_ERROR "android_bp_sources: src/platform/ndk.cpp is not listed in Android.bp; "
                      "update the doctored case")
endif()
set(root "${CMAKE_CURRENT_BINARY_DIR}/bp_sources/ndk_module_takes_vendor_platform")
file(WRITE "${root}/Android.bp" "${rsu_bp_ndk_doctored}")
file(COPY "${RSU_BP_CMAKE_LISTS}" DESTINATION "${root}/src")
add_test(NAME android_bp_sources_check.ndk_module_takes_vendor_platform
         COMMAND bash ${RSU_BP_CHECK} ${root} librsu_simlock_ndk src/CMakeLists.txt
                 RSU_SIMLOCK_SOURCES,RSU_SIMLOCK_NDK_SOURCES)
set_tests_properties(android_bp_sources_check.ndk_module_takes_vendor_platform PROPERTIES
  PASS_REGULAR_EXPRESSION
    "-src/platform/vendor.cpp[\r\n]\\+src/platform/ndk.cpp[\r\n].*the two source lists differ")
