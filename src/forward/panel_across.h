// SPDX-License-Identifier: BSD-3-Clause
// Forward elimination, many right-hand sides, 32 vector registers: a
// panel's diagonal block with the lanes across right-hand sides.
//
//   panel_across<V, Layout, Unit, C, R, Rows>(m, x, n, j, je)
//
// Rows and pivots [j, je) of the B = C·W right-hand sides of x (W the
// vector width, je - j a multiple of W; x a Plain block from its first
// right-hand side on, or a Rotated one from a right-hand side that is a
// multiple of W on, within whose rows [j, je) no right-hand side wraps
// around), every pivot before j having
// reached those rows already: each row i receives pivots j .. i-1 in
// order, then is divided by L(i, i) (not when Unit). Only those rows of
// those right-hand sides are touched, and every value ends in its place.
//
// The rows' W×W blocks of each W right-hand sides are transposed in place
// first, so that row i of a group of W right-hand sides is one vector, and
// back at the end. Rows are then taken R at a time in ascending order
// (left-looking within the panel): the R·C vectors of rows [i, i+R)
// receive pivots j .. i-1, each as C products of the broadcast L(i+r, p)
// with row p's C vectors, then the block's own pivots in order, each row
// divided once every pivot before it has reached it. Each element thus gets
// its subtractions in pivot order, the products rounded, then the
// differences, then one division: the column-oriented order's chain.
//
// With column tiles (triangle.h) a panel of P pivots is solved W pivots at
// a time, each step's W×W triangle transposed and the rows below it in the
// panel updated by narrow tiles with few pivots; here each broadcast serves
// C vectors and each row vector R broadcasts. On the AMD EPYC (Zen 4) the
// panels' own rows (panels of 64, n = 1000) then took 0.73 - 0.9 of the
// time with 512 and 64 right-hand sides, the transpositions included.
#pragma once

#include "forward/tiles.h"

namespace trisolve::inline TRISOLVE_LEVEL::forward_kernels {

// The group's rows, column-major: row p of right-hand side a (a < W) at
// at(a, p); the same row of right-hand side a + c·W lies c·W·n further on.
// rotated.h gives the same for right-hand sides rotated in place.
struct Plain {
    double* x;
    index n;
    TRISOLVE_KERNEL double* at(index a, index p) const { return x + a * n + p; }
};

// The W×W blocks of rows [j, je) of right-hand sides [0, C·W), each
// transposed in place (its own inverse).
template <class V, int C, class Rows>
TRISOLVE_KERNEL void transpose_panel(const Rows& x, index n, index j, index je)
{
    constexpr int W = V::width;
    for (index s = j; s < je; s += W)
#pragma GCC unroll 1
        for (int c = 0; c < C; ++c) {
            V t[W];
#pragma GCC unroll 16
            for (int a = 0; a < W; ++a)
                t[a] = V::load(x.at(a, s) + c * W * n);
            simd::transpose(t);
#pragma GCC unroll 16
            for (int a = 0; a < W; ++a)
                t[a].store(x.at(a, s) + c * W * n);
        }
}

// Vector c of row p of the transposed panel [j, ...): in right-hand side
// c·W + (p - j) mod W, at the first row of p's block of W rows.
template <index W, class Rows>
TRISOLVE_KERNEL double* across_at(const Rows& x, index j, index p)
{
    const index a = (p - j) % W;
    return x.at(a, p - a);
}

// Rows [i, i + R) of the transposed panel: pivots [j, i), then their own.
template <class V, class Layout, bool Unit, int C, int R, class Rows>
TRISOLVE_KERNEL void rows_across(const double* m, const Rows& x, index n, index j, index i)
{
    constexpr index W = V::width;
    V acc[R][C];
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 8
        for (int c = 0; c < C; ++c)
            acc[r][c] = V::load(across_at<W>(x, j, i + r) + c * W * n);
    for (index p = j; p < i; ++p) {
        const double* const row = across_at<W>(x, j, p);
        V xp[C];
#pragma GCC unroll 8
        for (int c = 0; c < C; ++c)
            xp[c] = V::load(row + c * W * n);
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r) {
            const V u = V::broadcast(m[Layout::at(i + r, p, n)]);
#pragma GCC unroll 8
            for (int c = 0; c < C; ++c)
                acc[r][c] = acc[r][c] - u * xp[c];
        }
    }
    solve_own_rows<V, Layout, Unit, C, R>(m, acc, n, i);
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 8
        for (int c = 0; c < C; ++c)
            acc[r][c].store(across_at<W>(x, j, i + r) + c * W * n);
}

// Rows from i to je in blocks of R, then R/2, ..., 1.
template <class V, class Layout, bool Unit, int C, int R, class Rows>
TRISOLVE_KERNEL void blocks_across(const double* m, const Rows& x, index n, index j, index i,
                                   index je)
{
#pragma GCC unroll 1
    for (; i + R <= je; i += R)
        rows_across<V, Layout, Unit, C, R>(m, x, n, j, i);
    if constexpr (R > 1)
        blocks_across<V, Layout, Unit, C, R / 2>(m, x, n, j, i, je);
}

template <class V, class Layout, bool Unit, int C, int R, class Rows>
[[gnu::noinline]] void panel_across(const double* m, Rows x, index n, index j, index je)
{
    transpose_panel<V, C>(x, n, j, je);
    blocks_across<V, Layout, Unit, C, R>(m, x, n, j, j, je);
    transpose_panel<V, C>(x, n, j, je);
}

}  // namespace trisolve::inline TRISOLVE_LEVEL::forward_kernels
