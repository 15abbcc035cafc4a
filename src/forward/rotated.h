// SPDX-License-Identifier: BSD-3-Clause
// Forward elimination, many right-hand sides, column-major, n a multiple
// of 512: right_looking on a rotated block.
//
//   right_looking_rotated<V, Unit, M, K, P>(m, rhs, n, nrhs, count)
//
// Pivots 0 .. count-1 of all nrhs right-hand sides, with the contract of
// forward.h; n must be a multiple of rotation_step. On return every
// right-hand side is back in its own place: the rotation touches only the
// call's own block, in place, and is undone before return.
//
// At such n every right-hand side starts a multiple of 4 KiB after the one
// before it, so a tile's K accumulator lines, and its K·(P/8) lines of pivot
// values, each fall into one L1 set of 8 ways (and few L2 sets), where they
// evict each other and the matrix's column segments. So the right-hand
// sides are rotated in place first: right-hand side k by shift(k) rows
// (row i then sits at (i + shift(k)) mod n), which puts the rows of
// neighbouring right-hand sides into different sets, and rotated back
// before return. Rotating only moves values: every element still gets the
// same operations in the same order, only from another address.
//
// The shifts are multiples of the panel (32 rows) and of every vector
// width, so a panel's pivot rows and a vector's rows never straddle the
// point where a rotated right-hand side wraps around: within them each
// right-hand side is an ordinary contiguous run. Rows [rb, re) of an update
// start at any row when a pivot failed; those up to the next vector edge go
// one element at a time.
#pragma once

#include "forward/tiles.h"
#include "forward/triangle.h"

