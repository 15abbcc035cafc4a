// Bounds at the widest vector width: built -O2 -mavx512f -mno-fma
// -ffp-contract=off, with explicit multiply and subtract intrinsics.
// Generated code, checked with objdump -d (x86-64, GCC 12):
//   arithmetic_kernel: 16 `vmulpd %zmmK,%zmm16,%zmmT` + 16 `vsubpd` per
//                      iteration on zmm registers only; no vfmadd, no loads.
//   stream_kernel:     `vaddpd (mem),%zmmK,%zmmK` into eight zmm sums, then
//                      ymm/xmm/scalar adds for the end; all sums in
//                      registers, no masked loads.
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

// Eight independent zmm sums in named registers, enough to keep both load
// ports busy despite the addition's latency when the data is in L1. The
// end of a stream goes through ymm, xmm and scalar loads rather than a
// masked load, which is several times slower on this host.
struct Sums {
    __m512d a0 = _mm512_setzero_pd(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0,
            a7 = a0;
    __m256d h = _mm256_setzero_pd();
    __m128d q = _mm_setzero_pd();
    double s = 0;
    double total() const
    {
        const __m512d v = _mm512_add_pd(_mm512_add_pd(_mm512_add_pd(a0, a1), _mm512_add_pd(a2, a3)),
                                        _mm512_add_pd(_mm512_add_pd(a4, a5), _mm512_add_pd(a6, a7)));
        const __m256d w = _mm256_add_pd(h, _mm256_add_pd(_mm512_castpd512_pd256(v),
                                                          _mm512_extractf64x4_pd(v, 1)));
        const __m128d x = _mm_add_pd(q, _mm_add_pd(_mm256_castpd256_pd128(w),
                                                   _mm256_extractf128_pd(w, 1)));
        return s + _mm_cvtsd_f64(x) + _mm_cvtsd_f64(_mm_unpackhi_pd(x, x));
    }
};

__attribute__((always_inline)) inline void stream(const double* p, index len, Sums& t)
{
    index i = 0;
    for (; i + 64 <= len; i += 64) {
        t.a0 = _mm512_add_pd(t.a0, _mm512_loadu_pd(p + i));
        t.a1 = _mm512_add_pd(t.a1, _mm512_loadu_pd(p + i + 8));
        t.a2 = _mm512_add_pd(t.a2, _mm512_loadu_pd(p + i + 16));
        t.a3 = _mm512_add_pd(t.a3, _mm512_loadu_pd(p + i + 24));
        t.a4 = _mm512_add_pd(t.a4, _mm512_loadu_pd(p + i + 32));
        t.a5 = _mm512_add_pd(t.a5, _mm512_loadu_pd(p + i + 40));
        t.a6 = _mm512_add_pd(t.a6, _mm512_loadu_pd(p + i + 48));
        t.a7 = _mm512_add_pd(t.a7, _mm512_loadu_pd(p + i + 56));
    }
    if (i + 32 <= len) {
        t.a0 = _mm512_add_pd(t.a0, _mm512_loadu_pd(p + i));
        t.a1 = _mm512_add_pd(t.a1, _mm512_loadu_pd(p + i + 8));
        t.a2 = _mm512_add_pd(t.a2, _mm512_loadu_pd(p + i + 16));
        t.a3 = _mm512_add_pd(t.a3, _mm512_loadu_pd(p + i + 24));
        i += 32;
    }
    if (i + 16 <= len) {
        t.a4 = _mm512_add_pd(t.a4, _mm512_loadu_pd(p + i));
        t.a5 = _mm512_add_pd(t.a5, _mm512_loadu_pd(p + i + 8));
        i += 16;
    }
    if (i + 8 <= len)
        t.a6 = _mm512_add_pd(t.a6, _mm512_loadu_pd(p + i)), i += 8;
    if (i + 4 <= len)
        t.h = _mm256_add_pd(t.h, _mm256_loadu_pd(p + i)), i += 4;
    if (i + 2 <= len)
        t.q = _mm_add_pd(t.q, _mm_loadu_pd(p + i)), i += 2;
    if (i < len)
        t.s += p[i];
}

}  // namespace

double stream_kernel(const double* matrix, index matrix_count, const double* rhs, index rhs_count)
{
    Sums t;
    stream(matrix, matrix_count, t);
    stream(rhs, rhs_count, t);
    return t.total();
}

}  // namespace bench
