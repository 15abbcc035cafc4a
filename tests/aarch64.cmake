# SPDX-License-Identifier: BSD-3-Clause
# The AArch64 library against the x86-64 library of the same source, on
# this machine (included from tests/CMakeLists.txt for an AArch64 build):
# the fixed corpus answered under the emulator and natively, compared by a
# hash of every status and every bit of the answers (tests/corpus_across.sh).
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    message(STATUS "Cross-processor corpus test skipped: no emulator for the target")
    return()
endif()
string(JOIN " " emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
add_test(NAME aarch64.corpus_equals_x86_64
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/corpus_across.sh "${emulator}"
            $<TARGET_FILE:corpus_compare> $<TARGET_FILE:trisolve> ${PROJECT_SOURCE_DIR}
            ${CMAKE_CURRENT_BINARY_DIR}/corpus-across)
set_tests_properties(aarch64.corpus_equals_x86_64 PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900)
trisolve_building_test(aarch64.corpus_equals_x86_64)

# The Windows ARM64 DLL made beside this build, checked statically.
if(TARGET trisolve_windows_arm64)
    find_program(TRISOLVE_LLVM_OBJDUMP NAMES llvm-objdump llvm-objdump-16 llvm-objdump-15 llvm-objdump-14)
    find_program(TRISOLVE_LLVM_NM NAMES llvm-nm llvm-nm-16 llvm-nm-15 llvm-nm-14)
    if(TRISOLVE_LLVM_OBJDUMP AND TRISOLVE_LLVM_NM)
        add_test(NAME windows_arm64.dll
            COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/check_dll_arm64.sh ${TRISOLVE_LLVM_OBJDUMP}
                    ${TRISOLVE_LLVM_NM} ${TRISOLVE_ARM64_DLL} ${TRISOLVE_ARM64_ZIP} ${TRISOLVE_ARM64_OBJECTS})
        set_tests_properties(windows_arm64.dll PROPERTIES LABELS package)
    else()
        message(STATUS "Windows ARM64 DLL checks skipped: no llvm-objdump or llvm-nm (Debian: llvm)")
    endif()
endif()
