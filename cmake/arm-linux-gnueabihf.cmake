# Cross build for 32-bit Arm Linux with glibc's hard-float ABI (Debian's armhf: ARMv7-A, Thumb-2,
# VFPv3-D16) against Debian's armhf multiarch packages (the Android platform libraries and
# GoogleTest), with the tests run under qemu user emulation:
#   cmake -S . -B build/armhf -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
# scripts/install-deps.sh --cross installs the compiler, qemu and the armhf packages.
# It checks the library and the tools with 32-bit pointers, size_t and long; glibc's armhf keeps a
# 32-bit time_t and off_t too (Debian 12 builds without _TIME_BITS=64), as bionic's 32-bit ABI has.
# Android's own 32-bit ABI (bionic, armeabi-v7a, soft-float calls) is the NDK build's, not this one.
set(RSU_CROSS_TRIPLE arm-linux-gnueabihf)
set(RSU_CROSS_PROCESSOR arm)
set(CMAKE_C_COMPILER ${RSU_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${RSU_CROSS_TRIPLE}-g++)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross-common.cmake)
# GCC notes each std::vector iterator passed by value, which GCC 7.1 began to pass differently on
# 32-bit Arm: a concern only beside objects built by GCC 6 or older, which this build never links.
add_compile_options(-Wno-psabi)
