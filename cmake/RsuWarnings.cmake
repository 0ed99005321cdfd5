# Warnings as errors for the project's own code (platform headers come in as system headers).
add_library(rsu_warnings INTERFACE)
target_compile_options(rsu_warnings INTERFACE -Wall -Wextra -Werror)
# GCC's sanitizer instrumentation defeats the flow analysis behind -Wmaybe-uninitialized, which
# then reports libstdc++'s own <regex> internals (GCC 12, -O2 with -fsanitize=address); the
# sanitizer builds keep the warning but not as an error.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
  target_compile_options(rsu_warnings INTERFACE -Wno-error=maybe-uninitialized)
endif()
