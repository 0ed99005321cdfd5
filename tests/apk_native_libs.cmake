# Native libraries packed into an APK as an app's build stores them (scripts/apk-native-libs.py):
# stored, each arm64-v8a library's data on a 16 KiB boundary, the 32-bit ones' on 4 KiB. The real
# libraries built against bionic are packed in CI (.ci/steps/35-bionic.sh); here, small stand-ins
# of odd sizes prove the packer and the check: packed as an app's build does, the check passes;
# packed with zipalign's plain 4-byte alignment, or compressed, it must refuse each library.
# Included from tests/CMakeLists.txt.
set(RSU_APK_LIBS "${PROJECT_SOURCE_DIR}/scripts/apk-native-libs.py")
set(rsu_apk_dir "${CMAKE_CURRENT_BINARY_DIR}/apk_native_libs")
foreach(entry arm64-v8a/librsu_simlock.so:4001 arm64-v8a/librsu_simlock_jni.so:3003
              armeabi-v7a/librsu_simlock.so:2005 armeabi-v7a/librsu_simlock_jni.so:1007)
  string(REPLACE ":" ";" entry "${entry}")
  list(GET entry 0 name)
  list(GET entry 1 size)
  string(REPEAT "x" ${size} content)
  file(WRITE "${rsu_apk_dir}/in/lib/${name}" "${content}")
endforeach()

# case NAME PACK_OPTIONS EXPECT: packs with the options, then checks; EXPECT matches the output,
# which ends with the check's exit status.
function(rsu_apk_case name options expect)
  set(apk "${rsu_apk_dir}/${name}.apk")
  add_test(NAME apk_native_libs.${name}
           COMMAND bash -c "python3 \"$0\" pack \"$1\" \"$2\" $3 || exit; python3 \"$0\" check \"$1\" 2>&1; echo \"check: exit $?\""
                   "${RSU_APK_LIBS}" "${apk}" "${rsu_apk_dir}/in" "${options}")
  set_tests_properties(apk_native_libs.${name} PROPERTIES PASS_REGULAR_EXPRESSION "${expect}")
endfunction()
rsu_apk_case(aligned ""
  "lib/arm64-v8a/librsu_simlock.so: stored, data at [0-9]+ = [0-9]+ x 16384.*lib/arm64-v8a/librsu_simlock_jni.so: stored, data at [0-9]+ = [0-9]+ x 16384.*lib/armeabi-v7a/librsu_simlock_jni.so: stored, data at [0-9]+ = [0-9]+ x 4096.*check: exit 0")
rsu_apk_case(zipalign_4_bytes "--align 4"
  "lib/arm64-v8a/librsu_simlock.so: data at offset [0-9]+, not a multiple of 16384.*check: exit 1")
rsu_apk_case(compressed "--deflate"
  "lib/arm64-v8a/librsu_simlock.so: compressed \\(method 8\\).*check: exit 1")
