# The project's own callers pass zeroed buffers, so the operations' exit lines, which show the
# first four bytes of the buffer on every build, show only what the reply wrote
# (callers/caller_exit_lines_test.sh). Included from tests/CMakeLists.txt.

# Keeps liblog's default logger at debug priority in a caller that would drop the lines.
add_library(rsu_debug_lines_to_stderr SHARED callers/debug_lines_to_stderr.c)
target_link_libraries(rsu_debug_lines_to_stderr PRIVATE Android::log)

rsu_test_executable(rsu_callers_sandbox rsu-sandbox)
rsu_test_executable(rsu_callers_sim rild-oem-sim)
rsu_test_executable(rsu_callers_rsu rsu)
set(rsu_callers_test ${CMAKE_CURRENT_SOURCE_DIR}/callers/caller_exit_lines_test.sh)

# About thirty starts of rsu and the simulator: not under valgrind, whose second per start would
# check nothing this test is about (every buffer byte here is written; memcheck has its own runs).
if(NOT CMAKE_CROSSCOMPILING_EMULATOR MATCHES "valgrind")
  add_test(NAME caller_exit_lines_rsu
           COMMAND ${rsu_callers_sandbox} bash ${rsu_callers_test}
                   --sim ${rsu_callers_sim} --rsu ${rsu_callers_rsu})
  set_tests_properties(caller_exit_lines_rsu PROPERTIES TIMEOUT 120 LABELS many-processes)
endif()

# The JNI natives, through the Java API in a JVM: run where the Java tests run (java.cmake), with
# the same sanitizer runtime ahead of the shim and the same options for the JVM.
if(TARGET rsu_simlock_java AND TARGET rsu_simlock_jni AND RSU_JAVA_TESTS_SKIP)
  add_test(NAME caller_exit_lines_java
           COMMAND sh -c "echo \"skipped: $1\"; exit 77" sh "${RSU_JAVA_TESTS_SKIP}")
  set_tests_properties(caller_exit_lines_java PROPERTIES LABELS java SKIP_RETURN_CODE 77)
elseif(TARGET rsu_simlock_java AND TARGET rsu_simlock_jni)
  include(UseJava)
  add_jar(rsu_zeroed_buffer_calls SOURCES callers/ZeroedBufferCalls.java
          INCLUDE_JARS rsu_simlock_java OUTPUT_NAME rsu-zeroed-buffer-calls)
  get_target_property(rsu_callers_api_jar rsu_simlock_java JAR_FILE)
  get_target_property(rsu_callers_jar rsu_zeroed_buffer_calls JAR_FILE)
  set(rsu_callers_shim "$<TARGET_FILE:rsu_debug_lines_to_stderr>")
  set(rsu_callers_java_env "")
  if(RSU_JAVA_SANITIZER_PRELOAD)
    set(rsu_callers_shim "${RSU_JAVA_SANITIZER_PRELOAD}:${rsu_callers_shim}")
    list(JOIN rsu_java_sanitizer_env " " rsu_callers_java_env)
    set(rsu_callers_java_env "env ${rsu_callers_java_env} ")
  endif()
  add_test(NAME caller_exit_lines_java
           COMMAND rsu-sandbox bash ${rsu_callers_test} --sim $<TARGET_FILE:rild-oem-sim>
                   --shim ${rsu_callers_shim}
                   --java "${rsu_callers_java_env}${Java_JAVA_EXECUTABLE} -Xshare:auto -XX:TieredStopAtLevel=1 -Djava.library.path=$<TARGET_FILE_DIR:rsu_simlock_jni> -cp ${rsu_callers_api_jar}:${rsu_callers_jar}")
  set_tests_properties(caller_exit_lines_java PROPERTIES LABELS java TIMEOUT 120)
endif()
