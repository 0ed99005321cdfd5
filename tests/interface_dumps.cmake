# The interfaces consumers link against, pinned: the C library's ABI against abi/librsu_simlock.abi
# (libabigail) and, with the Java API, its public signatures against api/rsu-simlock.api.txt.
# Each check is a test that runs alone, and each has a twin that feeds it a doctored change and
# must see it fail. Included from tests/CMakeLists.txt. Labels "abi" and "java": the sanitizer
# and valgrind presets leave them out, their libraries being instrumented builds of the same code.

# The committed dump is of the default build (GCC, RelWithDebInfo, the host): the ABI check reads
# the library's debug information, and runs in that build only.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT CMAKE_CROSSCOMPILING
   AND CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
  find_program(RSU_ABIDIFF abidiff)
  if(NOT RSU_ABIDIFF)
    message(FATAL_ERROR "abidiff not found: install abigail-tools (scripts/install-deps.sh does)")
  endif()
  set(RSU_ABI_DUMP "${PROJECT_SOURCE_DIR}/abi/librsu_simlock.abi")
  set(RSU_ABI_CHECK "${CMAKE_CURRENT_SOURCE_DIR}/check_abi.cmake")
  add_test(NAME abi_librsu_simlock
           COMMAND ${CMAKE_COMMAND} -DABIDIFF=${RSU_ABIDIFF} -DDUMP=${RSU_ABI_DUMP}
                   -DLIBRARY=$<TARGET_FILE:rsu_simlock> -P ${RSU_ABI_CHECK})
  set_tests_properties(abi_librsu_simlock PROPERTIES LABELS abi)

  # The doctored change: the same library built from a copy of the header whose RilAdaptor has
  # one more field. The check must report the class's new size.
  set(doctored_dir "${CMAKE_CURRENT_BINARY_DIR}/abi_doctored/include/rsu_simlock")
  rsu_doctored_copy(abi_check_reports_doctored_layout FILE include/rsu_simlock/rsu_simlock.h
    FROM "  int mClientFd@SC@\n" TO "  int mClientFd@SC@\n  int mDoctoredField@SC@\n"
    COPY "${doctored_dir}/rsu_simlock.h")
  get_target_property(sources rsu_simlock_objects SOURCES)
  list(TRANSFORM sources PREPEND "${PROJECT_SOURCE_DIR}/src/")
  add_library(rsu_simlock_abi_doctored SHARED EXCLUDE_FROM_ALL ${sources})
  target_include_directories(rsu_simlock_abi_doctored BEFORE PRIVATE
                             "${CMAKE_CURRENT_BINARY_DIR}/abi_doctored/include"
                             "${PROJECT_SOURCE_DIR}/src")
  # The other installed headers, after the doctored copy.
  target_include_directories(rsu_simlock_abi_doctored PRIVATE "${PROJECT_SOURCE_DIR}/include")
  target_link_libraries(rsu_simlock_abi_doctored PRIVATE
                        Android::log Android::cutils Android::utils Android::base)
  # The library's name and SONAME, in a folder of its own: only the layout differs.
  set_target_properties(rsu_simlock_abi_doctored PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    OUTPUT_NAME rsu_simlock VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/abi_doctored/lib")
  target_link_options(rsu_simlock_abi_doctored PRIVATE
                      "-Wl,--version-script=${PROJECT_SOURCE_DIR}/src/librsu_simlock.map.txt")
  # Built with the tests, not with the library's consumers.
  add_dependencies(rsu_test_support rsu_simlock_abi_doctored)
  add_test(NAME abi_check_reports_doctored_layout
           COMMAND ${CMAKE_COMMAND} -DABIDIFF=${RSU_ABIDIFF} -DDUMP=${RSU_ABI_DUMP}
                   -DLIBRARY=$<TARGET_FILE:rsu_simlock_abi_doctored> -P ${RSU_ABI_CHECK})
  set_tests_properties(abi_check_reports_doctored_layout PROPERTIES LABELS abi
    PASS_REGULAR_EXPRESSION
      "differs from .*in pointed to type 'class RilAdaptor'[^\n]*:\n *type size changed from 64 to 96")
endif()

if(RSU_BUILD_JAVA AND NOT CMAKE_CROSSCOMPILING)
  find_package(Java 17 COMPONENTS Development REQUIRED)
  find_program(RSU_JAVAP NAMES javap HINTS "${Java_JAVAC_EXECUTABLE}/.." REQUIRED)
  set(RSU_JAVA_API "${PROJECT_SOURCE_DIR}/api/rsu-simlock.api.txt")
  set(RSU_JAVA_API_CHECK "${CMAKE_CURRENT_SOURCE_DIR}/check_java_api.cmake")
  get_target_property(rsu_java_jar rsu_simlock_java JAR_FILE)
  add_test(NAME java_api_signatures
           COMMAND ${CMAKE_COMMAND} -DJAVAP=${RSU_JAVAP} -DJAR_TOOL=${Java_JAR_EXECUTABLE}
                   -DJAR=${rsu_java_jar} -DEXPECTED=${RSU_JAVA_API} -P ${RSU_JAVA_API_CHECK})
  set_tests_properties(java_api_signatures PROPERTIES LABELS java)

  # The doctored change: SimLockModem.getRequestCode returning long, compiled with the other
  # sources into a jar of its own; the check must show the old and the new signature.
  set(doctored_dir "${CMAKE_CURRENT_BINARY_DIR}/java_api_doctored")
  rsu_doctored_copy(java_api_check_reports_doctored_change
    FILE java/src/main/java/com/rsu/simlock/SimLockModem.java
    FROM "public int getRequestCode()" TO "public long getRequestCode()"
    COPY "${doctored_dir}/src/com/rsu/simlock/SimLockModem.java")
  file(GLOB rsu_java_others "${PROJECT_SOURCE_DIR}/java/src/main/java/com/rsu/simlock/*.java")
  list(FILTER rsu_java_others EXCLUDE REGEX "/SimLockModem\\.java$")
  add_custom_command(
    OUTPUT "${doctored_dir}/doctored.jar"
    COMMAND ${Java_JAVAC_EXECUTABLE} --release 17 -d "${doctored_dir}/classes"
            "${doctored_dir}/src/com/rsu/simlock/SimLockModem.java" ${rsu_java_others}
    COMMAND ${Java_JAR_EXECUTABLE} cf "${doctored_dir}/doctored.jar" -C "${doctored_dir}/classes" .
    DEPENDS "${doctored_dir}/src/com/rsu/simlock/SimLockModem.java" ${rsu_java_others}
    COMMENT "Compiling the doctored Java API")
  add_custom_target(rsu_java_api_doctored ALL DEPENDS "${doctored_dir}/doctored.jar")
  add_test(NAME java_api_check_reports_doctored_change
           COMMAND ${CMAKE_COMMAND} -DJAVAP=${RSU_JAVAP} -DJAR_TOOL=${Java_JAR_EXECUTABLE}
                   -DJAR=${doctored_dir}/doctored.jar -DEXPECTED=${RSU_JAVA_API}
                   -P ${RSU_JAVA_API_CHECK})
  set_tests_properties(java_api_check_reports_doctored_change PROPERTIES LABELS java
    PASS_REGULAR_EXPRESSION
      "differ from .*\n-  public int getRequestCode\\(\\);\n\\+  public long getRequestCode\\(\\);")

  # Each native of the JNI library named in a comment by its Java declaration, as the jar has it;
  # and a doctored comment, whose parameter type differs from the jar's, caught.
  set(RSU_JNI_COMMENTS_CHECK "${CMAKE_CURRENT_SOURCE_DIR}/check_jni_comments.cmake")
  set(rsu_jni_sources "${PROJECT_SOURCE_DIR}/src/jni/simlock_jni.cpp"
                      "${PROJECT_SOURCE_DIR}/src/jni/doctor_jni.cpp")
  string(REPLACE ";" "\\;" rsu_jni_sources_arg "${rsu_jni_sources}")
  add_test(NAME jni_natives_name_their_java_declarations
           COMMAND ${CMAKE_COMMAND} -DJAVAP=${RSU_JAVAP} -DJAR=${rsu_java_jar}
                   -DSOURCES=${rsu_jni_sources_arg} -P ${RSU_JNI_COMMENTS_CHECK})
  set_tests_properties(jni_natives_name_their_java_declarations PROPERTIES LABELS java)
  set(doctored_jni "${CMAKE_CURRENT_BINARY_DIR}/jni_comments_doctored/simlock_jni.cpp")
  rsu_doctored_check(jni_comments_check_reports_a_wrong_type
    FILE src/jni/simlock_jni.cpp
    FROM "int SimLockModem.nativeReset(int requestCode"
    TO "int SimLockModem.nativeReset(long requestCode"
    COPY "${doctored_jni}"
    COMMAND ${CMAKE_COMMAND} -DJAVAP=${RSU_JAVAP} -DJAR=${rsu_java_jar}
            "-DSOURCES=${doctored_jni}\\;${PROJECT_SOURCE_DIR}/src/jni/doctor_jni.cpp"
            -P ${RSU_JNI_COMMENTS_CHECK}
    EXPECT "nativeReset: the comment says 'SimLockModem.nativeReset=int[ \n]+nativeReset\\(long, int\\)'")
  set_tests_properties(jni_comments_check_reports_a_wrong_type PROPERTIES LABELS java)
endif()
