// SPDX-License-Identifier: BSD-3-Clause
// The vector type of AArch64 (included by simd.h): two doubles in one
// 128-bit AdvSIMD (NEON) register, which every AArch64 processor has, with
// 32 such registers. The same interface as the x86 types, so the kernels
// are compiled from the same templates.
//
// Multiplication and subtraction are separate instructions (fmul, fsub):
// never fmla or fmls, which would round the product and difference once.
// GCC contracts a*b - c into them unless -ffp-contract=off, which the
// library is always compiled with.
#pragma once

#include <arm_neon.h>
#include <cstddef>

#include "contract.h"

namespace trisolve::inline TRISOLVE_LEVEL::simd {

inline constexpr int vector_registers = 32;

struct Neon {
    static constexpr int width = 2;
    float64x2_t v;
    static Neon load(const double* p) { return {vld1q_f64(p)}; }
    static Neon broadcast(double x) { return {vdupq_n_f64(x)}; }
    void store(double* p) const { vst1q_f64(p, v); }
    friend Neon operator*(Neon a, Neon b) { return {vmulq_f64(a.v, b.v)}; }
    friend Neon operator-(Neon a, Neon b) { return {vsubq_f64(a.v, b.v)}; }
    friend Neon operator/(Neon a, Neon b) { return {vdivq_f64(a.v, b.v)}; }
};
using Wide = Neon;

// Lane moves only, as for the x86 types (simd.h).
[[gnu::always_inline]] inline void transpose(Neon (&r)[2])
{
    const float64x2_t lo = vzip1q_f64(r[0].v, r[1].v), hi = vzip2q_f64(r[0].v, r[1].v);
    r[0].v = lo;
    r[1].v = hi;
}

template <class V>
V gather(const double* p, std::ptrdiff_t stride);

template <>
[[gnu::always_inline]] inline Neon gather<Neon>(const double* p, std::ptrdiff_t s)
{
    return {vcombine_f64(vld1_f64(p), vld1_f64(p + s))};
}

[[gnu::always_inline]] inline void scatter(Neon x, double* p, std::ptrdiff_t s)
{
    vst1q_lane_f64(p, x.v, 0);
    vst1q_lane_f64(p + s, x.v, 1);
}

}  // namespace trisolve::TRISOLVE_LEVEL::simd
