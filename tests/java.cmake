# The Java API's tests on the host JVM. Included from tests/CMakeLists.txt in every build. Every
# test here carries the label "java". In a sanitizer build the JVM runs with that sanitizer's
# runtime preloaded (a JVM is not built with it); where the JVM cannot run this build's JNI
# library at all, the tests are still registered, and skip with the reason.

# Why this build's Java tests cannot run here; empty where they can.
set(RSU_JAVA_TESTS_SKIP "")
if(CMAKE_CROSSCOMPILING)
  set(RSU_JAVA_TESTS_SKIP "the JNI library is built for ${CMAKE_SYSTEM_PROCESSOR}, and the JVM here is the build machine's (${CMAKE_HOST_SYSTEM_PROCESSOR}), which cannot load it")
elseif(CMAKE_CROSSCOMPILING_EMULATOR MATCHES "valgrind")
  set(RSU_JAVA_TESTS_SKIP "a JVM does not run under valgrind in any useful time (its JIT and its own SEGV handling): the ASan and UBSan builds check the JNI code")
elseif("thread" IN_LIST RSU_SANITIZERS)
  set(RSU_JAVA_TESTS_SKIP "ThreadSanitizer cannot see the JVM's own locks and atomics (not instrumented) and reports races inside the JVM itself (G1's allocation, libjimage) before the binding's first call: the ASan and UBSan builds check the JNI code, the C++ tests the library's threads")
elseif(NOT RSU_BUILD_JAVA)
  set(RSU_JAVA_TESTS_SKIP "the Java API is not built here (RSU_BUILD_JAVA is off)")
elseif(RSU_SANITIZED)
  rsu_sanitizer_preload(RSU_JAVA_SANITIZER_PRELOAD rsu_why)
  if(NOT RSU_JAVA_SANITIZER_PRELOAD)
    set(RSU_JAVA_TESTS_SKIP "the JVM cannot load this build's JNI library: ${rsu_why}")
  endif()
endif()
# The asan and clang-asan presets set this: there the Java tests must run, never skip.
option(RSU_JAVA_TESTS_REQUIRED "Fail to configure where the Java tests would skip" OFF)
if(RSU_JAVA_TESTS_SKIP AND RSU_JAVA_TESTS_REQUIRED)
  message(FATAL_ERROR "RSU_JAVA_TESTS_REQUIRED, but the Java tests cannot run: ${RSU_JAVA_TESTS_SKIP}")
endif()
if(RSU_JAVA_TESTS_SKIP)
  message(STATUS "Java tests: registered to skip, since ${RSU_JAVA_TESTS_SKIP}")
  foreach(test java_jni_junit java_jni_xcheck_reports_misuse java_load_error)
    add_test(NAME ${test} COMMAND sh -c "echo \"skipped: $1\"; exit 77" sh "${RSU_JAVA_TESTS_SKIP}")
    set_tests_properties(${test} PROPERTIES LABELS java SKIP_RETURN_CODE 77)
  endforeach()
  return()
endif()

include(UseJava)
find_package(Java 17 COMPONENTS Runtime Development REQUIRED)
# The JDK's own JNI (its jni.h and libjvm): the JVM the tests run in. Where JAVA_HOME is not set,
# the JDK is the one whose javac CMake found.
if(NOT DEFINED ENV{JAVA_HOME} AND NOT JAVA_HOME)
  get_filename_component(rsu_javac "${Java_JAVAC_EXECUTABLE}" REALPATH)
  get_filename_component(JAVA_HOME "${rsu_javac}/../.." ABSOLUTE)
endif()
find_package(JNI COMPONENTS JVM REQUIRED)
find_jar(RSU_JUNIT_JAR NAMES junit4 PATHS /usr/share/java)
find_jar(RSU_HAMCREST_JAR NAMES hamcrest-core hamcrest PATHS /usr/share/java)
if(NOT RSU_JUNIT_JAR OR NOT RSU_HAMCREST_JAR)
  message(FATAL_ERROR "JUnit 4 not found: install junit4 (scripts/install-deps.sh does)")
endif()

