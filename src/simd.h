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
