# SPDX-License-Identifier: BSD-3-Clause
# The Windows build: the DLL beside the programs that load it and, when
# cross-compiling, every test program run under Wine.
#
# Sets TRISOLVE_WINE_FIXTURE to the name of the CTest fixture that creates
# and removes the Wine prefix; tests that run a Windows program require it.

include_guard(GLOBAL)

# Windows looks for a DLL first beside the program that loads it, so the DLL
# and every program go to one folder.
if(NOT CMAKE_RUNTIME_OUTPUT_DIRECTORY)
    set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
endif()

set(TRISOLVE_WINE_FIXTURE "")
if(NOT CMAKE_CROSSCOMPILING OR CMAKE_CROSSCOMPILING_EMULATOR
   OR NOT (TRISOLVE_BUILD_TESTS OR TRISOLVE_BUILD_EXAMPLES))
    return()
endif()

# Debian's wine64 package keeps its programs in /usr/lib/wine, off PATH.
find_program(TRISOLVE_WINE64 wine64 PATHS /usr/lib/wine)
find_program(TRISOLVE_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine)
if(NOT TRISOLVE_WINE64 OR NOT TRISOLVE_WINESERVER)
    message(FATAL_ERROR
        "The Windows programs' tests run under Wine: install Debian's wine64 "
        "(apt-get install --no-install-recommends wine64), or configure with "
        "-DTRISOLVE_BUILD_TESTS=OFF -DTRISOLVE_BUILD_EXAMPLES=OFF.")
endif()

set(TRISOLVE_WINE_STATE ${PROJECT_BINARY_DIR}/wine)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${PROJECT_BINARY_DIR}/wine-run @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                     WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/wine-run)

enable_testing()
set(TRISOLVE_WINE_FIXTURE wine)
add_test(NAME wine.create_prefix COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --create)
add_test(NAME wine.remove_prefix COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --remove)
set_tests_properties(wine.create_prefix PROPERTIES FIXTURES_SETUP ${TRISOLVE_WINE_FIXTURE})
set_tests_properties(wine.remove_prefix PROPERTIES FIXTURES_CLEANUP ${TRISOLVE_WINE_FIXTURE})
# A slot of the machine's cores each, as every test takes (tests/CMakeLists.txt).
set_tests_properties(wine.create_prefix wine.remove_prefix PROPERTIES RESOURCE_GROUPS cores:1)
