# What the GCC and the clang cross builds for 64-bit Arm share: the target, Debian's arm64 multiarch
# packages as the place to find libraries, and qemu to run the tests. The including toolchain file
# sets RSU_CROSS_TRIPLE and the compilers first.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE ${RSU_CROSS_TRIPLE})

# CMake derives binutils from the compiler's name; say so for the tools the project calls itself
# (the exported-symbol check runs nm), so the host's nm never reads an arm64 library.
find_program(CMAKE_NM NAMES ${RSU_CROSS_TRIPLE}-nm)
find_program(CMAKE_OBJDUMP NAMES ${RSU_CROSS_TRIPLE}-objdump)
find_program(CMAKE_READELF NAMES ${RSU_CROSS_TRIPLE}-readelf)

# Debian's cross compiler has its own C library in /usr/${RSU_CROSS_TRIPLE}; everything else comes
# from multiarch packages in /usr/lib/${RSU_CROSS_TRIPLE} and /usr/include, which the compiler
# searches too. Both roots are searched for libraries, headers and CMake packages: with
# CMAKE_LIBRARY_ARCHITECTURE set, the host prefix /usr yields only the arm64 package folders
# (e.g. /usr/lib/aarch64-linux-gnu/cmake/GTest), never the x86-64 ones. Programs are the build
# machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${RSU_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# The host's own libraries must not satisfy a search for an arm64 one.
list(APPEND CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)

# CTest, gtest_discover_tests and custom commands run arm64 binaries through qemu. The arm64
# loader and C library are Debian's multiarch ones (libc6:arm64, which the Android arm64 packages
# pull in), the same that the Android libraries were built against. -L / pins that: a prefix of
# /usr/aarch64-linux-gnu (or a configured /etc/qemu-binfmt) would pair the cross loader with the
# multiarch libc.so.6, and such a mixed pair hangs the first pthread_create.
find_program(RSU_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(RSU_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${RSU_QEMU_AARCH64};-L;/")
else()
  message(WARNING "qemu-aarch64-static not found: the build works, the tests cannot run "
                  "(install qemu-user-static)")
endif()
