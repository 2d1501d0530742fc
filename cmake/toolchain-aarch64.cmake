# SPDX-License-Identifier: Apache-2.0
# Cross build for 64-bit ARM with Debian's cross compiler and the arm64
# libraries installed through multiarch; tests run under qemu user-mode
# emulation. Use: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Multiarch puts the arm64 libraries and their headers under /usr, not under
# the cross compiler's own sysroot, so both roots are searched. Host programs
# (jbgtopbm, nm) still come from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Without this pkg-config answers with the build machine's libxml2.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# No binfmt_misc here: every arm64 program, test or tool, starts through the
# emulator, with the arm64 loader and libc found under / by multiarch.
find_program(PH_QEMU_AARCH64 qemu-aarch64)
if(PH_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${PH_QEMU_AARCH64};-L;/")
endif()
