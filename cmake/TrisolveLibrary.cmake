# How trisolve is compiled: the one place that holds its flags.
#
# trisolve_arithmetic_flags(<target>)
#   The arithmetic every target that computes results must share, the tests'
#   reference loops included: no contraction into fused multiply-add (GCC
#   contracts even separate intrinsics when it is on, and it is on by
#   default outside ISO mode), no fast math, and no optimisation that
#   assumes the default rounding mode (the caller's mode is the one used).
#
# trisolve_add_library(<name> <isa> [STATIC|SHARED])
#   The library built for one instruction set from the one set of sources.
#   <isa> is baseline (x86-64, SSE2), x86-64-v3 (AVX2), x86-64-v4 (AVX-512)
#   or native (the build machine's best). FMA is switched off explicitly as
#   well, so no instruction set setting can bring it in.
#
#   Hardened as an ELF object (checked by tests/check_hardening.sh):
#   position-independent code with no text relocations, control-flow
#   protection (IBT and shadow-stack markers, -fcf-protection), full RELRO
#   with immediate binding, and a non-executable stack. The stack protector
#   is switched off on purpose: it would make the library call
#   __stack_chk_fail, and the library calls nothing; it keeps no arrays on
#   the stack for a canary to guard.
#
# TRISOLVE_SANITIZE
#   Empty, or a -fsanitize= list (address,undefined or thread) that every
#   target of the build is compiled and linked with. Sanitizer builds call
#   into the sanitizer runtime, so the binary checks do not apply to them.

include_guard(GLOBAL)
include(CheckCXXCompilerFlag)

set(TRISOLVE_ISA_CHOICES baseline x86-64-v3 x86-64-v4 native)

set(TRISOLVE_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/../src/solve.cpp)

set(TRISOLVE_SANITIZE "" CACHE STRING
    "Sanitizers for every target: empty, address,undefined or thread")
if(TRISOLVE_SANITIZE)
    add_compile_options(-fsanitize=${TRISOLVE_SANITIZE} -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${TRISOLVE_SANITIZE})
endif()

function(trisolve_arithmetic_flags target)
    target_compile_options(${target} PRIVATE -ffp-contract=off -fno-fast-math -frounding-math)
endfunction()

function(trisolve_isa_flags isa out)
    if(isa STREQUAL "baseline")
        set(flags -march=x86-64)
    elseif(isa STREQUAL "x86-64-v3" OR isa STREQUAL "x86-64-v4")
        set(flags -march=${isa})
    elseif(isa STREQUAL "native")
        set(flags -march=native)
    else()
        message(FATAL_ERROR "TRISOLVE_ISA='${isa}': choose one of ${TRISOLVE_ISA_CHOICES}")
    endif()
    set(${out} ${flags} -mno-fma PARENT_SCOPE)
endfunction()

# Loops that copy or fill must not turn into calls to memcpy or memset.
check_cxx_compiler_flag(-fno-tree-loop-distribute-patterns TRISOLVE_HAVE_NO_LOOP_PATTERNS)

function(trisolve_add_library name isa)
    add_library(${name} ${ARGN} ${TRISOLVE_SOURCES})
    trisolve_isa_flags(${isa} isa_flags)
    trisolve_arithmetic_flags(${name})
    target_compile_features(${name} PUBLIC c_std_99)
    target_compile_features(${name} PRIVATE cxx_std_20)
    target_compile_options(${name} PRIVATE
        ${isa_flags}
        -fvisibility=hidden -fvisibility-inlines-hidden
        -fno-exceptions -fno-rtti
        -frecord-gcc-switches
        -fcf-protection=full -fno-stack-protector
        -Wall -Wextra)
    if(TRISOLVE_HAVE_NO_LOOP_PATTERNS)
        target_compile_options(${name} PRIVATE -fno-tree-loop-distribute-patterns)
    endif()
    set_target_properties(${name} PROPERTIES
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON
        POSITION_INDEPENDENT_CODE ON
        TRISOLVE_ISA ${isa})
    target_include_directories(${name} PUBLIC
        $<BUILD_INTERFACE:${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../include>
        $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
    get_target_property(type ${name} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
        target_compile_definitions(${name} PUBLIC TRISOLVE_STATIC)
    elseif(NOT WIN32)
        # The C++ driver links libstdc++, libm and libgcc_s by default; the
        # library uses none of them, and --as-needed leaves them out.
        target_link_options(${name} PRIVATE -Wl,--as-needed -Wl,--no-undefined)
    else()
        # trisolve.dll, as Windows hosts name it, importing only what the
        # runtime's default DLL entry needs: the compiler's runtime libraries
        # are linked in. The four dllexport-marked entry points are the only
        # exports (nothing is exported automatically). The image may be
        # placed at any 64-bit address, its data is not executable, and it
        # carries no time stamp, so the same source gives the same bytes.
        set_target_properties(${name} PROPERTIES PREFIX "")
        target_compile_options(${name} PRIVATE -fno-record-gcc-switches)  # ELF only
        target_link_options(${name} PRIVATE
            -static -Wl,--exclude-all-symbols
            -Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat
            -Wl,--no-insert-timestamp)
    endif()

    if(type STREQUAL "SHARED_LIBRARY" AND NOT WIN32)
        # Full RELRO with immediate binding, no executable stack, and a
        # link error rather than a text relocation.
        target_link_options(${name} PRIVATE
            -Wl,-z,relro,-z,now -Wl,-z,noexecstack -Wl,-z,text)
        # The C runtime's start files (crti.o, crtbeginS.o, ...) bring _init,
        # _fini and the constructor and transactional-memory hooks, none of
        # which the library needs, and some distributions build crti.o
        # without the IBT/SHSTK marker, which then drops it from the whole
        # library. Without them every instruction is our own, and the linker
        # refuses any input that is not marked.
        if(NOT TRISOLVE_SANITIZE)
            target_link_options(${name} PRIVATE -nostartfiles -Wl,-z,cet-report=error)
        endif()
    endif()
endfunction()
