# RSU_SANITIZED: whether the configured flags turn on a sanitizer (any -fsanitize=), however they
# came (a preset or plain CMAKE_*_FLAGS on the command line). RSU_SANITIZER_RUNTIME_IN_EXECUTABLES:
# whether that sanitizer's runtime lives in the executables only, as clang links it on Linux.
set(RSU_SANITIZED OFF)
string(TOUPPER "${CMAKE_BUILD_TYPE}" rsu_config)
foreach(var CMAKE_C_FLAGS CMAKE_CXX_FLAGS CMAKE_SHARED_LINKER_FLAGS CMAKE_EXE_LINKER_FLAGS)
  foreach(name ${var} ${var}_${rsu_config})
    if("${${name}}" MATCHES "-fsanitize=")
      set(RSU_SANITIZED ON)
    endif()
  endforeach()
endforeach()
unset(rsu_config)

# clang links a sanitizer's runtime (static by default) into executables only, never into shared
# libraries: librsu_simlock.so then refers to __asan_*, __ubsan_*, __tsan_*, __hwasan_* and the
# like, which the executable that loads it provides (clang exports them from it). GCC links its
# shared runtime (libasan.so, libtsan.so, libubsan.so) into the library itself.
set(RSU_SANITIZER_RUNTIME_IN_EXECUTABLES OFF)
if(RSU_SANITIZED AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(RSU_SANITIZER_RUNTIME_IN_EXECUTABLES ON)
endif()
