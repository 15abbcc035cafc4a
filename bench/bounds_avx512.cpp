// Bounds at the widest vector width: built -O2 -mavx512f -mno-fma
// -ffp-contract=off, with explicit multiply and subtract intrinsics.
// Generated code, checked with objdump -d (x86-64, GCC 12):
//   arithmetic_kernel: 16 `vmulpd %zmmK,%zmm16,%zmmT` + 16 `vsubpd` per
//                      iteration on zmm registers only; no vfmadd, no loads.
//   stream_kernel:     `vaddpd (mem),%zmmK,%zmmK` into four sums, masked
//                      loads for the end of each line.
#include <immintrin.h>

#include "contenders.h"

namespace bench {

const index arithmetic_pairs_per_iteration = 16 * 8;

const char* arithmetic_width() { return "AVX-512 (8 doubles), separate vmulpd + vsubpd"; }

// Sixteen independent chains acc ← acc − acc·2 (= −acc, exact, so values
// neither grow nor become subnormal). Each chain waits on its own
// multiply-then-subtract latency; sixteen of them keep both vector ports
// busy, so the loop runs at the machine's rate for separate multiplies and
// subtractions. The asm keeps `two` from being treated as a constant.
double arithmetic_kernel(index iterations)
{
    __m512d two = _mm512_set1_pd(2.0);
    asm("" : "+v"(two));
    __m512d a[16];
    for (int k = 0; k < 16; ++k)
        a[k] = _mm512_set1_pd(1.0 + k);
    for (index it = 0; it < iterations; ++it) {
#pragma GCC unroll 16
        for (int k = 0; k < 16; ++k)
            a[k] = _mm512_sub_pd(a[k], _mm512_mul_pd(a[k], two));
    }
    __m512d s = a[0];
    for (int k = 1; k < 16; ++k)
        s = _mm512_add_pd(s, a[k]);
    return _mm512_reduce_add_pd(s);
}

namespace {

// Four independent sums over p[0 .. len).
inline void stream(const double* p, index len, __m512d acc[4])
{
    index i = 0;
    for (; i + 32 <= len; i += 32) {
        acc[0] = _mm512_add_pd(acc[0], _mm512_loadu_pd(p + i));
        acc[1] = _mm512_add_pd(acc[1], _mm512_loadu_pd(p + i + 8));
        acc[2] = _mm512_add_pd(acc[2], _mm512_loadu_pd(p + i + 16));
        acc[3] = _mm512_add_pd(acc[3], _mm512_loadu_pd(p + i + 24));
    }
    for (; i + 8 <= len; i += 8)
        acc[0] = _mm512_add_pd(acc[0], _mm512_loadu_pd(p + i));
    if (i < len) {
        const __mmask8 m = static_cast<__mmask8>((1u << (len - i)) - 1);
        acc[1] = _mm512_add_pd(acc[1], _mm512_maskz_loadu_pd(m, p + i));
    }
}

}  // namespace

double stream_kernel(const double* matrix, index n, bool leading, const double* rhs, index count)
{
    __m512d acc[4] = {_mm512_setzero_pd(), _mm512_setzero_pd(), _mm512_setzero_pd(),
                      _mm512_setzero_pd()};
    for (index j = 0; j < n; ++j) {
        const double* line = matrix + j * n;
        if (leading)
            stream(line, j + 1, acc);
        else
            stream(line + j, n - j, acc);
    }
    stream(rhs, count, acc);
    const __m512d s = _mm512_add_pd(_mm512_add_pd(acc[0], acc[1]), _mm512_add_pd(acc[2], acc[3]));
    return _mm512_reduce_add_pd(s);
}

}  // namespace bench
