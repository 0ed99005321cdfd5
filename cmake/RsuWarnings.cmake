# Warnings as errors for the project's own code (platform headers come in as system headers).
add_library(rsu_warnings INTERFACE)
target_compile_options(rsu_warnings INTERFACE -Wall -Wextra -Werror)
# GCC 12's -Wmaybe-uninitialized reports libstdc++'s own std::string internals (in <regex>, and in
# copies of aggregates that hold strings) once the sanitizers instrument the code or -O3 inlines
# deeply; those builds keep the warning but not as an error.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND
   (RSU_SANITIZED OR CMAKE_BUILD_TYPE STREQUAL "Release"))
  target_compile_options(rsu_warnings INTERFACE -Wno-error=maybe-uninitialized)
endif()
