// SPDX-License-Identifier: BSD-3-Clause
// Thin vector types: one per instruction set, a few lines each, so that each
// kernel is written once with the vector type as a template parameter.
//
// Deliberately no fused multiply-add: every product is rounded, then every
// difference. The widest type the build's instruction set offers is `Wide`;
// which one that is is decided here and nowhere else (on AArch64, in
// simd_neon.h, included from here), and so is how many vector registers
// the kernels' shapes may count on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "contract.h"

#if defined(__aarch64__)
#include "simd_neon.h"
#else
#include <immintrin.h>

namespace trisolve::inline TRISOLVE_LEVEL::simd {

// Vector registers the compiler may allocate: 32 with AVX-512, else 16.
#if defined(__AVX512F__)
inline constexpr int vector_registers = 32;
#else
inline constexpr int vector_registers = 16;
#endif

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

// ---- Moving values between lanes: transposes and strided loads -------------
// transpose(r): r[i] holds row i of a width×width block on entry, column i
// on return. gather<V>(p, stride): {p[0], p[stride], p[2·stride], ...}.
// Both only move values; no arithmetic.

[[gnu::always_inline]] inline void transpose(Sse2 (&r)[2])
{
    const __m128d lo = _mm_unpacklo_pd(r[0].v, r[1].v), hi = _mm_unpackhi_pd(r[0].v, r[1].v);
    r[0].v = lo;
    r[1].v = hi;
}

template <class V>
V gather(const double* p, std::ptrdiff_t stride);

template <>
[[gnu::always_inline]] inline Sse2 gather<Sse2>(const double* p, std::ptrdiff_t s)
{
    return {_mm_set_pd(p[s], p[0])};
}

#if defined(__AVX__)
[[gnu::always_inline]] inline void transpose(Avx (&r)[4])
{
    const __m256d t0 = _mm256_unpacklo_pd(r[0].v, r[1].v), t1 = _mm256_unpackhi_pd(r[0].v, r[1].v);
    const __m256d t2 = _mm256_unpacklo_pd(r[2].v, r[3].v), t3 = _mm256_unpackhi_pd(r[2].v, r[3].v);
    r[0].v = _mm256_permute2f128_pd(t0, t2, 0x20);
    r[1].v = _mm256_permute2f128_pd(t1, t3, 0x20);
    r[2].v = _mm256_permute2f128_pd(t0, t2, 0x31);
    r[3].v = _mm256_permute2f128_pd(t1, t3, 0x31);
}

template <>
[[gnu::always_inline]] inline Avx gather<Avx>(const double* p, std::ptrdiff_t s)
{
    return {_mm256_set_pd(p[3 * s], p[2 * s], p[s], p[0])};
}
#endif

#if defined(__AVX512F__)
[[gnu::always_inline]] inline void transpose(Avx512 (&r)[8])
{
    // Pairs of rows interleaved, then 128-bit lanes regrouped twice. The
    // masked forms with a full mask are the plain instructions; GCC 12's
    // unmasked intrinsics trip its own -Wuninitialized.
    const auto unpacklo = [](__m512d a, __m512d b) {
        return _mm512_mask_unpacklo_pd(a, 0xFF, a, b);
    };
    const auto unpackhi = [](__m512d a, __m512d b) {
        return _mm512_mask_unpackhi_pd(a, 0xFF, a, b);
    };
    const auto even = [](__m512d a, __m512d b) {
        return _mm512_mask_shuffle_f64x2(a, 0xFF, a, b, 0x88);
    };
    const auto odd = [](__m512d a, __m512d b) {
        return _mm512_mask_shuffle_f64x2(a, 0xFF, a, b, 0xDD);
    };
    __m512d t[8], u[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; i += 2) {
        t[i] = unpacklo(r[i].v, r[i + 1].v);
        t[i + 1] = unpackhi(r[i].v, r[i + 1].v);
    }
#pragma GCC unroll 2
    for (int i = 0; i < 2; ++i) {
        u[i] = even(t[i], t[i + 2]);
        u[i + 2] = odd(t[i], t[i + 2]);
        u[i + 4] = even(t[i + 4], t[i + 6]);
        u[i + 6] = odd(t[i + 4], t[i + 6]);
    }
    // u[0]: lanes 0 and 2 of rows 0-3, even columns; u[4]: the same for rows 4-7.
#pragma GCC unroll 2
    for (int i = 0; i < 2; ++i) {
        r[i].v = even(u[i], u[i + 4]);
        r[i + 4].v = odd(u[i], u[i + 4]);
        r[i + 2].v = even(u[i + 2], u[i + 6]);
        r[i + 6].v = odd(u[i + 2], u[i + 6]);
    }
}

template <>
[[gnu::always_inline]] inline Avx512 gather<Avx512>(const double* p, std::ptrdiff_t s)
{
    return {_mm512_set_pd(p[7 * s], p[6 * s], p[5 * s], p[4 * s], p[3 * s], p[2 * s], p[s], p[0])};
}
#endif

}  // namespace trisolve::TRISOLVE_LEVEL::simd
#endif  // x86-64

namespace trisolve::inline TRISOLVE_LEVEL::simd {

// ---- A one-lane type, strided stores and prefetch hints ---------------------
// Scalar has the vector types' interface, so a kernel written for vectors
// also runs scalar chains. None of these computes.
//
//   scatter(x, p, stride)       p[j * stride] = lane j of x
//   prefetch<level>(p, offset)  asks for the line of p[offset] ahead of its
//                               load. It reads nothing and cannot fault, so
//                               it may name an address past the triangle or
//                               the array; the address is formed as an
//                               integer for that reason.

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

template <>
[[gnu::always_inline]] inline Scalar gather<Scalar>(const double* p, std::ptrdiff_t) { return {*p}; }
[[gnu::always_inline]] inline void transpose(Scalar (&)[1]) {}
[[gnu::always_inline]] inline void scatter(Scalar x, double* p, std::ptrdiff_t) { *p = x.v; }

#if !defined(__aarch64__)
[[gnu::always_inline]] inline void scatter(Sse2 x, double* p, std::ptrdiff_t s)
{
    _mm_storel_pd(p, x.v);
    _mm_storeh_pd(p + s, x.v);
}

#if defined(__AVX__)
[[gnu::always_inline]] inline void scatter(Avx x, double* p, std::ptrdiff_t s)
{
    scatter(Sse2{_mm256_castpd256_pd128(x.v)}, p, s);
    scatter(Sse2{_mm256_extractf128_pd(x.v, 1)}, p + 2 * s, s);
}
#endif

#if defined(__AVX512F__)
// Zero-masking with every lane selected is the plain instruction; GCC 12's
// unmasked extract trips its own -Wuninitialized.
[[gnu::always_inline]] inline void scatter(Avx512 x, double* p, std::ptrdiff_t s)
{
    scatter(Avx{_mm512_maskz_extractf64x4_pd(0xF, x.v, 0)}, p, s);
    scatter(Avx{_mm512_maskz_extractf64x4_pd(0xF, x.v, 1)}, p + 4 * s, s);
}
#endif
#endif  // x86-64

template <int Locality>  // 3: into L1 (prefetcht0), 2: into L2 (prefetcht1)
[[gnu::always_inline]] inline void prefetch(const double* p, std::ptrdiff_t offset)
{
    const auto address = reinterpret_cast<std::uintptr_t>(p) +
                         static_cast<std::uintptr_t>(offset) * sizeof(double);
    __builtin_prefetch(reinterpret_cast<const void*>(address), 0, Locality);
}

}  // namespace trisolve::simd
