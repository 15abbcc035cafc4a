// Bounds that must stay scalar and in order: built -O2 -mno-fma
// -fno-tree-vectorize -ffp-contract=off at each level's -march (VEX encoding
// from x86-64-v3 on, as the library's own scalar code has there), so the
// compiler can neither turn the strided walk into gathers nor regroup a
// chain (without fast math it may not reassociate). Generated code, checked
// by check_codegen.cmake for every level (x86-64, GCC 12):
//   chain_kernel:    inner loop `(v)subsd %xmm1,%xmm0(,%xmm0)` (one
//                    dependent subtraction per iteration), then `(v)divsd`
//                    per row.
//   row_walk_kernel: unrolled loop of eight `(v)addsd (mem),%xmmK(,%xmmK)`,
//                    one per sum, loads n·8 bytes apart; no gathers.
#include "contenders.h"

namespace bench {

// The constants go through an empty asm so that their values are unknown
// to the compiler: s - c and s / d cannot be folded or hoisted.
static double opaque(double v)
{
    asm("" : "+x"(v));
    return v;
}

double chain_kernel(index n)
{
    const double c = opaque(0x1p-60);  // s - c rounds back to s near 1
    // A divisor with a full mantissa: the divider may finish early on
    // simple ones such as 1.0. Its drift over n ≤ 2^16 divisions is < 1e-4.
    const double d = opaque(1.0000000012345679);
    double s = opaque(1.0);
    for (index i = n - 1; i >= 0; --i) {
        for (index v = i + 1; v < n; ++v)
            s = s - c;
        s = s / d;
    }
    return s;
}

double row_walk_kernel(const double* matrix, index n)
{
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0, s5 = 0, s6 = 0, s7 = 0;
    for (index i = n - 1; i >= 0; --i) {
        const double* row = matrix + i;  // U(i, v) at row[v * n]
        index v = i + 1;
        for (; v + 8 <= n; v += 8) {
            s0 += row[(v + 0) * n];
            s1 += row[(v + 1) * n];
            s2 += row[(v + 2) * n];
            s3 += row[(v + 3) * n];
            s4 += row[(v + 4) * n];
            s5 += row[(v + 5) * n];
            s6 += row[(v + 6) * n];
            s7 += row[(v + 7) * n];
        }
        for (; v < n; ++v)
            s0 += row[v * n];
    }
    return ((s0 + s1) + (s2 + s3)) + ((s4 + s5) + (s6 + s7));
}

}  // namespace bench
