# SPDX-License-Identifier: BSD-3-Clause
cmake_minimum_required(VERSION 3.25)
# Runs the benchmark's smoke mode under qemu-x86_64 as an older CPU, and
# checks that it, and the library's own check, took the level that CPU
# calls for.
#   cmake -DQEMU=... -DCPU=Nehalem|Haswell -DLEVEL=<expected level>
#         -DLIBRARY_ISA=<trisolve's TRISOLVE_ISA> -DBENCH=... -DOUT=<dir>
#         -P run_emulated.cmake
# Prints "SKIPPED: ..." (the test's skip expression) when it cannot run.

if(NOT QEMU)
    message("SKIPPED: qemu-x86_64 not found (Debian package qemu-user); "
            "the smoke run as ${CPU} did not run")
    return()
endif()
# The library is the one part the benchmark does not choose at run time.
set(too_wide_Nehalem native x86-64-v3 x86-64-v4)
set(too_wide_Haswell native x86-64-v4)
if(LIBRARY_ISA IN_LIST too_wide_${CPU})
    message("SKIPPED: trisolve is built with TRISOLVE_ISA=${LIBRARY_ISA}, which a ${CPU} "
            "may not run; configure with a TRISOLVE_ISA it has to run the smoke run as ${CPU}")
    return()
endif()

file(MAKE_DIRECTORY "${OUT}")
execute_process(COMMAND "${QEMU}" -cpu ${CPU} "${BENCH}" --mode=smoke "--out=${OUT}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
# qemu names every host feature its CPU model lists but it cannot emulate.
string(REGEX REPLACE "[^\n]*TCG doesn't support requested feature[^\n]*\n" "" err "${err}")
message("${out}${err}")
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the smoke run under qemu-x86_64 -cpu ${CPU} failed: ${rc}")
endif()
if(NOT out MATCHES "\ncode level: ${LEVEL} ")
    message(FATAL_ERROR "under qemu-x86_64 -cpu ${CPU} the benchmark did not take level ${LEVEL}")
endif()
# The library's own check, which its levels forced and its entry points follow.
if(NOT out MATCHES "\nlibrary's check: this CPU runs up to ${LEVEL};")
    message(FATAL_ERROR "under qemu-x86_64 -cpu ${CPU} the library's check did not say ${LEVEL}")
endif()
