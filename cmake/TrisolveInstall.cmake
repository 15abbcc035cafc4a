# What `cmake --install` puts into the prefix:
#   include/trisolve.h
#   lib/libtrisolve.so.<version>, its SONAME link libtrisolve.so.<major> and
#     the development link libtrisolve.so (or the static archive)
#   lib/cmake/trisolve/    package config, version file and exported targets:
#                          find_package(trisolve CONFIG) gives trisolve::trisolve
#   lib/pkgconfig/trisolve.pc
# Both package files locate the prefix from where they were installed, so an
# installed tree works wherever it is put (cmake --install --prefix <any>).

include_guard(GLOBAL)
include(CMakePackageConfigHelpers)

set(TRISOLVE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/trisolve)


install(TARGETS trisolve EXPORT trisolveTargets)
install(FILES ${PROJECT_SOURCE_DIR}/include/trisolve.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT trisolveTargets NAMESPACE trisolve:: DESTINATION ${TRISOLVE_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/trisolveConfig.cmake.in
    ${PROJECT_BINARY_DIR}/trisolveConfig.cmake
    INSTALL_DESTINATION ${TRISOLVE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/trisolveConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/trisolveConfig.cmake
    ${PROJECT_BINARY_DIR}/trisolveConfigVersion.cmake
    DESTINATION ${TRISOLVE_CMAKE_DIR})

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
install(FILES ${PROJECT_BINARY_DIR}/trisolve.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
