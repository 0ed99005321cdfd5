# How the project registers its tests, for tests/ and tools/ alike (included from the top-level
# CMakeLists.txt, after GoogleTest):
#   rsu_add_test         a gtest binary against the library's internals, each test a CTest test;
#                        with DEBUGGABLE, a second binary of the same objects that plays a
#                        debuggable build
#   rsu_test_executable  a path by which a test script starts a target, under the emulator in a
#                        cross build
#   rsu_doctored_check   a check run on a doctored copy of a file, which must fail with its message

# How CTest sees a gtest binary: 0 (the default), one CTest test per gtest test; N, the binary's
# tests in N CTest tests (gtest shards, <name>.shard<i>), for runs where starting the process is
# most of the cost, as under valgrind, which spends a second on each start.
set(RSU_TEST_SHARDS 0 CACHE STRING "0: a CTest test per gtest test; N: N shards per gtest binary")

# The time limits below are for native runs and qemu. A build whose every process start is slow
# (HWASan under qemu: about 2 s per start; valgrind: about 1 s) multiplies them.
set(RSU_TEST_TIMEOUT_FACTOR 1 CACHE STRING "Factor on the tests' time limits")

# rsu_add_test(<name> SOURCES ... [DEBUGGABLE] [LIBRARIES ...] [LABELS ...]): one gtest binary
# <name> against the library's internals, linked with LIBRARIES; each of its tests is a CTest test
# with LABELS. With DEBUGGABLE, also <name>_debuggable, which links the same objects with the main
# that sets ro.debuggable to 1 before its tests, their CTest names prefixed "debuggable.". The
# sources do not depend on which main they get (tests/support/debuggable_build.h asks the main),
# so they compile once.
function(rsu_add_test name)
  cmake_parse_arguments(ARG "DEBUGGABLE" "" "SOURCES;LIBRARIES;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  rsu_add_test_binary(${name} "" "" LIBRARIES ${ARG_LIBRARIES} LABELS ${ARG_LABELS})
  if(ARG_DEBUGGABLE)
    add_executable(${name}_debuggable $<TARGET_OBJECTS:${name}>)
    rsu_add_test_binary(${name}_debuggable _debuggable debuggable.
                        LIBRARIES ${ARG_LIBRARIES} LABELS ${ARG_LABELS})
  endif()
endfunction()

# The main of the test binaries in one of its two forms ("" or _debuggable), compiled once per
# build rather than once per binary. The debuggable one sets ro.debuggable to 1 and tells the
# tests that they play a debuggable build.
function(rsu_test_main variant)
  if(TARGET rsu_test_main${variant})
    return()
  endif()
  add_library(rsu_test_main${variant} OBJECT ${PROJECT_SOURCE_DIR}/tests/support/test_main.cpp)
  target_link_libraries(rsu_test_main${variant} PRIVATE rsu_test_support rsu_warnings)
  if(variant)
    target_compile_definitions(rsu_test_main${variant} PRIVATE RSU_TEST_DEBUGGABLE)
  endif()
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    # Death tests re-execute the binary; the main puts the emulator in front ('|' between words).
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR "|" emulator)
    target_compile_definitions(rsu_test_main${variant} PRIVATE "RSU_TEST_EMULATOR=\"${emulator}\"")
  endif()
endfunction()

# The links and CTest tests of one binary of rsu_add_test, with the main's form and a prefix for
# its tests' names.
function(rsu_add_test_binary name main prefix)
  cmake_parse_arguments(ARG "" "" "LIBRARIES;LABELS" ${ARGN})
  math(EXPR test_timeout "120 * ${RSU_TEST_TIMEOUT_FACTOR}")
  math(EXPR shard_timeout "600 * ${RSU_TEST_TIMEOUT_FACTOR}")
  rsu_test_main("${main}")
  # The main's object defines main, so the support library's own copy of it is not linked.
  target_link_libraries(${name} PRIVATE rsu_test_main${main} rsu_test_support ${ARG_LIBRARIES}
                        rsu_warnings)
  if(RSU_TEST_SHARDS GREATER 0)
    math(EXPR last "${RSU_TEST_SHARDS} - 1")
    foreach(shard RANGE ${last})
      add_test(NAME ${name}.shard${shard} COMMAND ${name})
      # Death-test children run their one test whatever the shard (gtest ignores sharding there).
      set_tests_properties(${name}.shard${shard} PROPERTIES TIMEOUT ${shard_timeout} ENVIRONMENT "GTEST_TOTAL_SHARDS=${RSU_TEST_SHARDS};GTEST_SHARD_INDEX=${shard}")
      if(ARG_LABELS)
        set_tests_properties(${name}.shard${shard} PROPERTIES LABELS "${ARG_LABELS}")
      endif()
    endforeach()
    return()
  endif()
  set(properties TIMEOUT ${test_timeout})
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       TEST_PREFIX "${prefix}"
                       # CTest names are the gtest names, without the printed parameter value.
                       NO_PRETTY_VALUES
                       PROPERTIES ${properties})
