#!/usr/bin/env bash
# check_dll.sh OBJDUMP NM DLL ISA OBJECT...
#
# The built DLL is what Windows hosts are promised: exactly the four entry
# points exported under their plain names, nothing imported beyond what the
# runtime's default DLL entry needs, a relocatable image with
# non-executable data, no fused multiply-add, and no instruction beyond the
# ISA it was built for. The library's own object files call nothing and
# bring no load-time code: no DllMain, no constructors, no TLS callbacks.
set -u
objdump=$1 nm=$2 dll=$3 isa=$4
shift 4
objects=("$@")
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

headers=$("$objdump" -p "$dll") || { echo "cannot read $dll"; exit 1; }

# Exactly these names, undecorated, and the DLL's own file name.
expected_exports="back_substitution_cm back_substitution_rm forward_elimination_cm forward_elimination_rm"
exports=$(awk '/^\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
               on && /^[ \t]*\[ *[0-9]+\]/ {print $NF; next}
               on {on = 0}' <<< "$headers" | sort | xargs)
[ "$exports" = "$expected_exports" ] || fail "exports are '$exports', expected '$expected_exports'"
name=$(awk '$1 == "Name" && NF == 3 {print $3}' <<< "$headers")
[ "$name" = "$(basename "$dll")" ] || fail "export directory names the DLL '$name', not $(basename "$dll")"

# Imports: only the runtime's own DLLs, for the default DLL entry
# (DllMainCRTStartup) that mingw-w64 links into every DLL:
#   KERNEL32.dll  VirtualQuery, VirtualProtect: the pseudo-relocations
#                 applied on load; the critical sections, TlsGetValue and
#                 Sleep: the entry's start-up lock and the per-thread
#                 destructor list of its TLS callback; GetLastError
#   msvcrt.dll    _initterm: runs the constructor list (only the toolchain's
#                 frame registration); _lock, _unlock, calloc, realloc, free:
#                 the DLL's atexit table; abort, _amsg_exit, __iob_func,
#                 fwrite, vfprintf, strlen, strncmp: the runtime's error
#                 report when a pseudo-relocation fails. A toolchain built
#                 for the Universal CRT imports the same from ucrtbase.dll
#                 or its api-ms-win-crt-*.dll forwarders.
# Anything else (libstdc++-6.dll, libgcc_s_seh-1.dll, libwinpthread-1.dll)
# means the runtime was not linked in.
imports=$(awk '/DLL Name:/ {print $3}' <<< "$headers" | xargs)
[ -n "$imports" ] || fail "no import table found"
for dep in $imports; do
    case "$dep" in
        KERNEL32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-crt-*.dll) ;;
        *) fail "imports $dep" ;;
    esac
done

# Loadable at any 64-bit address, data never executable.
characteristics=$(awk '/^DllCharacteristics/ {on = 1; next} on && /^\t\t/ {print $1; next} on {on = 0}' \
    <<< "$headers" | xargs)
for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
    grep -qw "$flag" <<< "$characteristics" || fail "DllCharacteristics lacks $flag ($characteristics)"
done
grep -q 'PE File Base Relocations' <<< "$headers" || fail "no base relocations: cannot be moved"

# The machine code, read from the library's own objects, whose symbols
# name each function's level: each level within its instruction set, no
# fused multiply-add, every frame under a page (so no ___chkstk_ms stack
# probe), and no aligned vector move on the 16-byte-aligned Win64 stack.
case "$isa" in
    baseline | x86-64-v3 | x86-64-v4) floor=${isa//-/_} ;;
    *) floor=native ;;
esac
code=$(for object in "${objects[@]}"; do "$objdump" -d --no-show-raw-insn "$object"; done |
       awk -v floor="$floor" -v aligned_stack=0 -f "$(dirname "$0")/check_code.awk" | head -8)
[ -z "$code" ] || fail "machine code:
$code"
# The same in the DLL as linked: nothing aligned on the stack there either,
# and the only FMA-free code is ours and the runtime's.
fma=$("$objdump" -d --no-show-raw-insn "$dll" | grep -E '\svf(n)?m(add|sub)' | head -5)
[ -z "$fma" ] || fail "FMA instructions in the DLL:
$fma"

# The library's own code refers to nothing outside itself: what one of its
# objects leaves undefined another defines (the entry points call the
# levels' solvers, the solvers their kernels). No DllMain or other entry of
# its own, no constructor, destructor or TLS callback sections.
defined=$(for object in "${objects[@]}"; do "$nm" --defined-only "$object"; done | awk '{print $NF}' | sort -u)
for object in "${objects[@]}"; do
    undefined=$("$nm" --undefined-only "$object" | awk '{print $NF}' | sort -u |
                comm -23 - <(echo "$defined") | xargs)
    [ -z "$undefined" ] || fail "$(basename "$object") refers to $undefined"
    entries=$("$nm" --defined-only "$object" | awk '$3 ~ /^(DllMain|DllEntryPoint|DllMainCRTStartup)$/ {print $3}')
    [ -z "$entries" ] || fail "$(basename "$object") defines $entries"
    sections=$("$objdump" -h "$object" | awk '/^ +[0-9]+ / {print $2}')
    load_code=$(grep -E '^\.(ctors|dtors|init_array|fini_array|tls)|^\.CRT\$' <<< "$sections" | xargs)
    [ -z "$load_code" ] || fail "$(basename "$object") has load-time sections: $load_code"
done

if [ "$failures" -ne 0 ]; then
    echo "$dll: $failures check(s) failed"
    exit 1
fi
echo "$dll ($isa): exports $exports; imports $imports; $characteristics; levels, FMA, frames, stack moves as promised; no load code of ours"
