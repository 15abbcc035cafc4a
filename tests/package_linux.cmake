# SPDX-License-Identifier: BSD-3-Clause
# The Linux release archive (included from tests/packaging.cmake): cpack's
# .tar.gz holds the installed tree, and the consumer in tests/consumer builds
# against it unpacked, through its CMake package and through pkg-config.
add_test(NAME package.linux.tarball
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/check_package.sh ${PROJECT_BINARY_DIR}
            ${CMAKE_CURRENT_BINARY_DIR}/package-linux ${PROJECT_VERSION} ${CMAKE_INSTALL_LIBDIR}
            ${CMAKE_C_COMPILER} ${CMAKE_CXX_COMPILER})
set_tests_properties(package.linux.tarball PROPERTIES LABELS "install;package"
    ENVIRONMENT "CMAKE=${CMAKE_COMMAND};CPACK=${CMAKE_CPACK_COMMAND};EMULATOR=${emulator}")
