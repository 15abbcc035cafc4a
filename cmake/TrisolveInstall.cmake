# SPDX-License-Identifier: BSD-3-Clause
# What `cmake --install` puts into the prefix:
#   include/trisolve.h and trisolve.hpp (C++20 overloads on std::span)
#   lib/libtrisolve.so.<version>, its SONAME link libtrisolve.so.<major> and
#     the development link libtrisolve.so (or the static archive)
#   lib/cmake/trisolve/    package config, version file and exported targets:
#                          find_package(trisolve CONFIG) gives trisolve::trisolve
#                          (on Windows with the import library of the
#                          consumer's toolchain: trisolve.lib for MSVC's ABI,
#                          libtrisolve.dll.a for mingw-w64)
#   lib/pkgconfig/trisolve.pc
# Both package files locate the prefix from where they were installed, so an
# installed tree works wherever it is put (cmake --install --prefix <any>).
#
# Install components (cmake --install --component <name>):
#   runtime      the shared library (the DLL on Windows)
#   development  trisolve.h and the link-time library (libtrisolve.so link,
#                static archive or import libraries)
#   cxx          trisolve.hpp
#   package      the CMake package and the pkg-config file
# cmake/TrisolvePackage.cmake adds the licence and documents (docs).

include_guard(GLOBAL)
include(CMakePackageConfigHelpers)

set(TRISOLVE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/trisolve)

install(TARGETS trisolve EXPORT trisolveTargets
    RUNTIME COMPONENT runtime
    LIBRARY COMPONENT runtime NAMELINK_COMPONENT development
    ARCHIVE COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/include/trisolve.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/include/trisolve.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT cxx)

install(EXPORT trisolveTargets NAMESPACE trisolve:: DESTINATION ${TRISOLVE_CMAKE_DIR}
        COMPONENT package)
# The MSVC import library of the Windows DLL, relative to the prefix, for
# the package config to give consumers that link the MSVC way.
set(TRISOLVE_PACKAGE_MSVC_IMPORT_LIBRARY "")
if(TRISOLVE_MSVC_IMPORT_LIBRARY)
    cmake_path(GET TRISOLVE_MSVC_IMPORT_LIBRARY FILENAME trisolve_msvc_name)
    set(TRISOLVE_PACKAGE_MSVC_IMPORT_LIBRARY ${CMAKE_INSTALL_LIBDIR}/${trisolve_msvc_name})
endif()
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/trisolveConfig.cmake.in
    ${PROJECT_BINARY_DIR}/trisolveConfig.cmake
    INSTALL_DESTINATION ${TRISOLVE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/trisolveConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/trisolveConfig.cmake
    ${PROJECT_BINARY_DIR}/trisolveConfigVersion.cmake
    DESTINATION ${TRISOLVE_CMAKE_DIR} COMPONENT package)
# A DLL cross-built with mingw-w64 carries the toolchain file it was built
# with, for consumers that cross-compile against the unpacked package on
# Linux: --toolchain <package>/lib/cmake/trisolve/mingw-w64-x86_64.cmake.
if(CMAKE_CROSSCOMPILING AND MINGW)
    install(FILES ${PROJECT_SOURCE_DIR}/cmake/toolchains/mingw-w64-x86_64.cmake
            DESTINATION ${TRISOLVE_CMAKE_DIR} COMPONENT package)
endif()

# pkg-config: the prefix is found from the .pc file's own folder (pcfiledir),
# unless the install folders were given as absolute paths.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(pc_prefix "${CMAKE_INSTALL_PREFIX}")
    set(pc_libdir "${CMAKE_INSTALL_LIBDIR}")
else()
    file(RELATIVE_PATH pc_up "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
    string(REGEX REPLACE "/$" "" pc_up "${pc_up}")
    set(pc_prefix "\${pcfiledir}/${pc_up}")
    set(pc_libdir "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(pc_includedir "${CMAKE_INSTALL_INCLUDEDIR}")
else()
    set(pc_includedir "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
get_target_property(type trisolve TYPE)
if(type STREQUAL "STATIC_LIBRARY")
    set(pc_cflags " -DTRISOLVE_STATIC")
else()
    set(pc_cflags "")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/trisolve.pc.in ${PROJECT_BINARY_DIR}/trisolve.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/trisolve.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT package)
