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
