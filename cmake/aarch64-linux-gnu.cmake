# Cross build for 64-bit Arm Linux against Debian's arm64 multiarch packages (the Android platform
# libraries and GoogleTest), with the tests run under qemu user emulation:
#   cmake -S . -B build/aarch64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
# scripts/install-deps.sh --cross installs the compilers, qemu and the arm64 packages.
# aarch64-linux-gnu-clang.cmake is the same build with clang; both share linux-gnu-cross-common.cmake.
set(RSU_CROSS_TRIPLE aarch64-linux-gnu)
set(RSU_CROSS_PROCESSOR aarch64)
set(CMAKE_C_COMPILER ${RSU_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${RSU_CROSS_TRIPLE}-g++)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross-common.cmake)
