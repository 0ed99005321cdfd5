# Cross build for 64-bit Arm Linux with clang, otherwise as aarch64-linux-gnu.cmake: Debian's arm64
# multiarch packages, the C library and C++ runtime of Debian's GCC cross toolchain (which clang
# finds by the target's name), tests under qemu user emulation.
#   cmake -S . -B build/clang-aarch64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu-clang.cmake
# scripts/install-deps.sh --cross --clang installs what it needs.
set(RSU_CROSS_TRIPLE aarch64-linux-gnu)
set(RSU_CROSS_PROCESSOR aarch64)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${RSU_CROSS_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${RSU_CROSS_TRIPLE})
# Linked with lld, as Android links: GNU ld cannot take HWASan's tagged globals (it resolves their
# R_AARCH64_MOVW_PREL_G3 relocations into instructions that do not decode, and the program stops
# on SIGILL at the first use of a global). A link option rather than a linker-flags variable, so
# that a configure that sets CMAKE_*_LINKER_FLAGS (a sanitizer's) keeps it.
add_link_options(-fuse-ld=lld)
# Only the libraries a binary uses become its dependencies, as Debian's GCC links by default
# (clang does not). Without it every test names libutils.so, which it does not use, and so loads
# libbacktrace.so:arm64, whose 7z.so comes from the build machine's own p7zip (an x86-64 package
# that satisfies the arm64 dependency): under qemu that binary cannot start.
add_link_options(-Wl,--as-needed)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross-common.cmake)
