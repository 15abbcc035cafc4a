#!/usr/bin/env bash
# check_library.sh LIBRARY ISA
#
# The built shared library is what the build promises: exactly the four entry
# points exported, no calls into any other library, no code of ours run at
# load time, no fused multiply-add, the library's compiler flags, and no
# instruction beyond the ISA it was built for.
set -u
lib=$1
isa=${2:-native}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Exactly these names, undecorated.
expected_exports="back_substitution_cm back_substitution_rm forward_elimination_cm forward_elimination_rm"
exports=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort | xargs)
[ "$exports" = "$expected_exports" ] || fail "exports are '$exports', expected '$expected_exports'"

# Undefined dynamic symbols: only the weak references of the toolchain's own
# startup objects, each resolved to null when its provider is absent:
#   __cxa_finalize       crtbeginS.o's __do_global_dtors_aux, to run atexit
#                        handlers registered by this object on unload (none)
#   __gmon_start__       crti.o's _init, the gprof hook when profiling
#   _ITM_registerTMCloneTable, _ITM_deregisterTMCloneTable
#                        crtbeginS.o, transactional-memory clone tables for
#                        libitm, used only when libitm is loaded
allowed_undefined="_ITM_deregisterTMCloneTable _ITM_registerTMCloneTable __cxa_finalize __gmon_start__"
for sym in $(nm -D --undefined-only "$lib" | awk '{print $2}'); do
    case " $allowed_undefined " in
        *" $sym "*) ;;
        *) fail "undefined dynamic symbol $sym: the library must call nothing" ;;
    esac
done
for needed in $(readelf -dW "$lib" | awk '/\(NEEDED\)/ {gsub(/[][]/, "", $NF); print $NF}'); do
    case "$needed" in
        libc.so.*) ;;
        *) fail "NEEDED $needed" ;;
    esac
done

# No call or jump out of our own code: the only calls are inside the
# toolchain's startup functions.
ours=$(objdump -d --no-show-raw-insn "$lib" | awk '
    /^[0-9a-f]+ <.*>:$/ { name = $2; next }
    name ~ /^<(_init|_fini|deregister_tm_clones|register_tm_clones|__do_global_dtors_aux|frame_dummy)>:$/ { next }
    name ~ /@plt>:$/ { next }
    /\tcall|@plt>/ { print name ": " $0 }')
[ -z "$ours" ] || fail "calls from the library's own code:
$ours"

# Loading runs no code of ours: .init_array holds one pointer, the
# toolchain's frame_dummy; no .preinit_array and no .ctors.
sections=$(readelf -SW "$lib")
init=$(echo "$sections" | awk '{sub(/^ *\[ *[0-9]+\] */, "")} $1 == ".init_array" {print $3, $5}')
read -r init_addr init_size <<< "$init"
if [ -z "$init" ]; then
    :
elif [ "$((16#$init_size))" -ne 8 ]; then
    fail ".init_array holds $((16#$init_size / 8)) entries, expected only frame_dummy"
else
    target=$(readelf -rW "$lib" | awk -v a="$init_addr" '{o = $1; sub(/^0+/, "", o); x = a; sub(/^0+/, "", x)} o == x {print $NF}')
    frame_dummy=$(nm "$lib" | awk '$3 == "frame_dummy" {print $1}')
    [ -n "$frame_dummy" ] && [ "$((16#$target))" -eq "$((16#$frame_dummy))" ] \
        || fail ".init_array entry 0x$target is not frame_dummy (0x$frame_dummy)"
fi
echo "$sections" | grep -qE '\.preinit_array|\.ctors' && fail "constructor sections present"
nm "$lib" | grep -q '_GLOBAL__sub_I' && fail "static constructors present"

# No fused multiply-add anywhere.
fma=$(objdump -d --no-show-raw-insn "$lib" | grep -E '\svf(n)?m(add|sub)' | head -5)
[ -z "$fma" ] || fail "FMA instructions:
$fma"

# The library's flags, as recorded by the compiler.
switches=$(readelf -p .GCC.command.line "$lib" 2>/dev/null)
for flag in -ffp-contract=off -fno-fast-math -fvisibility=hidden -fno-exceptions -fno-rtti; do
    grep -q -- "$flag" <<< "$switches" || fail "not built with $flag"
done
# Later flags override earlier ones: the last word on contraction must be off.
last_contract=$(grep -oE -- '-ffp-contract=[a-z]+' <<< "$switches" | tail -1)
[ "$last_contract" = "-ffp-contract=off" ] || fail "contraction left as $last_contract"
grep -qE -- '-ffast-math|-funsafe-math-optimizations' <<< "$switches" \
    && fail "built with a flag that changes results"

# The baseline build stays within SSE2: no VEX or EVEX encoded instruction.
if [ "$isa" = baseline ]; then
    vex=$(objdump -d --no-show-raw-insn "$lib" | grep -E '%[yz]mm|\sv[a-z]+\s' | head -3)
    [ -z "$vex" ] || fail "baseline build holds AVX instructions:
$vex"
fi

if [ "$failures" -ne 0 ]; then
    echo "$lib: $failures check(s) failed"
    exit 1
fi
echo "$lib ($isa): exports, calls, load code, FMA, flags: all as promised"
