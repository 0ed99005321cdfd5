# The Java API's tests on the host JVM. Included from tests/CMakeLists.txt where the Java API is
# built and the JVM runs natively. Every test here carries the label "java": the sanitizer and
# valgrind presets leave them out (a JVM does not run under valgrind, and the sanitizers' runtimes
# would have to be preloaded into it).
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
target_include_directories(rsu_java_test_peer PRIVATE support ${PROJECT_SOURCE_DIR}/src)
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

# rsu_java_command(<var> <main class> [args...]): the JVM under -Xcheck:jni in a private
# /dev/socket, with the test peer preloaded and the binding's library on its path.
function(rsu_java_command var)
  set(${var}
    $<TARGET_FILE:rsu-sandbox> env LD_PRELOAD=$<TARGET_FILE:rsu_java_test_peer>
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
