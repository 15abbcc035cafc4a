// Thin vector types: one per instruction set, a few lines each, so that each
// kernel is written once with the vector type as a template parameter.
//
// Deliberately no fused multiply-add: every product is rounded, then every
// difference. The widest type the build's instruction set offers is `Wide`;
// which one that is is decided here and nowhere else.
#pragma once

#include <immintrin.h>

namespace trisolve::simd {

// Two doubles: SSE2, part of every x86-64.
struct Sse2 {
    static constexpr int width = 2;
    __m128d v;
    static Sse2 load(const double* p) { return {_mm_loadu_pd(p)}; }
    static Sse2 broadcast(double x) { return {_mm_set1_pd(x)}; }
    void store(double* p) const { _mm_storeu_pd(p, v); }
    friend Sse2 operator*(Sse2 a, Sse2 b) { return {_mm_mul_pd(a.v, b.v)}; }
    friend Sse2 operator-(Sse2 a, Sse2 b) { return {_mm_sub_pd(a.v, b.v)}; }
    friend Sse2 operator/(Sse2 a, Sse2 b) { return {_mm_div_pd(a.v, b.v)}; }
};

#if defined(__AVX__)
// Four doubles: AVX and AVX2.
struct Avx {
    static constexpr int width = 4;
    __m256d v;
    static Avx load(const double* p) { return {_mm256_loadu_pd(p)}; }
    static Avx broadcast(double x) { return {_mm256_set1_pd(x)}; }
    void store(double* p) const { _mm256_storeu_pd(p, v); }
    friend Avx operator*(Avx a, Avx b) { return {_mm256_mul_pd(a.v, b.v)}; }
    friend Avx operator-(Avx a, Avx b) { return {_mm256_sub_pd(a.v, b.v)}; }
    friend Avx operator/(Avx a, Avx b) { return {_mm256_div_pd(a.v, b.v)}; }
};
#endif

#if defined(__AVX512F__)
// Eight doubles: AVX-512.
struct Avx512 {
    static constexpr int width = 8;
    __m512d v;
    static Avx512 load(const double* p) { return {_mm512_loadu_pd(p)}; }
    static Avx512 broadcast(double x) { return {_mm512_set1_pd(x)}; }
    void store(double* p) const { _mm512_storeu_pd(p, v); }
    friend Avx512 operator*(Avx512 a, Avx512 b) { return {_mm512_mul_pd(a.v, b.v)}; }
    friend Avx512 operator-(Avx512 a, Avx512 b) { return {_mm512_sub_pd(a.v, b.v)}; }
    friend Avx512 operator/(Avx512 a, Avx512 b) { return {_mm512_div_pd(a.v, b.v)}; }
};
using Wide = Avx512;
#elif defined(__AVX__)
using Wide = Avx;
#else
using Wide = Sse2;
#endif

}  // namespace trisolve::simd

// ---------------------------------------------------------------------------
// Back substitution's additions: a one-lane type, strided lane access and an
// in-register square transpose. None of them computes; they only move values.
//
//   gather<V>(p, stride)    lane j = p[j * stride]
//   scatter(x, p, stride)   p[j * stride] = lane j of x
//   transpose(rows)         rows[r] lane c <-> rows[c] lane r (width × width)
//   prefetch(p)             asks for p's cache line ahead of its load
//
// The AVX-512 forms are written as zero-masking with every lane selected,
// which is the plain instruction: GCC 12 warns about the undefined
// pass-through operand of the unmasked intrinsics.
// ---------------------------------------------------------------------------
#include <cstddef>

namespace trisolve::simd {

// One double with the same interface, so a kernel written for vectors also
// runs one right-hand side per chain.
struct Scalar {
    static constexpr int width = 1;
    double v;
    static Scalar load(const double* p) { return {*p}; }
    static Scalar broadcast(double x) { return {x}; }
    void store(double* p) const { *p = v; }
    friend Scalar operator*(Scalar a, Scalar b) { return {a.v * b.v}; }
    friend Scalar operator-(Scalar a, Scalar b) { return {a.v - b.v}; }
    friend Scalar operator/(Scalar a, Scalar b) { return {a.v / b.v}; }
};

[[gnu::always_inline]] inline void prefetch(const double* p)
{
    _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T1);
}

template <class V>
V gather(const double* p, std::ptrdiff_t stride);

