# Warnings as errors for the project's own code (platform headers come in as system headers).
add_library(rsu_warnings INTERFACE)
target_compile_options(rsu_warnings INTERFACE -Wall -Wextra -Werror)
