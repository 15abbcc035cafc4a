# Tests of trisolve as a user receives it: installed into a prefix and used
# from another project (CMake package, pkg-config), and called from Python.

if(NOT WIN32)
    # install.install fills a scratch prefix under the build folder; the
    # consumer builds use it.
    foreach(mode install cmake pkg-config)
        add_test(NAME install.${mode}
            COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/check_install.sh ${mode}
                ${PROJECT_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR}/installed/prefix
                ${PROJECT_VERSION} ${CMAKE_INSTALL_LIBDIR} ${CMAKE_C_COMPILER} ${CMAKE_CXX_COMPILER})
        set_tests_properties(install.${mode} PROPERTIES SKIP_RETURN_CODE 77 LABELS install)
    endforeach()
    set_tests_properties(install.install PROPERTIES FIXTURES_SETUP installed)
    set_tests_properties(install.cmake install.pkg-config PROPERTIES FIXTURES_REQUIRED installed)
endif()
