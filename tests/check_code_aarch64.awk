# SPDX-License-Identifier: BSD-3-Clause
# check_code_aarch64.awk: what the library's AArch64 machine code must never
# hold, read from `objdump -d --no-show-raw-insn` (the target's objdump).
# Prints one line per offence (the checking script fails on any line).
#
#   No fused multiply-add in any form: the scalar fmadd, fmsub, fnmadd and
#   fnmsub, the vector fmla and fmls (by element too, and the widening
#   fmlal/fmlsl), the SVE forms (fmad, fmsb, fnmla, fnmls, ...) and the
#   BFloat16 bfmlal. Nothing beyond the neon level: no SVE register
#   (unless floor=native, the build machine's own, which may have SVE).
#   Every stack frame well under a page, none sized at run time: the
#   stack-pointer decrements of one function (sub sp, and the pre-indexed
#   stores that push) added up.

function number(s,   i, v, base) {
    sub(/^#/, "", s)
    if (s ~ /^0x/) {
        s = tolower(substr(s, 3))
        v = 0
        for (i = 1; i <= length(s); i++)
            v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
        return v
    }
    return s + 0
}

/^[0-9a-f]+ <.*>:$/ { name = $2; frame = 0; reported = 0; next }

/\t(bf)?fn?m(add|sub|ad|sb|la|ls|lal|lsl)[a-z0-9]*(\t|$)/ { print "FMA in " name ": " $0 }

floor != "native" && /[\t ,{]z[0-9]+\.[bhsdq]/ { print "beyond neon (SVE) in " name ": " $0 }

/\tsub\tsp, sp, #/ {
    match($0, /#0x[0-9a-f]+|#[0-9]+/)
    imm = number(substr($0, RSTART, RLENGTH))
    if ($0 ~ /lsl #12/) imm *= 4096
    frame += imm
}
/\t(stp|str|stur)\t.*\[sp, #-[0-9]+\]!/ {
    match($0, /#-[0-9]+\]!/)
    frame += substr($0, RSTART + 2, RLENGTH - 4) + 0
}
/\tsub\tsp, sp, [xw][0-9]+/ || /\tmov\tsp, x[0-9]+/ { print "frame sized at run time in " name ": " $0 }
frame >= 3584 && !reported { print "frame near a page in " name " (" frame " bytes): " $0; reported = 1 }
