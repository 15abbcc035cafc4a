# SPDX-License-Identifier: BSD-3-Clause
# Cross-compiling for 64-bit ARM Linux with Debian's cross toolchain
# (g++-aarch64-linux-gnu, libc6-dev-arm64-cross). Programs built here run
# on this machine under qemu-user's qemu-aarch64, which finds the target's
# dynamic loader and C library in the sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(TRISOLVE_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${TRISOLVE_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TRISOLVE_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${TRISOLVE_CROSS_TRIPLET})

set(TRISOLVE_CROSS_SYSROOT /usr/${TRISOLVE_CROSS_TRIPLET})
find_program(TRISOLVE_QEMU_AARCH64 qemu-aarch64)
if(TRISOLVE_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TRISOLVE_QEMU_AARCH64} -L ${TRISOLVE_CROSS_SYSROOT})
endif()

# Libraries and headers from the target's sysroot only; programs from the
# build machine.
set(CMAKE_FIND_ROOT_PATH ${TRISOLVE_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
