#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# check_counters.sh READELF LIBRARY FUZZER
#
# The fuzzer sees the whole library: every object of the instrumented
# LIBRARY archive (the entry points and each solver of each level) carries
# coverage counters, and FUZZER loads at least as many as they imply. Each
# function's counters are a __sancov_cntrs section in the function's
# section group, which the linker keeps once however many objects hold it;
# so the counters implied are those of each group once, counted by its
# signature (the smallest copy, if its copies differ).
set -u
readelf=$1 library=$2 fuzzer=$3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

listing=$("$readelf" -gSW "$library") || { echo "FAIL: cannot read $library"; exit 1; }
read -r implied members empty <<< "$(awk '
    function hex(s,    v, k) { v = 0; for (k = 1; k <= length(s); k++) v = v * 16 + index("0123456789abcdef", substr(s, k, 1)) - 1; return v }
    /^File: / { member = $2; members++; names[members] = member; count[member] = 0; comdat = ""; next }
    # Section headers come first: each __sancov_cntrs section and its size.
    / __sancov_cntrs / {
        line = $0; sub(/^ *\[ */, "", line); i = line; sub(/\].*/, "", i)
        split(line, f, " +"); sections[member SUBSEP i] = hex(f[6]); next
    }
    # Then the groups: only a COMDAT group is kept once by the linker. Any
    # other group (llvm-readelf names a plain one "(unknown) group section")
    # is kept whole in every object.
    # The signature is the last bracketed name of the line, after the
    # index of the group section itself, which differs from object to object.
    /^COMDAT group section/ { comdat = $0; sub(/\] contains.*/, "", comdat); sub(/.*\[/, "", comdat); next }
    /^(\(unknown\) )?group section/ { comdat = ""; next }
    /^   \[ *[0-9]+\]   / {
        i = $0; sub(/^ *\[ */, "", i); sub(/\].*/, "", i)
        if (comdat != "") signature[member SUBSEP i] = comdat
        next
    }
    END {
        for (key in sections) {
            split(key, part, SUBSEP); count[part[1]] += sections[key]
            id = (key in signature) ? signature[key] : key
            # Copies of one COMDAT group may differ; the linker keeps any one.
            if (!(id in least) || sections[key] < least[id]) least[id] = sections[key]
        }
        for (id in least) total += least[id]
        for (m = 1; m <= members; m++) if (count[names[m]] == 0) empty = empty " " names[m]
        print total + 0, members + 0, (empty == "" ? "-" : empty)
    }' <<< "$listing")"
[ "$members" -ge 13 ] || fail "$library holds $members objects, expected the entry points and 12 solvers"
[ "$empty" = "-" ] || fail "objects without coverage counters:$empty"

loaded=$("$fuzzer" -runs=0 2>&1 | sed -n 's/.*Loaded 1 modules *(\([0-9]*\) inline 8-bit counters).*/\1/p')
[ -n "$loaded" ] || fail "the fuzzer printed no count of inline 8-bit counters"
[ -n "$loaded" ] && [ "$loaded" -lt "$implied" ] && fail "the fuzzer loads $loaded counters, the library's objects imply $implied"

[ "$failures" -eq 0 ] || exit 1
echo "coverage: $loaded counters loaded, $implied implied by the $members objects of the library"
