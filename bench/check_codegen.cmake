# Checks the generated code of the bound kernels, so that a compiler change
# cannot quietly vectorise a scalar bound, break its chain or fuse the
# arithmetic bound's multiply and subtract.
#   cmake -DOBJDUMP=... -DOBJECTS="a.o;b.o" -P check_codegen.cmake

set(failures "")
macro(require text pattern what)
    if(NOT "${text}" MATCHES "${pattern}")
        list(APPEND failures "${what}")
    endif()
endmacro()
macro(forbid text pattern what)
    if("${text}" MATCHES "${pattern}")
        list(APPEND failures "${what}")
    endif()
endmacro()

function(disassemble symbol out)
    foreach(object IN LISTS OBJECTS)
        execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn --disassemble=${symbol} ${object}
            OUTPUT_VARIABLE text RESULT_VARIABLE rc)
        if(rc EQUAL 0 AND text MATCHES "<${symbol}>:")
            set(${out} "${text}" PARENT_SCOPE)
            return()
        endif()
    endforeach()
    message(FATAL_ERROR "symbol ${symbol} not found in ${OBJECTS}")
endfunction()

disassemble(_ZN5bench12chain_kernelEl chain)
require("${chain}" "vsubsd" "chain_kernel: no scalar subtraction")
require("${chain}" "vdivsd" "chain_kernel: no scalar division")
forbid("${chain}" "v(sub|div|add)p[ds]|vfmadd|vfnmadd" "chain_kernel: packed or fused arithmetic")

disassemble(_ZN5bench15row_walk_kernelEPKdl walk)
require("${walk}" "vaddsd [(]" "row_walk_kernel: no scalar load-and-add")
forbid("${walk}" "gather|vaddpd" "row_walk_kernel: vectorised")

disassemble(_ZN5bench17arithmetic_kernelEl arith)
require("${arith}" "vmulpd %zmm" "arithmetic_kernel: no 512-bit multiply")
require("${arith}" "vsubpd %zmm" "arithmetic_kernel: no 512-bit subtraction")
forbid("${arith}" "vfmadd|vfnmadd|vfmsub|vfnmsub" "arithmetic_kernel: fused multiply-add")

disassemble(_ZN5bench13stream_kernelEPKdlS1_l stream)
require("${stream}" "vaddpd (0x[0-9a-f]+)?[(]" "stream_kernel: no 512-bit load-and-add")
forbid("${stream}" "[{]%k[1-7][}]" "stream_kernel: masked loads")

if(failures)
    list(JOIN failures "\n  " text)
    message(FATAL_ERROR "bound kernels' generated code:\n  ${text}")
endif()
message(STATUS "bound kernels' generated code as intended")
