# SPDX-License-Identifier: BSD-3-Clause
# trisolve.dll as it is shipped (included once the target exists). Sets
# TRISOLVE_DLL_DEBUG_FILE, TRISOLVE_MSVC_IMPORT_LIBRARY and TRISOLVE_DEF_FILE
# for the install rules of cmake/TrisolvePackage.cmake.
#
# - a VS_VERSION_INFO resource with the version of include/trisolve.h,
#   compiled by the toolchain's resource compiler (windres);
# - debug information built in, then moved to trisolve.dll.debug beside the
#   DLL, which keeps only a .gnu_debuglink to it (where gdb and other DWARF
#   readers find it). The COFF symbol table stays: the suite's checks read
#   the kernels' addresses from it.
#   The folders are mapped out of the debug information (the sources appear
#   as trisolve/src/..., the build folder as .), so the debug file, and with
#   it the CRC its link records, is the same wherever the source and the
#   build are; objcopy writes no time stamp. Two builds of one source, in
#   any folders, give the same DLL;
# - trisolve.lib, an import library in the format MSVC's link.exe reads, made
#   from cmake/trisolve.def by llvm-dlltool (Debian: llvm). libtrisolve.dll.a
#   remains mingw-w64's own import library.

include_guard(GLOBAL)

get_target_property(trisolve_type trisolve TYPE)
if(NOT trisolve_type STREQUAL "SHARED_LIBRARY")
    return()
endif()

enable_language(RC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/trisolve.rc.in ${PROJECT_BINARY_DIR}/trisolve.rc @ONLY)
target_sources(trisolve PRIVATE ${PROJECT_BINARY_DIR}/trisolve.rc)

if(NOT TRISOLVE_SANITIZE)
    # The DLL's own sources and each level's object library linked into it.
    get_target_property(level_objects trisolve TRISOLVE_LEVEL_OBJECTS)
    if(NOT level_objects)
        set(level_objects)
    endif()
    foreach(target trisolve ${level_objects})
        target_compile_options(${target} PRIVATE
            "$<$<COMPILE_LANGUAGE:C,CXX>:-g;-gno-record-gcc-switches>"
            "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=trisolve>"
            "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=.>")
    endforeach()
    # objcopy stamps the PE header with the current time unless told the
    # time is SOURCE_DATE_EPOCH; 0 is what the linker writes (no time stamp).
    set(objcopy ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_OBJCOPY})
    add_custom_command(TARGET trisolve POST_BUILD
        COMMAND ${objcopy} --only-keep-debug $<TARGET_FILE_NAME:trisolve>
                $<TARGET_FILE_NAME:trisolve>.debug
        COMMAND ${objcopy} --strip-debug --add-gnu-debuglink=$<TARGET_FILE_NAME:trisolve>.debug
                $<TARGET_FILE_NAME:trisolve>
        WORKING_DIRECTORY $<TARGET_FILE_DIR:trisolve>
        COMMENT "Moving trisolve.dll's debug information to trisolve.dll.debug"
        VERBATIM)
    set(TRISOLVE_DLL_DEBUG_FILE $<TARGET_FILE:trisolve>.debug)
endif()

find_program(TRISOLVE_DLLTOOL NAMES llvm-dlltool llvm-dlltool-16 llvm-dlltool-15 llvm-dlltool-14)
if(TRISOLVE_DLLTOOL)
    set(TRISOLVE_DEF_FILE ${CMAKE_CURRENT_LIST_DIR}/trisolve.def)
    set(TRISOLVE_MSVC_IMPORT_LIBRARY ${PROJECT_BINARY_DIR}/trisolve.lib)
    add_custom_command(OUTPUT ${TRISOLVE_MSVC_IMPORT_LIBRARY}
        COMMAND ${TRISOLVE_DLLTOOL} -m i386:x86-64 -d ${TRISOLVE_DEF_FILE} -l ${TRISOLVE_MSVC_IMPORT_LIBRARY}
        DEPENDS ${TRISOLVE_DEF_FILE}
        COMMENT "Making the MSVC import library trisolve.lib"
        VERBATIM)
    add_custom_target(trisolve_msvc_import_library ALL DEPENDS ${TRISOLVE_MSVC_IMPORT_LIBRARY})
else()
    message(WARNING "llvm-dlltool not found (Debian: apt-get install llvm): no trisolve.lib for MSVC users")
endif()
