# What the cross builds for Arm Linux with glibc share (GCC and clang for 64-bit Arm, GCC for 32-bit
# hard-float Arm): the target, Debian's multiarch packages of that architecture as the place to find
# libraries, and qemu to run the tests. The including toolchain file sets RSU_CROSS_TRIPLE (the GNU
# triple), RSU_CROSS_PROCESSOR (CMake's name of the processor and qemu's: aarch64 or arm) and the
# compilers first.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${RSU_CROSS_PROCESSOR})
set(CMAKE_LIBRARY_ARCHITECTURE ${RSU_CROSS_TRIPLE})

# CMake derives binutils from the compiler's name; say so for the tools the project calls itself
# (the exported-symbol check runs nm), so the host's nm never reads an Arm library.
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
# The host's own libraries must not satisfy a search for an Arm one.
list(APPEND CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)

# CTest, gtest_discover_tests and custom commands run the target's binaries through qemu. The
# target's loader and C library are Debian's multiarch ones (libc6:arm64 or libc6:armhf, which the
# Android packages of that architecture pull in), the same that the Android libraries were built
# against. -L / pins that: a prefix of /usr/${RSU_CROSS_TRIPLE} (or a configured /etc/qemu-binfmt)
# would pair the cross loader with the multiarch libc.so.6, and such a mixed pair hangs the first
# pthread_create.
find_program(RSU_QEMU_${RSU_CROSS_PROCESSOR} NAMES qemu-${RSU_CROSS_PROCESSOR}-static
                                                   qemu-${RSU_CROSS_PROCESSOR})
if(RSU_QEMU_${RSU_CROSS_PROCESSOR})
  set(CMAKE_CROSSCOMPILING_EMULATOR "${RSU_QEMU_${RSU_CROSS_PROCESSOR}};-L;/")
else()
  message(WARNING "qemu-${RSU_CROSS_PROCESSOR}-static not found: the build works, the tests "
                  "cannot run (install qemu-user-static)")
endif()
