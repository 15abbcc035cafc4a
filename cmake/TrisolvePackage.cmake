# SPDX-License-Identifier: BSD-3-Clause
# What a user downloads: the licence and documents beside the installed
# files, the Windows DLL as MSVC users take it, and the release archives.
#
#   Linux    cpack --config <build>/CPackConfig.cmake
#              trisolve-<version>-linux-<processor>.tar.gz: the installed tree
#              (all components but debug), documents in share/doc/trisolve/
#   Windows  the same from the windows preset's build folder:
#              trisolve-<version>-win64.zip holding exactly
#                bin/trisolve.dll  lib/trisolve.lib  lib/libtrisolve.dll.a
#                lib/trisolve.def  include/trisolve.h
#                LICENSE  README.md  CHANGELOG.md
#              (components runtime, development and docs)
# Each archive has one top folder, named like the archive.
#
# The Windows DLL, in addition (built by cmake/TrisolveWindowsDll.cmake): the
# MSVC import library trisolve.lib with the cmake/trisolve.def it is made
# from (component development), and trisolve.dll.debug, the DLL's debug
# information (component debug, installed only on request:
# cmake --install <build> --component debug).

include_guard(GLOBAL)

if(WIN32)
    set(TRISOLVE_DOC_DIR .)
else()
    set(TRISOLVE_DOC_DIR ${CMAKE_INSTALL_DOCDIR})
endif()
install(FILES
    ${PROJECT_SOURCE_DIR}/LICENSE
    ${PROJECT_SOURCE_DIR}/README.md
    ${PROJECT_SOURCE_DIR}/CHANGELOG.md
    DESTINATION ${TRISOLVE_DOC_DIR} COMPONENT docs)

if(TRISOLVE_DLL_DEBUG_FILE)
    install(FILES ${TRISOLVE_DLL_DEBUG_FILE} DESTINATION ${CMAKE_INSTALL_BINDIR}
            COMPONENT debug EXCLUDE_FROM_ALL)
endif()
if(TRISOLVE_MSVC_IMPORT_LIBRARY)
    install(FILES ${TRISOLVE_MSVC_IMPORT_LIBRARY} ${TRISOLVE_DEF_FILE}
            DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
endif()

set(CPACK_PACKAGE_NAME trisolve)
set(CPACK_PACKAGE_VENDOR "the trisolve authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_SOURCE_GENERATOR "")
if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME trisolve-${PROJECT_VERSION}-win64)
    set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
    set(CPACK_COMPONENTS_ALL runtime development cxx package docs)
    set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
    set(CPACK_GENERATOR TGZ)
    string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" platform)
    set(CPACK_PACKAGE_FILE_NAME trisolve-${PROJECT_VERSION}-${platform})
endif()
# No time of the build in the ZIP (cmake/TrisolveReproducibleZip.cmake).
if(WIN32)
    find_program(TRISOLVE_ZIP_PYTHON NAMES python3 python PATHS /usr/bin NO_CMAKE_FIND_ROOT_PATH)
    set(CPACK_TRISOLVE_PYTHON ${TRISOLVE_ZIP_PYTHON})
    set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/TrisolveReproducibleZip.cmake)
endif()
include(CPack)
