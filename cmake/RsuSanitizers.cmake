# RSU_SANITIZED: whether the configured flags turn on a sanitizer (any -fsanitize=), however they
# came (a preset or plain CMAKE_*_FLAGS on the command line). RSU_SANITIZERS: the sanitizers they
# name (address, undefined, thread, hwaddress, ...), each once. RSU_SANITIZER_RUNTIME_IN_EXECUTABLES:
# whether that sanitizer's runtime lives in the executables only, as clang links it on Linux.
set(RSU_SANITIZED OFF)
set(RSU_SANITIZERS)
string(TOUPPER "${CMAKE_BUILD_TYPE}" rsu_config)
foreach(var CMAKE_C_FLAGS CMAKE_CXX_FLAGS CMAKE_SHARED_LINKER_FLAGS CMAKE_EXE_LINKER_FLAGS)
  foreach(name ${var} ${var}_${rsu_config})
    string(REGEX MATCHALL "-fsanitize=[^ ]+" rsu_options "${${name}}")
    foreach(option IN LISTS rsu_options)
      set(RSU_SANITIZED ON)
      string(REPLACE "-fsanitize=" "" option "${option}")
      string(REPLACE "," ";" option "${option}")
      list(APPEND RSU_SANITIZERS ${option})
    endforeach()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES RSU_SANITIZERS)
unset(rsu_config)
unset(rsu_options)

# clang links a sanitizer's runtime (static by default) into executables only, never into shared
# libraries: librsu_simlock.so then refers to __asan_*, __ubsan_*, __tsan_*, __hwasan_* and the
# like, which the executable that loads it provides (clang exports them from it). GCC links its
# shared runtime (libasan.so, libtsan.so, libubsan.so) into the library itself.
set(RSU_SANITIZER_RUNTIME_IN_EXECUTABLES OFF)
if(RSU_SANITIZED AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(RSU_SANITIZER_RUNTIME_IN_EXECUTABLES ON)
endif()

# rsu_sanitizer_preload(<var> <why-var>): the sanitizer runtime a program that was not built with
# the sanitizer (a JVM) must preload before it loads this build's libraries, as a path; empty with
# <why-var> saying why where no such runtime exists or none is needed. clang's libraries expect the
# runtime from the executable (above), and GCC's runtime must come first in the process's library
# list: either way the shared runtime goes into LD_PRELOAD. ASan's shared runtime carries UBSan's
# handlers too (clang's and GCC's alike need only the one file with address).
function(rsu_sanitizer_preload var why_var)
  set(${var} "" PARENT_SCOPE)
  set(${why_var} "" PARENT_SCOPE)
  if(NOT RSU_SANITIZED)
    return()
  endif()
  set(arch "${CMAKE_SYSTEM_PROCESSOR}")
  if("address" IN_LIST RSU_SANITIZERS)
    set(gnu libasan.so)
    set(llvm libclang_rt.asan-${arch}.so)
  elseif("thread" IN_LIST RSU_SANITIZERS)
    set(gnu libtsan.so)
    set(llvm libclang_rt.tsan-${arch}.so)
  elseif("undefined" IN_LIST RSU_SANITIZERS AND RSU_SANITIZERS STREQUAL "undefined")
    set(gnu libubsan.so)
    set(llvm libclang_rt.ubsan_standalone-${arch}.so)
  else()
    set(${why_var} "no shared runtime of -fsanitize=${RSU_SANITIZERS} for a program built without it"
        PARENT_SCOPE)
    return()
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(file ${llvm})
  else()
    set(file ${gnu})
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${file}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    set(${why_var} "${CMAKE_CXX_COMPILER} has no ${file} (clang: libclang-rt-*-dev)" PARENT_SCOPE)
    return()
  endif()
  get_filename_component(path "${path}" REALPATH)
  set(${var} "${path}" PARENT_SCOPE)
endfunction()
