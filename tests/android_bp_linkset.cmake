# The library and its JNI library are vendor modules that link only what a vendor app's linker
# namespace provides (scripts/check-bp-linkset.sh). Included from tests/CMakeLists.txt.
set(RSU_BP_LINKSET_CHECK "${PROJECT_SOURCE_DIR}/scripts/check-bp-linkset.sh")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/Android.bp")

add_test(NAME android_bp_linkset COMMAND bash ${RSU_BP_LINKSET_CHECK} ${PROJECT_SOURCE_DIR})

# The check itself, against doctored copies of Android.bp: each must fail with its message.
function(rsu_bp_linkset_case case from to expect)
  set(root "${CMAKE_CURRENT_BINARY_DIR}/bp_linkset/${case}")
  rsu_doctored_check(android_bp_linkset_check.${case} FILE Android.bp FROM "${from}" TO "${to}"
    COPY "${root}/Android.bp" COMMAND bash ${RSU_BP_LINKSET_CHECK} ${root} EXPECT "${expect}")
endfunction()

# The JNI library linking libnativehelper again.
rsu_bp_linkset_case(jni_links_nativehelper
  "        \"liblog\",\n    @RB@,\n    version_script: \"src/jni/"
  "        \"liblog\",\n        \"libnativehelper\",\n    @RB@,\n    version_script: \"src/jni/"
  "librsu_simlock_jni links libnativehelper, which a vendor app's linker namespace does not provide")
# A library outside the namespace through the library's defaults.
rsu_bp_linkset_case(defaults_link_libbinder
  "        \"libutils\",\n    @RB@,\n    // On a device libcutils"
  "        \"libutils\",\n        \"libbinder\",\n    @RB@,\n    // On a device libcutils"
  "librsu_simlock links libbinder, which")
# One in a nested block (written here: an opening bracket unmatched in the arguments of
# rsu_doctored_check would group the rest of them).
file(READ "${PROJECT_SOURCE_DIR}/Android.bp" rsu_bp_text)
string(REPLACE "    vendor: true,\n"
  "    vendor: true,\n    target: {\n        android: {\n            shared_libs: [\"libandroid_runtime\"],\n        },\n    },\n"
  rsu_bp_doctored "${rsu_bp_text}")
if(rsu_bp_doctored STREQUAL rsu_bp_text)
  message(FATAL_ERROR "android_bp_linkset: no 'vendor: true' line in Android.bp; update the case")
endif()
file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/bp_linkset/jni_target_links_android_runtime/Android.bp"
     "${rsu_bp_doctored}")
add_test(NAME android_bp_linkset_check.jni_target_links_android_runtime
         COMMAND bash ${RSU_BP_LINKSET_CHECK}
                 ${CMAKE_CURRENT_BINARY_DIR}/bp_linkset/jni_target_links_android_runtime)
set_tests_properties(android_bp_linkset_check.jni_target_links_android_runtime PROPERTIES
  PASS_REGULAR_EXPRESSION "librsu_simlock_jni links libandroid_runtime, which")
# The JNI library built for the system partition.
rsu_bp_linkset_case(jni_not_vendor "    vendor: true,\n" ""
  "librsu_simlock_jni is not built for the vendor partition")
# The NDK flavour linking libcutils, which an app's own namespace does not have.
rsu_bp_linkset_case(ndk_links_cutils
  "    shared_libs: [\"liblog\"],\n    srcs: "
  "    shared_libs: [\"libcutils\", \"liblog\"],\n    srcs: "
  "librsu_simlock_ndk links libcutils, which an app's linker namespace does not provide")
# The NDK flavour built against the platform rather than the NDK.
rsu_bp_linkset_case(ndk_without_sdk_version "    sdk_version: \"29\",\n" ""
  "librsu_simlock_ndk has no sdk_version")
