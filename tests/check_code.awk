# SPDX-License-Identifier: BSD-3-Clause
# check_code.awk: what the library's machine code must never hold, read
# from `objdump -d --no-show-raw-insn` of the library or of its objects.
# Prints one line per offence (the checking script fails on any line).
#
#   floor=<baseline|x86_64_v3|x86_64_v4|native>
#     A function belongs to the level whose namespace its name carries
#     (trisolve::x86_64_v3::...); the entry points and anything else to
#     the floor, the level the build runs on everywhere. Baseline code has
#     no VEX or EVEX encoded instruction, x86-64-v3 code no 512-bit
#     register and no opmask, and nothing that AVX2 alone does not imply
#     (BMI1, BMI2, MOVBE, F16C, LZCNT, POPCNT). A native build is one level,
#     whatever its name.
#   aligned_stack=0
#     No aligned vector move to or from the stack (Win64 aligns it to 16
#     bytes only, so a 32- or 64-byte aligned spill would fault).
#
# Always: no fused multiply-add, and every stack frame well under a page,
# none sized at run time, so that no stack probe is ever needed.

function hex(s,   i, v) {
    v = 0
    s = tolower(s)
    for (i = 1; i <= length(s); i++)
        v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
    return v
}

/^[0-9a-f]+ <.*>:$/ {
    name = $2
    level = floor
    if (floor != "native") {
        if (name ~ /8trisolve8baseline/) level = "baseline"
        else if (name ~ /8trisolve9x86_64_v3/) level = "x86_64_v3"
        else if (name ~ /8trisolve9x86_64_v4/) level = "x86_64_v4"
    }
    next
}

/\tvf(n)?m(add|sub)/ { print "FMA in " name ": " $0 }

level == "baseline" && /%[yz]mm|\tv[a-z0-9]+ / { print "beyond baseline in " name ": " $0 }
level == "x86_64_v3" && /%zmm|%k[0-7]|\{/ { print "beyond x86-64-v3 in " name ": " $0 }
level == "x86_64_v3" && /\t(andn|bextr|blsi|blsmsk|blsr|tzcnt|bzhi|mulx|pdep|pext|rorx|sarx|shlx|shrx|movbe|vcvtph2ps|vcvtps2ph|lzcnt|popcnt) / {
    print "beyond AVX2 in " name ": " $0
}

/\tsub +\$0x[0-9a-f]+,%rsp/ {
    match($0, /\$0x[0-9a-f]+/)
    imm = substr($0, RSTART + 3, RLENGTH - 3)
    if (length(imm) < 16 && hex(imm) >= 3584) print "frame near a page in " name ": " $0
}
/\tsub +%r[a-z0-9]+,%rsp/ { print "frame sized at run time in " name ": " $0 }

aligned_stack == "0" && /\tv?mov(apd|aps|dqa|dqa32|dqa64) .*\(%r[sb]p\)/ {
    print "aligned vector move on the stack in " name ": " $0
}
