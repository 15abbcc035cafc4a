// SPDX-License-Identifier: BSD-3-Clause
// Forward elimination's diagonal blocks: rows and pivots [j, je) solved on
// their own rows, every pivot before je having reached them already.
//
//   diagonal_block<V, Layout, Unit, M, K>(m, rhs, n, nrhs, j, je)
//   triangle_fixed<Layout, Unit, B>(m, x, n, s)      one right-hand side
//
// In steps of W pivots [s, s+W): the triangle of rows and pivots [s, s+W)
// (one element at a time, or with W right-hand sides at once, their W×W
// block transposed in registers so that the lanes run across right-hand
// sides), then the block's rows below s+W receive pivots [s, s+W)
// (update). Each row i is divided by L(i, i) (not when Unit) once every
// earlier pivot has reached it; no row outside [j, je) is touched.
#pragma once

#include "forward/tiles.h"

namespace trisolve::inline TRISOLVE_LEVEL::forward_kernels {

// Rows and pivots [s, se) of right-hand side k, one element at a time.
template <class Layout, bool Unit>
TRISOLVE_KERNEL void triangle_one(const double* m, double* x, index n, index s, index se)
{
    for (index i = s; i < se; ++i) {
        if constexpr (!Unit)
            x[i] = x[i] / m[diagonal_at(i, n)];
        const double xi = x[i];
        for (index e = i + 1; e < se; ++e)
            x[e] = x[e] - m[Layout::at(e, i, n)] * xi;
    }
}

// Rows and pivots [s, s+W) of right-hand sides [k, k+W): the W×W block is
// transposed so that each vector holds one row across the W right-hand
// sides, solved, and transposed back.
template <class V, class Layout, bool Unit>
TRISOLVE_KERNEL void triangle_block(const double* m, double* rhs, index n, index s, index k)
{
    constexpr int W = V::width;
    V t[W];
    for (int j = 0; j < W; ++j)
        t[j] = V::load(rhs + (k + j) * n + s);
    simd::transpose(t);
    for (int i = 0; i < W; ++i) {
        if constexpr (!Unit)
            t[i] = t[i] / V::broadcast(m[diagonal_at(s + i, n)]);
        for (int e = i + 1; e < W; ++e)
            t[e] = t[e] - V::broadcast(m[Layout::at(s + e, s + i, n)]) * t[i];
    }
    simd::transpose(t);
    for (int j = 0; j < W; ++j)
        t[j].store(rhs + (k + j) * n + s);
}

template <class V, class Layout, bool Unit>
TRISOLVE_KERNEL void triangle(const double* m, double* rhs, index n, index nrhs, index s, index se)
{
    index k = 0;
    if (se - s == V::width)
        for (; k + V::width <= nrhs; k += V::width)
            triangle_block<V, Layout, Unit>(m, rhs, n, s, k);
    for (; k < nrhs; ++k)
        triangle_one<Layout, Unit>(m, rhs + k * n, n, s, se);
}

// Rows and pivots [j, je) solved: W pivots at a time, each step's triangle
// first, then the rest of the block's rows below it. That update is the
// shared copy (update_apart), but with SSE2 inline: its steps of two pivots
// make so many short calls that the call took 1.10 - 1.13 of the time at
// n = 64 with 8 right-hand sides (AMD EPYC, Zen 4).
template <class V, class Layout, bool Unit, int M, int K>
TRISOLVE_KERNEL void diagonal_block(const double* m, double* rhs, index n, index nrhs, index j,
                                    index je)
{
    constexpr int W = V::width;
    for (index s = j; s < je; s += W) {
        const index se = s + W < je ? s + W : je;
        triangle<V, Layout, Unit>(m, rhs, n, nrhs, s, se);
        if constexpr (W == 2)
            update<V, Layout, M, K>(m, rhs, n, nrhs, se, je, s, se);
        else if (se < je)
            update_apart<V, Layout, M, K>(m, rhs, n, nrhs, se, je, s, se);
    }
}

// Rows and pivots [s, s+B) of one right-hand side x, the B values held in
// registers throughout: the chain from one division to the next is then a
// division, a multiply and a subtraction, with no store and reload between.
template <class Layout, bool Unit, int B>
TRISOLVE_KERNEL void triangle_fixed(const double* m, double* x, index n, index s)
{
    double t[B];
#pragma GCC unroll 32
    for (int i = 0; i < B; ++i)
        t[i] = x[s + i];
#pragma GCC unroll 32
    for (int i = 0; i < B; ++i) {
        if constexpr (!Unit)
            t[i] = t[i] / m[diagonal_at(s + i, n)];
#pragma GCC unroll 32
        for (int e = i + 1; e < B; ++e)
            t[e] = t[e] - m[Layout::at(s + e, s + i, n)] * t[i];
    }
#pragma GCC unroll 32
    for (int i = 0; i < B; ++i)
        x[s + i] = t[i];
}

}  // namespace trisolve::inline TRISOLVE_LEVEL::forward_kernels
