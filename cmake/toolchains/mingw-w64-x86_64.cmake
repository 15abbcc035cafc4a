# SPDX-License-Identifier: BSD-3-Clause
# Cross-compiling for 64-bit x86 Windows with mingw-w64 (Debian:
# g++-mingw-w64-x86-64-posix). The posix thread flavour is named in full:
# with both flavours installed the plain name is the win32 one, with which
# GoogleTest does not build.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TRISOLVE_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TRISOLVE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TRISOLVE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TRISOLVE_MINGW_TRIPLET}-windres)

# Libraries and headers from the mingw-w64 sysroot only; programs from the
# build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${TRISOLVE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs carry their C and C++ runtimes, so they run on any Windows (and
# under Wine) without the compiler's DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
