#!/usr/bin/env bash
# check_library.sh LIBRARY ISA
#
# The built shared library is what the build promises: exactly the four entry
# points exported, no calls into any other library, no code run at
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

# The library is linked without the C runtime's start files, so it refers
# to no outside symbol at all and depends on no other library.
undefined=$(nm -D --undefined-only "$lib" | awk '{print $2}' | xargs)
[ -z "$undefined" ] || fail "undefined dynamic symbols: $undefined (the library must call nothing)"
needed=$(readelf -dW "$lib" | awk '/\(NEEDED\)/ {gsub(/[][]/, "", $NF); print $NF}' | xargs)
[ -z "$needed" ] || fail "depends on $needed"

# No call out of our own code, and no jump through a PLT.
calls=$(objdump -d --no-show-raw-insn "$lib" | awk '
    /^[0-9a-f]+ <.*>:$/ { name = $2; next }
    /\tcall|@plt>/ { print name ": " $0 }')
[ -z "$calls" ] || fail "calls from the library's code:
$calls"

# Loading and unloading run no code: no init or fini function or array, no
# constructor of any kind.
load_code=$(readelf -dW "$lib" | grep -E '\((INIT|FINI|INIT_ARRAY|FINI_ARRAY|PREINIT_ARRAY)\)')
[ -z "$load_code" ] || fail "load or unload code:
$load_code"
readelf -SW "$lib" | grep -qE '\.(preinit_array|init_array|fini_array|ctors|dtors|init|fini)\b' \
    && fail "constructor or destructor sections present"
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