template <>
[[gnu::always_inline]] inline Scalar gather<Scalar>(const double* p, std::ptrdiff_t) { return {*p}; }
[[gnu::always_inline]] inline void scatter(Scalar x, double* p, std::ptrdiff_t) { *p = x.v; }
[[gnu::always_inline]] inline void transpose(Scalar*) {}

template <>
[[gnu::always_inline]] inline Sse2 gather<Sse2>(const double* p, std::ptrdiff_t s)
{
    return {_mm_loadh_pd(_mm_load_sd(p), p + s)};
}
[[gnu::always_inline]] inline void scatter(Sse2 x, double* p, std::ptrdiff_t s)
{
    _mm_storel_pd(p, x.v);
    _mm_storeh_pd(p + s, x.v);
}
[[gnu::always_inline]] inline void transpose(Sse2* r)
{
    const __m128d a = r[0].v, b = r[1].v;
    r[0].v = _mm_unpacklo_pd(a, b);
    r[1].v = _mm_unpackhi_pd(a, b);
}

#if defined(__AVX__)
template <>
[[gnu::always_inline]] inline Avx gather<Avx>(const double* p, std::ptrdiff_t s)
{
    const __m128d lo = gather<Sse2>(p, s).v, hi = gather<Sse2>(p + 2 * s, s).v;
    return {_mm256_insertf128_pd(_mm256_castpd128_pd256(lo), hi, 1)};
}
[[gnu::always_inline]] inline void scatter(Avx x, double* p, std::ptrdiff_t s)
{
    scatter(Sse2{_mm256_castpd256_pd128(x.v)}, p, s);
    scatter(Sse2{_mm256_extractf128_pd(x.v, 1)}, p + 2 * s, s);
}
[[gnu::always_inline]] inline void transpose(Avx* r)
{
    const __m256d t0 = _mm256_unpacklo_pd(r[0].v, r[1].v), t1 = _mm256_unpackhi_pd(r[0].v, r[1].v);
    const __m256d t2 = _mm256_unpacklo_pd(r[2].v, r[3].v), t3 = _mm256_unpackhi_pd(r[2].v, r[3].v);
    r[0].v = _mm256_permute2f128_pd(t0, t2, 0x20);
    r[1].v = _mm256_permute2f128_pd(t1, t3, 0x20);
    r[2].v = _mm256_permute2f128_pd(t0, t2, 0x31);
    r[3].v = _mm256_permute2f128_pd(t1, t3, 0x31);
}
#endif

#if defined(__AVX512F__)
template <>
[[gnu::always_inline]] inline Avx512 gather<Avx512>(const double* p, std::ptrdiff_t s)
{
    const __m256d lo = gather<Avx>(p, s).v, hi = gather<Avx>(p + 4 * s, s).v;
    return {_mm512_maskz_insertf64x4(0xFF, _mm512_castpd256_pd512(lo), hi, 1)};
}
[[gnu::always_inline]] inline void scatter(Avx512 x, double* p, std::ptrdiff_t s)
{
    scatter(Avx{_mm512_maskz_extractf64x4_pd(0xF, x.v, 0)}, p, s);
    scatter(Avx{_mm512_maskz_extractf64x4_pd(0xF, x.v, 1)}, p + 4 * s, s);
}
// Three rounds: pairs of rows interleaved, then 128-bit lanes, then halves.
[[gnu::always_inline]] inline void transpose(Avx512* r)
{
    constexpr __mmask8 all = 0xFF;
    __m512d t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm512_maskz_unpacklo_pd(all, r[i].v, r[i + 1].v);
        t[i + 1] = _mm512_maskz_unpackhi_pd(all, r[i].v, r[i + 1].v);
    }
    for (int i = 0; i < 8; i += 4)
        for (int j = 0; j < 2; ++j) {
            u[i + j] = _mm512_maskz_shuffle_f64x2(all, t[i + j], t[i + j + 2], 0x88);
            u[i + j + 2] = _mm512_maskz_shuffle_f64x2(all, t[i + j], t[i + j + 2], 0xDD);
        }
    for (int j = 0; j < 4; ++j) {
        r[j].v = _mm512_maskz_shuffle_f64x2(all, u[j], u[j + 4], 0x88);
        r[j + 4].v = _mm512_maskz_shuffle_f64x2(all, u[j], u[j + 4], 0xDD);
    }
}
#endif

}  // namespace trisolve::simd