namespace trisolve::inline TRISOLVE_LEVEL::forward_kernels {

inline constexpr index rotation_step = 32;  // rows; a multiple of the panel
inline constexpr index rotation_period = 8; // right-hand sides

// Where row i of right-hand side k sits in the rotated block.
struct Rotated {
    double* x;
    index n;
    TRISOLVE_KERNEL index shift(index k) const { return k % rotation_period * rotation_step; }
    TRISOLVE_KERNEL double* at(index k, index i) const
    {
        index q = i + shift(k);
        if (q >= n)
            q -= n;
        return x + k * n + q;
    }
};

// Chunks [lo, hi) of W values each, in reverse order (each chunk's values
// keep theirs).
template <class V>
TRISOLVE_KERNEL void reverse_chunks(double* a, index lo, index hi)
{
    constexpr int W = V::width;
    for (--hi; lo < hi; ++lo, --hi) {
        const V u = V::load(a + lo * W), w = V::load(a + hi * W);
        w.store(a + lo * W);
        u.store(a + hi * W);
    }
}

// a[i] moves to a[(i + s) mod n], s a multiple of W below n: three
// reversals, each value moved twice, in place.
template <class V>
TRISOLVE_KERNEL void rotate(double* a, index n, index s)
{
    constexpr int W = V::width;
    if (s == 0)
        return;
    reverse_chunks<V>(a, 0, n / W);
    reverse_chunks<V>(a, 0, s / W);
    reverse_chunks<V>(a, s / W, n / W);
}

// tile, on the rotated block: rows [e, e + M·W) of right-hand sides
// [k0, k0 + K) receive pivots [pb, pe), which lie within one panel.
template <class V, int M, int K>
TRISOLVE_KERNEL void tile_rotated(const double* m, const Rotated& x, index n, index e, index k0,
                                  index pb, index pe)
{
    constexpr int W = V::width;
    V acc[M][K];
    double* rows[K][M];
    const double* pivots[K];  // pivots[k][p] = x(p, k0 + k) for p in [pb, pe)
#pragma GCC unroll 16
    for (int k = 0; k < K; ++k) {
        pivots[k] = x.at(k0 + k, pb) - pb;
#pragma GCC unroll 16
        for (int r = 0; r < M; ++r) {
            rows[k][r] = x.at(k0 + k, e + r * W);
            acc[r][k] = V::load(rows[k][r]);
        }
    }
    for (index p = pb; p < pe; ++p) {
        // The next tile's segment of this column, one tile's time ahead;
        // with 32 registers into L2: at these n every column starts in the
        // same L1 set, so the next tile's segments of the panel's columns
        // evict each other from L1 before their use. Asked for into L1,
        // the solve took 1.05 - 1.07 times as long at n = 2048 and 1.01 -
        // 1.05 at n = 1024 with 64 and 512 right-hand sides on the AMD EPYC
        // (Zen 4), paired runs of the kernels alone; within the noise of
        // the benchmark's own runs.
        constexpr int lines = (M * W * 8 + 63) / 64;
#pragma GCC unroll 4
        for (int r = 0; r < lines; ++r)
            simd::prefetch<vector_registers == 32 ? 2 : 3>(m, p * n + e + M * W + r * 8);
        V col[M];
#pragma GCC unroll 16
        for (int r = 0; r < M; ++r)
            col[r] = V::load(m + p * n + e + r * W);
#pragma GCC unroll 16
        for (int k = 0; k < K; ++k) {
            const V xp = V::broadcast(pivots[k][p]);
#pragma GCC unroll 16
            for (int r = 0; r < M; ++r)
                acc[r][k] = acc[r][k] - col[r] * xp;
        }
    }
#pragma GCC unroll 16
    for (int k = 0; k < K; ++k)
#pragma GCC unroll 16
        for (int r = 0; r < M; ++r)
            acc[r][k].store(rows[k][r]);
}

// rows_one_at_a_time, on the rotated block.
TRISOLVE_KERNEL void rows_rotated(const double* m, const Rotated& x, index n, index rb, index re,
                                  index kb, index ke, index pb, index pe)
{
    for (index k = kb; k < ke; ++k) {
        const double* pivots = x.at(k, pb) - pb;
        for (index e = rb; e < re; ++e) {
            double* xe = x.at(k, e);
            double s = *xe;
            for (index p = pb; p < pe; ++p)
                s = s - m[ColMajor::at(e, p, n)] * pivots[p];
            *xe = s;
        }
    }
}

// Rows [rb, re) of right-hand sides [k, k + K): the rows up to the next
// vector edge one element at a time, then one vector of rows if the
// matrix's lines start there, then tiles as tile_column takes them.
template <class V, int M, int K>
TRISOLVE_KERNEL void column_rotated(const double* m, const Rotated& x, index n, index k, index rb,
                                    index re, index pb, index pe)
{
    constexpr int W = V::width;
    const index edge = (rb + W - 1) / W * W;
    index e = edge < re ? edge : re;
    rows_rotated(m, x, n, rb, e, k, k + K, pb, pe);
    for (const index lines = line_start<V, M>(m + pb * n, e, re, W); e + W <= lines; e += W)
        tile_rotated<V, 1, K>(m, x, n, e, k, pb, pe);
    for (; e + M * W <= re; e += M * W)
        tile_rotated<V, M, K>(m, x, n, e, k, pb, pe);
    if constexpr (M > 1)
        for (; e + W <= re; e += W)
            tile_rotated<V, 1, K>(m, x, n, e, k, pb, pe);
    rows_rotated(m, x, n, e, re, k, k + K, pb, pe);
}

// groups_down, on the rotated block.
template <class V, int M, int K>
TRISOLVE_KERNEL void update_rotated(const double* m, const Rotated& x, index n, index nrhs,
                                    index rb, index re, index pb, index pe, index k = 0)
{
    for (; k + K <= nrhs; k += K)
        column_rotated<V, M, K>(m, x, n, k, rb, re, pb, pe);
    if constexpr (K > 1)
        update_rotated<V, M, K / 2>(m, x, n, nrhs, rb, re, pb, pe, k);
}

// update_rotated as a function of its own, one copy for both paths (Unit).
template <class V, int M, int K>
[[gnu::noinline]] void update_rotated_apart(const double* m, Rotated x, index n, index nrhs,
                                            index rb, index re, index pb, index pe)
{
    update_rotated<V, M, K>(m, x, n, nrhs, rb, re, pb, pe);
}

// triangle, on the rotated block: rows [s, se) lie within one vector's
// rows, so each right-hand side's are contiguous there.
template <class V, bool Unit>
TRISOLVE_KERNEL void triangle_rotated(const double* m, const Rotated& x, index n, index nrhs,
                                      index s, index se)
{
    constexpr int W = V::width;
    index k = 0;
    if (se - s == W)
        for (; k + W <= nrhs; k += W) {
            V t[W];
            for (int j = 0; j < W; ++j)
                t[j] = V::load(x.at(k + j, s));
            simd::transpose(t);
            for (int i = 0; i < W; ++i) {
                if constexpr (!Unit)
                    t[i] = t[i] / V::broadcast(m[diagonal_at(s + i, n)]);
                for (int e = i + 1; e < W; ++e)
                    t[e] = t[e] - V::broadcast(m[ColMajor::at(s + e, s + i, n)]) * t[i];
            }
            simd::transpose(t);
            for (int j = 0; j < W; ++j)
                t[j].store(x.at(k + j, s));
        }
    for (; k < nrhs; ++k)
        triangle_one<ColMajor, Unit>(m, x.at(k, s) - s, n, s, se);
}

// right_looking on the rotated block (n a multiple of rotation_step, and
// P dividing it): rotate, solve as right_looking does, rotate back.
template <class V, bool Unit, int M, int K, index P>
[[gnu::noinline]] void right_looking_rotated(const double* m, double* rhs, index n, index nrhs,
                                             index count)
{
    static_assert(rotation_step % P == 0 && rotation_step % V::width == 0);
    constexpr int W = V::width;
    const Rotated x{rhs, n};
    for (index k = 0; k < nrhs; ++k)
        rotate<V>(rhs + k * n, n, x.shift(k));
    for (index j = 0; j < count; j += P) {
        const index je = j + P < count ? j + P : count;
        for (index s = j; s < je; s += W) {
            const index se = s + W < je ? s + W : je;
            triangle_rotated<V, Unit>(m, x, n, nrhs, s, se);
            if (se < je)
                update_rotated_apart<V, M, K>(m, x, n, nrhs, se, je, s, se);
        }
        update_rotated_apart<V, M, K>(m, x, n, nrhs, je, n, j, je);
    }
    for (index k = 0; k < nrhs; ++k)
        if (const index s = x.shift(k); s != 0)
            rotate<V>(rhs + k * n, n, n - s);
}

}  // namespace trisolve::inline TRISOLVE_LEVEL::forward_kernels