endfunction()

# rsu_test_executable(<var> <target>): a path by which a test script can start <target>. In a
# cross build that is a wrapper running it under CMAKE_CROSSCOMPILING_EMULATOR (CTest adds the
# emulator only to a test's own command, not to what that command starts).
function(rsu_test_executable var target)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR "\" \"" emulator)
    set(wrapper "${CMAKE_BINARY_DIR}/test-run/${target}")
    # One wrapper per target, however many tests ask for it: CMake refuses a file generated twice.
    get_property(generated GLOBAL PROPERTY RSU_TEST_WRAPPERS)
    if(NOT target IN_LIST generated)
      set_property(GLOBAL APPEND PROPERTY RSU_TEST_WRAPPERS "${target}")
      file(GENERATE OUTPUT "${wrapper}"
           CONTENT "#!/bin/sh\nexec \"${emulator}\" \"$<TARGET_FILE:${target}>\" \"$@\"\n"
           FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                            WORLD_READ WORLD_EXECUTE)
    endif()
    set(${var} "${wrapper}" PARENT_SCOPE)
  else()
    set(${var} "$<TARGET_FILE:${target}>" PARENT_SCOPE)
  endif()
endfunction()

# rsu_doctored_copy(<name> FILE <file> FROM <text> TO <text> COPY <path>): writes the copy of FILE
# (a path under the source tree) at COPY with FROM replaced by TO, for a check that must catch the
# fault (rsu_doctored_check below, or a build of the copy). "@SC@" and "@RB@" as below.
# Configuring fails when FILE no longer holds FROM, and runs again when FILE changes.
function(rsu_doctored_copy name)
  cmake_parse_arguments(ARG "" "FILE;FROM;TO;COPY" "" ${ARGN})
  foreach(part FROM TO)
    string(REPLACE "@SC@" ";" ARG_${part} "${ARG_${part}}")
    string(REPLACE "@RB@" "]" ARG_${part} "${ARG_${part}}")
  endforeach()
  set(source "${PROJECT_SOURCE_DIR}/${ARG_FILE}")
  file(READ "${source}" text)
  string(REPLACE "${ARG_FROM}" "${ARG_TO}" changed "${text}")
  if(changed STREQUAL text)
    message(FATAL_ERROR "${name}: '${ARG_FROM}' is not in ${ARG_FILE}; update the case to the "
                        "file")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
  file(WRITE "${ARG_COPY}" "${changed}")
endfunction()

# rsu_doctored_check(<test> FILE <file> FROM <text> TO <text> COPY <path> EXPECT <regex>
#                    COMMAND <command...> [BESIDE <file> <path> ...])
# Proves that a check catches a fault: the copy of FILE (a path under the source tree) at COPY,
# with FROM replaced by TO, must make COMMAND print what matches EXPECT. Each BESIDE pair puts an
# untouched file at a path too, for a check that reads more than one. "@SC@" in FROM and TO
# stands for a semicolon and "@RB@" for a closing bracket, which CMake's argument lists would
# split on or mis-group. Configuring fails when FILE no longer holds FROM: the case must then be
# updated to the file.
function(rsu_doctored_check test)
  cmake_parse_arguments(ARG "" "FILE;FROM;TO;COPY;EXPECT" "COMMAND;BESIDE" ${ARGN})
  rsu_doctored_copy(${test} FILE "${ARG_FILE}" FROM "${ARG_FROM}" TO "${ARG_TO}" COPY "${ARG_COPY}")
  while(ARG_BESIDE)
    list(POP_FRONT ARG_BESIDE beside_file beside_path)
    configure_file("${PROJECT_SOURCE_DIR}/${beside_file}" "${beside_path}" COPYONLY)
  endwhile()
  add_test(NAME ${test} COMMAND ${ARG_COMMAND})
  set_tests_properties(${test} PROPERTIES PASS_REGULAR_EXPRESSION "${ARG_EXPECT}")
endfunction()