# The native test peer: the tests' fake rild-oem and the release watch with its allocator hooks,
# preloaded into the JVM (java/src/test/java/com/rsu/simlock/TestDaemon.java).
# Like bench/'s exchange driver, it links the shipped librsu_simlock.so (whose exchanges the
# benchmark's C side makes) and builds only the command builder that the fake needs from source.
add_library(rsu_java_test_peer SHARED
  java/test_daemon_jni.cpp
  java/release_hooks.cpp
  support/fake_rild.cpp
  support/release_watch.cpp
  ${PROJECT_SOURCE_DIR}/src/ril_client_adaptor/command.cpp)
target_include_directories(rsu_java_test_peer PRIVATE support ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
target_include_directories(rsu_java_test_peer SYSTEM PRIVATE "${RSU_ANDROID_INCLUDEDIR}/nativehelper")
target_link_libraries(rsu_java_test_peer PRIVATE
  rsu_simlock GTest::gtest Android::nativehelper Android::base Android::log rsu_warnings)
set_target_properties(rsu_java_test_peer PROPERTIES
  LINK_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/java/test_peer.map.txt")
target_link_options(rsu_java_test_peer PRIVATE
  "-Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/java/test_peer.map.txt")

set(RSU_JAVA_TEST_SOURCES
  ${PROJECT_SOURCE_DIR}/java/src/test/java/com/rsu/simlock/AsyncSimLockModemTest.java
  ${PROJECT_SOURCE_DIR}/java/src/test/java/com/rsu/simlock/CatalogueConstantsTest.java
  ${PROJECT_SOURCE_DIR}/java/src/test/java/com/rsu/simlock/JniCheckProbe.java
  ${PROJECT_SOURCE_DIR}/java/src/test/java/com/rsu/simlock/LoadErrorTest.java
  ${PROJECT_SOURCE_DIR}/java/src/test/java/com/rsu/simlock/ResultCodeTest.java
  ${PROJECT_SOURCE_DIR}/java/src/test/java/com/rsu/simlock/SimLockDoctorTest.java
  ${PROJECT_SOURCE_DIR}/java/src/test/java/com/rsu/simlock/SimLockExceptionTest.java
  ${PROJECT_SOURCE_DIR}/java/src/test/java/com/rsu/simlock/SimLockModemTest.java
  ${PROJECT_SOURCE_DIR}/java/src/test/java/com/rsu/simlock/TestDaemon.java
)
set(CMAKE_JAVA_COMPILE_FLAGS -encoding UTF-8 --release 17 -Xlint:all -Xlint:-serial -Werror)
add_jar(rsu_simlock_java_tests SOURCES ${RSU_JAVA_TEST_SOURCES}
        INCLUDE_JARS rsu_simlock_java ${RSU_JUNIT_JAR} ${RSU_HAMCREST_JAR}
        OUTPUT_NAME rsu-simlock-tests)
get_target_property(rsu_java_jar rsu_simlock_java JAR_FILE)
get_target_property(rsu_java_tests_jar rsu_simlock_java_tests JAR_FILE)

# What -Xcheck:jni prints for a misused JNI call, a warning or a fatal error.
set(RSU_XCHECK_JNI_REPORT "WARNING in native method|FATAL ERROR in native method")

# In a sanitizer build the JVM preloads the runtime, first, and gets the options a JVM needs:
# it takes SIGSEGV and SIGBUS itself (implicit null checks, safepoint polls), so the sanitizer
# leaves them alone and lets it install its handlers; the JVM's own allocations at exit are no
# leaks of the binding's, so no leak check. Every other option is the test presets' own, but that
# the first report ends the JVM with exit status 1 rather than an abort: CTest fails a test killed
# by a signal whatever it printed, and the probes below pass on their report. The test peer's
# release hooks then use the sanitizer's allocator hooks (release_hooks.cpp), since the runtime's
# malloc stands in front of theirs.
set(rsu_java_preload "$<TARGET_FILE:rsu_java_test_peer>")
set(rsu_java_sanitizer_env)
if(RSU_JAVA_SANITIZER_PRELOAD)
  set(rsu_java_preload "${RSU_JAVA_SANITIZER_PRELOAD}:${rsu_java_preload}")
  set(rsu_java_sanitizer_env
    "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:allow_user_segv_handler=1:detect_leaks=0:halt_on_error=1:abort_on_error=0:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:strict_string_checks=1"
    "UBSAN_OPTIONS=halt_on_error=1:abort_on_error=0:print_stacktrace=1")
endif()

# rsu_java_command(<var> <main class> [args...]): the JVM under -Xcheck:jni in a private
# /dev/socket, with the test peer preloaded and the binding's library on its path.
function(rsu_java_command var)
  set(${var}
    $<TARGET_FILE:rsu-sandbox> env LD_PRELOAD=${rsu_java_preload} ${rsu_java_sanitizer_env}
    ${Java_JAVA_EXECUTABLE} -Xcheck:jni -Xshare:auto -XX:TieredStopAtLevel=1
    -Djava.library.path=$<TARGET_FILE_DIR:rsu_simlock_jni>
    -Drsu.test.peer=$<TARGET_FILE:rsu_java_test_peer>
    -Drsu.header=${PROJECT_SOURCE_DIR}/include/rsu_simlock/rsu_simlock.h
    -Drsu.results=${PROJECT_SOURCE_DIR}/src/protocol/results.h
    -cp "${rsu_java_jar}:${rsu_java_tests_jar}:${RSU_JUNIT_JAR}:${RSU_HAMCREST_JAR}"
    ${ARGN} PARENT_SCOPE)
endfunction()

# Every JUnit class in one JVM: a JVM's start is most of the cost.
rsu_java_command(rsu_junit org.junit.runner.JUnitCore
  com.rsu.simlock.ResultCodeTest com.rsu.simlock.CatalogueConstantsTest
  com.rsu.simlock.SimLockExceptionTest com.rsu.simlock.SimLockModemTest
  com.rsu.simlock.AsyncSimLockModemTest com.rsu.simlock.SimLockDoctorTest)
add_test(NAME java_jni_junit COMMAND ${rsu_junit})
set_tests_properties(java_jni_junit PROPERTIES LABELS java TIMEOUT 120
                     FAIL_REGULAR_EXPRESSION "${RSU_XCHECK_JNI_REPORT}")

# The check for -Xcheck:jni's report must be able to fail: a JNI call with an exception pending
# has to produce it.
rsu_java_command(rsu_probe com.rsu.simlock.JniCheckProbe)
add_test(NAME java_jni_xcheck_reports_misuse COMMAND ${rsu_probe})
set_tests_properties(java_jni_xcheck_reports_misuse PROPERTIES LABELS java TIMEOUT 60
                     PASS_REGULAR_EXPRESSION "${RSU_XCHECK_JNI_REPORT}")

# A JVM whose library path lacks the JNI library (the later -D wins): the same error every time.
rsu_java_command(rsu_load_error -Djava.library.path=${CMAKE_CURRENT_BINARY_DIR}/no-such-dir
  org.junit.runner.JUnitCore com.rsu.simlock.LoadErrorTest)
add_test(NAME java_load_error COMMAND ${rsu_load_error})
set_tests_properties(java_load_error PROPERTIES LABELS java TIMEOUT 60
                     FAIL_REGULAR_EXPRESSION "${RSU_XCHECK_JNI_REPORT}")
# The sanitizer must be live in that JVM: a fault of each kind, in an agent built with this build's
# flags and loaded by the same command, must be reported.
if(RSU_JAVA_SANITIZER_PRELOAD)
  add_library(rsu_java_sanitizer_probe MODULE java/sanitizer_probe.cpp)
  target_include_directories(rsu_java_sanitizer_probe SYSTEM PRIVATE
                             "${RSU_ANDROID_INCLUDEDIR}/nativehelper")
  target_link_libraries(rsu_java_sanitizer_probe PRIVATE rsu_warnings)
  set(rsu_probe_reports_address "ERROR: AddressSanitizer: heap-use-after-free")
  set(rsu_probe_reports_undefined "runtime error: signed integer overflow")
  foreach(kind address undefined)
    if(kind IN_LIST RSU_SANITIZERS)
      rsu_java_command(rsu_probe "-agentpath:$<TARGET_FILE:rsu_java_sanitizer_probe>=${kind}" -version)
      add_test(NAME java_jni_${kind}_sanitizer_reports_fault COMMAND ${rsu_probe})
      set_tests_properties(java_jni_${kind}_sanitizer_reports_fault PROPERTIES LABELS java TIMEOUT 60
                           PASS_REGULAR_EXPRESSION "${rsu_probe_reports_${kind}}")
    endif()
  endforeach()
endif()
