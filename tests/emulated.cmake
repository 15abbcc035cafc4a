# SPDX-License-Identifier: BSD-3-Clause
# The suite as other processors run it, on this one: Debian's qemu-user
# emulates x86-64 processor models, so a machine with AVX-512 also proves
# the paths of machines without it (included from tests/CMakeLists.txt).
#
#   Nehalem  SSE4.2, no AVX: the entry points must take the baseline
#            kernels, and no instruction past SSE2-era x86-64 may run
#   Haswell  AVX2, no AVX-512 (which qemu cannot emulate): they must take
#            the x86-64-v3 kernels
#
# The kernel tables are the long part of the suite, and the level tests run
# them on the very objects the library links, one level at a time. Under
# each model they run once, for the level that model adds: Nehalem the
# baseline kernels (no wider instruction may run in them), Haswell the
# x86-64-v3 kernels, with the dispatch test told which level the model must
# give. The suite against the default library runs whole but for its own
# copy of those tables: its contract, corpus, environment and memory tests
# go through the entry points and their choice on that model. A native run
# of the same binaries, every table at every level this processor has, is
# part of the suite already.

if(CMAKE_CROSSCOMPILING OR TRISOLVE_SANITIZE OR NOT TRISOLVE_ISA STREQUAL "baseline")
    return()
endif()
find_program(TRISOLVE_QEMU qemu-x86_64)
if(NOT TRISOLVE_QEMU)
    message(STATUS "Emulated-processor tests skipped: no qemu-x86_64 (Debian: qemu-user)")
    return()
endif()

# The test that needs 17 GB of address space is a binary of its own and is
# not run here; under emulation a test takes many times its native time.
# So each run is split into shards that run side by side (GoogleTest's
# own sharding: every case the filter selects runs in exactly one shard),
# the kernel tables into more.
set(trisolve_tests_shards 2)
set(trisolve_level_tests_shards 6)
foreach(model_level Nehalem:baseline:baseline Haswell:x86-64-v3:x86_64_v3)
    string(REPLACE ":" ";" model_level ${model_level})
    list(GET model_level 0 model)
    list(GET model_level 1 level)
    list(GET model_level 2 namespace)
    set(trisolve_tests_filter "-*Kernels.*")
    set(trisolve_level_tests_filter "*/${namespace}_*:Dispatch.*:BackKernelsUntouched.*")
    if(TARGET level_taken)
        add_test(NAME emulated.${model}.level_taken
            COMMAND ${level_taken_command} ${TRISOLVE_QEMU} -cpu ${model})
        set_tests_properties(emulated.${model}.level_taken PROPERTIES LABELS emulated)
    endif()
    foreach(binary trisolve_tests trisolve_level_tests)
        set(shards ${${binary}_shards})
        foreach(shard RANGE 1 ${shards})
            set(name emulated.${model}.${binary}.${shard}of${shards})
            math(EXPR index "${shard} - 1")
            add_test(NAME ${name}
                COMMAND ${TRISOLVE_QEMU} -cpu ${model} $<TARGET_FILE:${binary}> --gtest_brief=1
                        --gtest_filter=${${binary}_filter})
            set_tests_properties(${name} PROPERTIES
                LABELS emulated TIMEOUT 1800
                ENVIRONMENT "TRISOLVE_EXPECT_LEVEL=${level};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}")
        endforeach()
    endforeach()
endforeach()
