# SPDX-License-Identifier: BSD-3-Clause
# Run by CPack once it has made the archives (CPACK_POST_BUILD_SCRIPTS):
# each ZIP is rewritten without the time of its build or the builder's user
# (cmake/reproducible_zip.py), so that two builds of one source give the
# same archive. CPACK_TRISOLVE_PYTHON is the Python 3 found when the build
# was configured.
foreach(archive IN LISTS CPACK_PACKAGE_FILES)
    if(NOT archive MATCHES "\\.zip$")
        continue()
    endif()
    if(NOT CPACK_TRISOLVE_PYTHON)
        message(WARNING "No python3 found: ${archive} records when it was made")
        continue()
    endif()
    execute_process(
        COMMAND ${CPACK_TRISOLVE_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/reproducible_zip.py ${archive}
        COMMAND_ERROR_IS_FATAL ANY)
endforeach()
