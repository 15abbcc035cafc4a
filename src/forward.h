// SPDX-License-Identifier: BSD-3-Clause
// Forward elimination after the pivot tests: apply pivots 0 .. count-1 to
// nrhs >= 1 right-hand sides.
//
//   for i < count:  x(i, k) <- x(i, k) / L(i, i)            (not when Unit)
//                   x(e, k) <- x(e, k) - L(e, i)·x(i, k)    for every e > i
//
// Rows 0 .. count-1 end final; rows count .. n-1 hold b less the
// contributions of pivots 0 .. count-1, and row count is not divided.
//
// Order of operations, per element: x(e, k) receives its subtractions in
// pivot order 0, 1, ..., each product L(e, i)·x(i, k) rounded, then the
// difference rounded, then (rows below count, flag clear) one true
// division. Blocking only regroups *which elements* are worked on together;
// it never regroups the chain of one element, and no value is ever
// accumulated from zero and added at the end.
//
// Must not touch: any matrix element outside the lower triangle, the
// diagonal when Unit, columns at or after count, and nothing outside the
// n·nrhs right-hand-side block (prefetch hints may name any address: they
// read nothing and cannot fault). No working memory beyond registers and a
// few scalars; no calls.
//
// Shapes of the work (W = the vector width):
//
//   right-looking, panels of P pivots [j, j+P):
//     diagonal block  rows and pivots [j, j+P), below
//     update          rows [j+P, n) with pivots [j, j+P)
//
//   left-looking, blocks of B rows [j, j+B):
//     update          rows [j, j+B) with pivots [0, j)
//     diagonal block  rows and pivots [j, j+B), below
//
//   diagonal block, in steps of W pivots [s, s+W):
//     triangle  rows and pivots [s, s+W): one element at a time, or with W
//               right-hand sides at once, their W×W block transposed in
//               registers so that the lanes run across right-hand sides
//     update    the block's rows below s+W with pivots [s, s+W)
//
//   update: register tiles of M·W rows × K right-hand sides, loaded from the
//   block, given the pivots in order, stored back. (With 16 registers and
//   n a multiple of 512, the block is first rotated in place, right-hand
//   side by right-hand side, and rotated back at the end: see
//   right_looking_rotated; only addresses change.) Lanes run across rows: a
//   tile needs column segments L(e .. e+W-1, p), which are W consecutive
//   values in column-major storage and, in row-major storage, the columns
//   of a W×W block of row segments transposed in registers. Rows left over
//   below the last whole tile get the same subtractions one element at a
//   time, each in its own chain. The tiles of one update touch disjoint
//   elements, so their order is free: with 16 registers each group of K
//   right-hand sides goes down all rows, with 32 each row tile goes across
//   all right-hand sides (groups_walk_down).
//
// Both shapes give every element the same chain: right-looking finishes
// each panel's pivots on all rows before the next panel, left-looking
// gives each row block all earlier pivots in order before its own.
#pragma once

#include <bit>
#include <cstdint>
#include <type_traits>

#include "contract.h"
#include "simd.h"

namespace trisolve::inline TRISOLVE_LEVEL {

namespace forward_kernels {

// The pieces of a shape are inlined into it; each shape (right_looking,
// left_looking) is a function of its own, so that its register tiles get a
// stack frame of their own rather than one frame for every shape at once.
#define TRISOLVE_KERNEL [[gnu::always_inline]] inline

// Vector registers the compiler may allocate: 32 with AVX-512 and NEON,
// else 16.
inline constexpr int vector_registers = simd::vector_registers;

// With 16 registers a tile holds few right-hand sides, so the order of the
// tiles matters more than with 32: each group of K right-hand sides walks
// down all rows before the next group (the panel's columns and the group's
// pivot values are reused from the caches by every tile), and the column
// tiles ask for the next tile's column segments one tile ahead. With 32
// registers each row block walks across all right-hand sides, as measured
// on the AVX-512 machine.
inline constexpr bool groups_walk_down = vector_registers == 16;

// Hints into L1 ahead of the row blocks and column tiles.
TRISOLVE_KERNEL void prefetch(const double* m, index offset)
{
    simd::prefetch<3>(m, offset);
}

// How far ahead the tiles ask for the matrix: along a row, in elements
// (eight cache lines), and down the columns of a panel, in columns. Row
// blocks read several rows at once and column tiles many columns at once,
// more streams than the hardware prefetchers follow.
inline constexpr index row_ahead = 64;
inline constexpr index columns_ahead = 16;

// Column segments L(r .. r+W-1, c) of the lower triangle, as vectors.
template <class V, class Layout> struct Columns;

template <class V> struct Columns<V, ColMajor> {
    TRISOLVE_KERNEL static V one(const double* m, index n, index r, index c)
    {
        return V::load(m + c * n + r);
    }
};

template <class V> struct Columns<V, RowMajor> {
    TRISOLVE_KERNEL static V one(const double* m, index n, index r, index c)
    {
        return simd::gather<V>(m + r * n + c, n);
    }
    // col[j] = L(r .. r+W-1, c+j), j < W, from W row segments.
    TRISOLVE_KERNEL static void block(V (&col)[V::width], const double* m, index n, index r,
                                      index c)
    {
#pragma GCC unroll 16
        for (int j = 0; j < V::width; ++j) {
            prefetch(m, (r + j) * n + c + row_ahead);
            col[j] = V::load(m + (r + j) * n + c);
        }
        simd::transpose(col);
    }
};

// One register tile: rows [e, e + M·W) of right-hand sides [k0, k0 + K)
// receive pivots [pb, pe), in order. Every pivot's x(p, k) is final.
template <class V, class Layout, int M, int K>
TRISOLVE_KERNEL void tile(const double* m, double* rhs, index n, index e, index k0, index pb,
                          index pe)
{
    constexpr int W = V::width;
    double* const x = rhs + k0 * n;
    V acc[M][K];
#pragma GCC unroll 16
    for (int k = 0; k < K; ++k)
#pragma GCC unroll 16
        for (int r = 0; r < M; ++r)
            acc[r][k] = V::load(x + k * n + e + r * W);
    index p = pb;
    if constexpr (std::is_same_v<Layout, RowMajor>)
        for (; p + W <= pe; p += W) {
            // All M blocks transposed first, then each broadcast used by
            // all of them at once: one broadcast live at a time.
            V col[M][W];
#pragma GCC unroll 16
            for (int r = 0; r < M; ++r)
                Columns<V, Layout>::block(col[r], m, n, e + r * W, p);
#pragma GCC unroll 16
            for (int j = 0; j < W; ++j)
#pragma GCC unroll 16
                for (int k = 0; k < K; ++k) {
                    const V xp = V::broadcast(x[k * n + p + j]);
#pragma GCC unroll 16
                    for (int r = 0; r < M; ++r)
                        acc[r][k] = acc[r][k] - col[r][j] * xp;
                }
        }
    for (; p < pe; ++p) {
        V col[M];
        if constexpr (K > 1 && std::is_same_v<Layout, ColMajor>) {
            // Walking down, the next tile's segment of this column, one
            // tile's time ahead: asking for columns further on in this
            // tile was slower on the AVX2 machine (at n = 1024 those
            // segments all fall into one L1 set and evict each other).
            // Walking across, columns further on.
            constexpr int lines = (M * W * 8 + 63) / 64;
#pragma GCC unroll 4
            for (int r = 0; r < lines; ++r)
                prefetch(m, groups_walk_down ? p * n + e + M * W + r * 8
                                             : (p + columns_ahead) * n + e + r * W);
        }
#pragma GCC unroll 16
        for (int r = 0; r < M; ++r)
            col[r] = Columns<V, Layout>::one(m, n, e + r * W, p);
#pragma GCC unroll 16
        for (int k = 0; k < K; ++k) {
            const V xp = V::broadcast(x[k * n + p]);
#pragma GCC unroll 16
            for (int r = 0; r < M; ++r)
                acc[r][k] = acc[r][k] - col[r] * xp;
        }
    }
#pragma GCC unroll 16
    for (int k = 0; k < K; ++k)
#pragma GCC unroll 16
        for (int r = 0; r < M; ++r)
            acc[r][k].store(x + k * n + e + r * W);
}

// Rows [rb, re) of right-hand sides [kb, ke) receive pivots [pb, pe), one
// element at a time, each in its own chain: the rows left below the tiles.
template <class Layout>
TRISOLVE_KERNEL void rows_one_at_a_time(const double* m, double* rhs, index n, index rb,
                                        index re, index kb, index ke, index pb, index pe)
{
    for (index e = rb; e < re; ++e)
        for (index k = kb; k < ke; ++k) {
            double* x = rhs + k * n;
            double s = x[e];
            for (index p = pb; p < pe; ++p)
                s = s - m[Layout::at(e, p, n)] * x[p];
            x[e] = s;
        }
}

// Rows [rb, re) of right-hand sides [k, k + K) receive pivots [pb, pe):
// tiles of M·W rows down the rows, then one vector of rows, then the rows
// left over one element at a time.
template <class V, class Layout, int M, int K>
TRISOLVE_KERNEL void tile_column(const double* m, double* rhs, index n, index k, index rb,
                                 index re, index pb, index pe)
{
    constexpr int W = V::width;
    index e = rb;
    for (; e + M * W <= re; e += M * W)
        tile<V, Layout, M, K>(m, rhs, n, e, k, pb, pe);
    if constexpr (M > 1)
        for (; e + W <= re; e += W)
            tile<V, Layout, 1, K>(m, rhs, n, e, k, pb, pe);
    rows_one_at_a_time<Layout>(m, rhs, n, e, re, k, k + K, pb, pe);
}

// Tiles of M·W rows at e across all right-hand sides from k on: K at a
// time, then the remainder in tiles of K/2, K/4, ..., 1.
template <class V, class Layout, int M, int K>
TRISOLVE_KERNEL void tile_row(const double* m, double* rhs, index n, index nrhs, index e, index k,
                              index pb, index pe)
{
    for (; k + K <= nrhs; k += K)
        tile<V, Layout, M, K>(m, rhs, n, e, k, pb, pe);
    if constexpr (K > 1)
        tile_row<V, Layout, M, K / 2>(m, rhs, n, nrhs, e, k, pb, pe);
}

// A row of the widest tiles (AVX-512, many right-hand sides) as a function
// of its own: inlined, its spills would share one stack frame with every
// other tile's and pass a page.
template <class V, class Layout, int M, int K>
[[gnu::noinline]] void tile_row_apart(const double* m, double* rhs, index n, index nrhs, index e,
                                      index pb, index pe)
{
    tile_row<V, Layout, M, K>(m, rhs, n, nrhs, e, 0, pb, pe);
}

template <class V, class Layout, int M, int K>
TRISOLVE_KERNEL void row_of_tiles(const double* m, double* rhs, index n, index nrhs, index e,
                                  index pb, index pe)
{
    if constexpr (M * K * V::width >= 64)
        tile_row_apart<V, Layout, M, K>(m, rhs, n, nrhs, e, pb, pe);
    else
        tile_row<V, Layout, M, K>(m, rhs, n, nrhs, e, 0, pb, pe);
}

// The first row e in [rb, re] that is a multiple of `step` and from which a
// tile's column segments col + e start on a boundary of its own size (at
// most a cache line): a segment that straddles two lines costs a second
// line per column, and on the AVX2 machine unaligned segments made many
// right-hand sides 15-20 % slower (n = 1000, matrix 16 bytes past a line).
// When no such row lies within a line's rows, the first multiple of step;
// re when there is none.
template <class V, int M>
TRISOLVE_KERNEL index line_start(const double* col, index rb, index re, index step)
{
    constexpr index bytes = std::bit_floor(M * V::width * 8u < 64u ? M * V::width * 8u : 64u);
    index first = re;
    for (index e = rb; e < re && e < rb + bytes / 8 + step; ++e)
        if (e % step == 0) {
            if (reinterpret_cast<std::uintptr_t>(col + e) % bytes == 0)
                return e;
            if (first == re)
                first = e;
        }
    return first;
}

// The vector type of half V's width, down to one lane.
template <class V> struct Half;
#if defined(__aarch64__)
template <> struct Half<simd::Neon> {
    using type = simd::Scalar;
};
#else
template <> struct Half<simd::Sse2> {
    using type = simd::Scalar;
};
#endif
#if defined(__AVX__)
template <> struct Half<simd::Avx> {
    using type = simd::Sse2;
};
#endif

// Rows [r, e) of right-hand sides [k, k + K), a few of them: tiles of one
// vector of V, then one of each narrower width down to one lane, as the
// count asks, so that the K right-hand sides' chains still run side by side.
template <class V, int K>
TRISOLVE_KERNEL void rows_by_halves(const double* m, double* rhs, index n, index k, index r,
                                    index e, index pb, index pe)
{
    while (e - r >= V::width) {
        tile<V, ColMajor, 1, K>(m, rhs, n, r, k, pb, pe);
        r += V::width;
    }
    if constexpr (V::width > 1)
        rows_by_halves<typename Half<V>::type, K>(m, rhs, n, k, r, e, pb, pe);
}

// tile_column for many right-hand sides, column-major: the rows before
// the first line-aligned tile by halves, when at least aligned_from rows
// follow. In shorter columns the narrow tiles cost more than the aligned
// ones gain: at n = 256 with the matrix 16 bytes past a line, aligning
// every column was 15 % slower on the AVX2 machine, and at n = 600 - 1000
// aligning from 256 rows on gained 10 - 20 %.
inline constexpr index aligned_from = 256;

template <class V, int M, int K>
TRISOLVE_KERNEL void tile_column_lines(const double* m, double* rhs, index n, index k, index rb,
                                       index re, index pb, index pe)
{
    const index e = re - rb >= aligned_from ? line_start<V, M>(m + pb * n, rb, re, 1) : rb;
    rows_by_halves<V, K>(m, rhs, n, k, rb, e, pb, pe);
    tile_column<V, ColMajor, M, K>(m, rhs, n, k, e, re, pb, pe);
}

// Groups of K right-hand sides from k on, each down rows [rb, re); the
// rest K/2, K/4, ..., 1 at a time.
template <class V, class Layout, int M, int K>
TRISOLVE_KERNEL void groups_down(const double* m, double* rhs, index n, index nrhs, index rb,
                                 index re, index pb, index pe, index k)
{
    for (; k + K <= nrhs; k += K)
        if constexpr (K > 1 && std::is_same_v<Layout, ColMajor>)
            tile_column_lines<V, M, K>(m, rhs, n, k, rb, re, pb, pe);
        else
            tile_column<V, Layout, M, K>(m, rhs, n, k, rb, re, pb, pe);
    if constexpr (K > 1)
        groups_down<V, Layout, M, K / 2>(m, rhs, n, nrhs, rb, re, pb, pe, k);
}

// Rows [rb, re) of every right-hand side receive pivots [pb, pe), in order,
// in either order of the tiles (groups_walk_down).
template <class V, class Layout, int M, int K>
TRISOLVE_KERNEL void update(const double* m, double* rhs, index n, index nrhs, index rb, index re,
                            index pb, index pe)
{
    constexpr int W = V::width;
    if constexpr (groups_walk_down) {
        groups_down<V, Layout, M, K>(m, rhs, n, nrhs, rb, re, pb, pe, 0);
        return;
    }
    index e = rb;
    for (; e + M * W <= re; e += M * W)
        row_of_tiles<V, Layout, M, K>(m, rhs, n, nrhs, e, pb, pe);
    if constexpr (M > 1)
        for (; e + W <= re; e += W)
            row_of_tiles<V, Layout, 1, K>(m, rhs, n, nrhs, e, pb, pe);
    rows_one_at_a_time<Layout>(m, rhs, n, e, re, 0, nrhs, pb, pe);
}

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
// first, then the rest of the block's rows below it.
template <class V, class Layout, bool Unit, int M, int K>
TRISOLVE_KERNEL void diagonal_block(const double* m, double* rhs, index n, index nrhs, index j,
                                    index je)
{
    constexpr int W = V::width;
    for (index s = j; s < je; s += W) {
        const index se = s + W < je ? s + W : je;
        triangle<V, Layout, Unit>(m, rhs, n, nrhs, s, se);
        update<V, Layout, M, K>(m, rhs, n, nrhs, se, je, s, se);
    }
}

// Right-looking: each panel of P pivots is solved, then every row below
// receives the whole panel. The matrix is read down P columns at a time.
template <class V, class Layout, bool Unit, int M, int K, index P>
[[gnu::noinline]] void right_looking(const double* m, double* rhs, index n, index nrhs, index count)
{
    for (index j = 0; j < count; j += P) {
        const index je = j + P < count ? j + P : count;
        diagonal_block<V, Layout, Unit, M, K>(m, rhs, n, nrhs, j, je);
        update<V, Layout, M, K>(m, rhs, n, nrhs, je, n, j, je);
    }
}

// Left-looking: each block of B rows first receives every earlier pivot,
// then solves its own diagonal block. The matrix is read along B rows at a
// time, from column 0.
template <class V, class Layout, bool Unit, int M, int K, index B>
[[gnu::noinline]] void left_looking(const double* m, double* rhs, index n, index nrhs, index count)
{
    for (index j = 0; j < n; j += B) {
        const index je = j + B < n ? j + B : n;
        update<V, Layout, M, K>(m, rhs, n, nrhs, j, je, 0, j < count ? j : count);
        if (j < count) {
            const index ce = je < count ? je : count;
            diagonal_block<V, Layout, Unit, M, K>(m, rhs, n, nrhs, j, ce);
            update<V, Layout, M, K>(m, rhs, n, nrhs, ce, je, j, ce);
        }
    }
}

// ---- Many right-hand sides, column-major, n a multiple of 512 ----------------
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
        // The next tile's segment of this column, one tile's time ahead.
        constexpr int lines = (M * W * 8 + 63) / 64;
#pragma GCC unroll 4
        for (int r = 0; r < lines; ++r)
            prefetch(m, p * n + e + M * W + r * 8);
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
            update_rotated<V, M, K>(m, x, n, nrhs, se, je, s, se);
        }
        update_rotated<V, M, K>(m, x, n, nrhs, je, n, j, je);
    }
    for (index k = 0; k < nrhs; ++k)
        if (const index s = x.shift(k); s != 0)
            rotate<V>(rhs + k * n, n, n - s);
}

// ---- One right-hand side, row-major ----------------------------------------
// Each row's chain runs down its row in one vector lane, so a block of W
// rows' values in W columns has to be transposed; M such blocks of rows
// (M·W rows) are given the same W pivots in turn, so that M chains per lane
// hide the subtraction's latency.
//
// W×W block of rows [r, r+W) and columns [c, c+W), transposed from memory:
// col[j] = L(r .. r+W-1, c+j). With AVX, each 256-bit vector of two rows
// is put together from two 128-bit broadcasts (loads only) and a blend, and
// the pairs are interleaved: 8 shuffles and blends per block, half of them
// on any vector pipe.
template <class V>
TRISOLVE_KERNEL void rows_block(V (&col)[V::width], const double* row, index n)
{
#if defined(__AVX__)
    if constexpr (std::is_same_v<V, simd::Avx>) {
        const auto pair = [&](index a, index b, index c) {
            return _mm256_blend_pd(_mm256_broadcast_pd(reinterpret_cast<const __m128d*>(row + a * n + c)),
                                   _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(row + b * n + c)),
                                   0xC);
        };
        const __m256d t0 = pair(0, 2, 0), t1 = pair(1, 3, 0);
        const __m256d t2 = pair(0, 2, 2), t3 = pair(1, 3, 2);
        col[0].v = _mm256_unpacklo_pd(t0, t1);
        col[1].v = _mm256_unpackhi_pd(t0, t1);
        col[2].v = _mm256_unpacklo_pd(t2, t3);
        col[3].v = _mm256_unpackhi_pd(t2, t3);
        return;
    }
#endif
#pragma GCC unroll 16
    for (int j = 0; j < V::width; ++j)
        col[j] = V::load(row + j * n);
    simd::transpose(col);
}

// Rows [e, e + M·W) of the one right-hand side x receive pivots [pb, pe),
// in order. Lines holds how many steps of W columns each block of rows
// takes before the next block takes them (Lines·W·8 bytes of each row:
// with Lines = 2 and AVX a cache line's worth, so that a row's line is
// used up in one visit even when more rows than L1 ways share a set).
//
// SSE2 multiplies first and transposes the products: each row pair's two
// column pairs times one load of x(p, p+1), the two products interleaved
// (one shuffle per two pairs, no broadcasts), then subtracted column by
// column. Each product is the same rounded value either way, and each
// lane still receives its subtractions in column order. Transposing the
// matrix first cost a merging load per two pairs and a broadcast per
// column: 0.87-0.91 of the time at n = 256-1024 on Zen 3.
template <class V, int M, int Lines>
TRISOLVE_KERNEL void rows_one(const double* m, double* x, index n, index e, index pb, index pe)
{
    constexpr int W = V::width;
    V acc[M];
#pragma GCC unroll 16
    for (int r = 0; r < M; ++r)
        acc[r] = V::load(x + e + r * W);
    index p = pb;
#if defined(__SSE2__)
    if constexpr (std::is_same_v<V, simd::Sse2>)
        for (; p + Lines * W <= pe; p += Lines * W) {
#pragma GCC unroll 4
            for (int h = 0; h < Lines; ++h) {
                const __m128d xv = _mm_loadu_pd(x + p + h * W);
#pragma GCC unroll 16
                for (int r = 0; r < M; ++r) {
                    const double* row = m + (e + r * W) * n + p + h * W;
                    const __m128d a = _mm_mul_pd(_mm_loadu_pd(row), xv);
                    const __m128d b = _mm_mul_pd(_mm_loadu_pd(row + n), xv);
                    acc[r].v = _mm_sub_pd(acc[r].v, _mm_unpacklo_pd(a, b));
                    acc[r].v = _mm_sub_pd(acc[r].v, _mm_unpackhi_pd(a, b));
                }
            }
        }
    else
#endif
        for (; p + Lines * W <= pe; p += Lines * W) {
#pragma GCC unroll 16
            for (int r = 0; r < M; ++r) {
                const double* row = m + (e + r * W) * n + p;
#pragma GCC unroll 4
                for (int h = 0; h < Lines; ++h) {
                    V col[W];
                    rows_block<V>(col, row + h * W, n);
#pragma GCC unroll 16
                    for (int j = 0; j < W; ++j)
                        acc[r] = acc[r] - col[j] * V::broadcast(x[p + h * W + j]);
                }
            }
        }
    for (; p < pe; ++p) {
        const V xp = V::broadcast(x[p]);
#pragma GCC unroll 16
        for (int r = 0; r < M; ++r)
            acc[r] = acc[r] - simd::gather<V>(m + (e + r * W) * n + p, n) * xp;
    }
#pragma GCC unroll 16
    for (int r = 0; r < M; ++r)
        acc[r].store(x + e + r * W);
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

// Left-looking for one right-hand side, blocks of M·W rows: each block
// first gets every earlier pivot (rows_one), then solves its own diagonal
// block; the rows left over below the last whole block, fewer than M·W,
// take the general shape's tiles.
template <class V, bool Unit, int M, int Lines>
[[gnu::noinline]] void left_looking_one(const double* m, double* x, index n, index count)
{
    constexpr index B = M * V::width;
    for (index j = 0; j < n; j += B) {
        const index je = j + B < n ? j + B : n;
        const index pe = j < count ? j : count;
        if (je - j == B)
            rows_one<V, M, Lines>(m, x, n, j, 0, pe);
        else
            update<V, RowMajor, 1, 1>(m, x, n, 1, j, je, 0, pe);
        if (j < count) {
            const index ce = je < count ? je : count;
            if (ce - j == B) {
                triangle_fixed<RowMajor, Unit, B>(m, x, n, j);
            } else {
                diagonal_block<V, RowMajor, Unit, 1, 1>(m, x, n, 1, j, ce);
                update<V, RowMajor, 1, 1>(m, x, n, 1, ce, je, j, ce);
            }
        }
    }
}

// ---- One right-hand side, column-major ---------------------------------------
// Pivots [j, je) solved on their own rows: in registers when the block is
// whole (triangle_fixed), else as the general shape does.
template <class V, bool Unit, int M, index P>
TRISOLVE_KERNEL void panel_one(const double* m, double* x, index n, index j, index je)
{
    if (je - j == P)
        triangle_fixed<ColMajor, Unit, P>(m, x, n, j);
    else
        diagonal_block<V, ColMajor, Unit, M, 1>(m, x, n, 1, j, je);
}

// Rows [rb, re) of x receive pivots [pb, pe): tiles of M·W rows, then the
// rows left over as the general shape takes them. No hints: asking for the
// columns' next lines ahead was slower on the AVX2 machine, at every
// distance tried.
template <class V, int M>
TRISOLVE_KERNEL void update_cm_one(const double* m, double* x, index n, index rb, index re,
                                   index pb, index pe)
{
    constexpr int W = V::width;
    index e = rb;
    for (; e + M * W <= re; e += M * W)
        tile<V, ColMajor, M, 1>(m, x, n, e, 0, pb, pe);
    if (e < re)
        tile_column<V, ColMajor, 1, 1>(m, x, n, 0, e, re, pb, pe);
}

// Right-looking with one panel of look-ahead: panel j's pivots go first to
// the next panel's rows, which then solve their own diagonal block, and
// only then to every row below them. Each element still gets its pivots in
// order: the next panel's rows receive [j, je), then their own; the rows
// below receive [j, je) here and the next panel's pivots in the next step.
//
// A whole next panel is solved woven into the long update: its P values
// stay in registers, and each of its P division steps comes before one
// tile of the rows below, so that the division chain is spread through
// the update's instructions rather than ahead of them all. The two touch
// disjoint rows (the panel's rows [je, je+P), the tiles rows from je+P on)
// and the tiles read only x(j .. je-1), which are final. Placed as one
// block ahead of the update, the chain waited on the reorder buffer: the
// weave ran in 0.91 of the time at n = 256 on Zen 3, at both levels.
template <class V, bool Unit, int M, index P>
[[gnu::noinline]] void right_looking_one(const double* m, double* x, index n, index count)
{
    constexpr int W = V::width;
    panel_one<V, Unit, M, P>(m, x, n, 0, P < count ? P : count);
    for (index j = 0; j < count; j += P) {
        const index je = j + P < count ? j + P : count;
        const index rows = je + P < n ? je + P : n;
        update<V, ColMajor, M, 1>(m, x, n, 1, je, rows, j, je);
        const index next_end = je + P < count ? je + P : count;
        if (next_end - je != P) {
            if (je < count)
                panel_one<V, Unit, M, P>(m, x, n, je, next_end);
            update_cm_one<V, M>(m, x, n, rows, n, j, je);
            continue;
        }
        double t[P];
#pragma GCC unroll 32
        for (int i = 0; i < P; ++i)
            t[i] = x[je + i];
        index e = rows;
#pragma GCC unroll 32
        for (int i = 0; i < P; ++i) {
            if constexpr (!Unit)
                t[i] = t[i] / m[diagonal_at(je + i, n)];
#pragma GCC unroll 32
            for (int k = i + 1; k < P; ++k)
                t[k] = t[k] - m[ColMajor::at(je + k, je + i, n)] * t[i];
            if (e + M * W <= n) {
                tile<V, ColMajor, M, 1>(m, x, n, e, 0, j, je);
                e += M * W;
            }
        }
#pragma GCC unroll 32
        for (int i = 0; i < P; ++i)
            x[je + i] = t[i];
        update_cm_one<V, M>(m, x, n, e, n, j, je);
    }
}

}  // namespace forward_kernels

// The shapes. With 32 registers (AVX-512), chosen by measurement on a
// Skylake server (every shape timed against its neighbours in one process);
// with 16, on an AMD EPYC (Zen 3, AVX2), against BLIS and OpenBLAS dtrsm:
//
//   one right-hand side, column-major: right-looking, panels of 16 pivots
//     (16 column streams: more defeat the prefetchers at n = 4096), tiles
//     of 4 vectors of rows. With 16 registers and n a multiple of 512,
//     panels of 8: the columns are then 4 KiB apart, all in one L1 set of
//     8 ways, and 16 streams ran at half the speed of 8 (n = 512 - 4096).
//     With 16 registers up to n = 512: panels of 8 with one panel of
//     look-ahead (right_looking_one), 20% faster at n = 256 on Zen 3 and
//     no faster at n = 1000, where reading the matrix binds; the next
//     panel solved woven into the update, tiles of 4 vectors of rows (16
//     rows with AVX, 8 with SSE2: with the panel's 8 values in registers,
//     8 SSE2 vectors would spill);
//   one right-hand side, row-major: left-looking, blocks of W rows, each
//     row read from column 0 with its chain in one vector lane. With 16
//     registers, left_looking_one: blocks of 3·W rows with AVX (three
//     chains per lane hide the subtraction's latency), the diagonal block
//     solved in registers, no hints (slower on Zen 3 at every distance
//     tried); AVX transposes from 128-bit broadcasts and blends. SSE2:
//     blocks of 4·W rows, 4 columns per visit of a row, the products
//     transposed (rows_one); 3·W rows ran 1.15 times as long at n = 256
//     and 5·W or 6·W rows no faster. With AVX and n a multiple of 512,
//     2·W rows: 12 rows 4 KiB apart share one L1 set of 8 ways, and ran
//     at two thirds of the speed of 8;
//   many right-hand sides, column-major: right-looking; 32 registers:
//     panels of 64, tiles of 3 vectors of rows × 8 right-hand sides; 16
//     registers: panels of 32, tiles of 2 vectors of rows × 6 right-hand
//     sides (15 registers), each group of 6 walking down all rows, about
//     2.5 times as fast as the 32-register order with 2 × 4 tiles. With 16
//     registers the tiles of columns of 256 rows or more start on the
//     matrix's cache lines (tile_column_lines), and at n a multiple of
//     512 and at least 32 right-hand sides, the right-hand sides are
//     rotated in place for the solve (right_looking_rotated): 5-20 %
//     faster at n = 512 - 1024 on Zen 3, more when the right-hand sides
//     and the matrix share their offset within 4 KiB; panels of 8 and 16
//     were slower there. With fewer right-hand sides the rotation did not
//     pay: 8 took 1.12 (n = 1024) and 1.16 (n = 512) times as long, 16
//     1.04 at n = 512;
//   many right-hand sides, row-major: left-looking, tiles of one vector of
//     rows × 16 right-hand sides (× 8 with 16 registers), so that each
//     transposed block serves many right-hand sides; with two vectors of
//     rows the compiler keeps every broadcast for the second one and
//     spills. With 16 registers and n a multiple of 512, × 4: the W rows
//     of L and the right-hand sides' rows are then all 4 KiB apart, one L1
//     set of 8 ways for W + K streams, and × 8 is half as fast.
//
// Up to 16 unknowns the frame takes the plain loop instead (see frame.h).
template <class Layout, bool Unit>
TRISOLVE_KERNEL void forward_pivots(const double* matrix, double* rhs, index n, index nrhs,
                                    index count)
{
    using V = simd::Wide;
    namespace fk = forward_kernels;
    constexpr bool wide_file = fk::vector_registers == 32;
    constexpr int cm_rows = wide_file ? 3 : 2, cm_rhs = wide_file ? 8 : 6;
    constexpr index cm_panel = wide_file ? 64 : 32;
    constexpr int rm_rhs = wide_file ? 16 : 8;
    constexpr bool sse2 = V::width == 2;
    if constexpr (!wide_file && std::is_same_v<Layout, ColMajor>) {
        if (nrhs == 1 && n <= 512)
            return fk::right_looking_one<V, Unit, 4, 8>(matrix, rhs, n, count);
        if (nrhs >= 32 && n % 512 == 0)
            return fk::right_looking_rotated<V, Unit, cm_rows, cm_rhs, cm_panel>(matrix, rhs, n,
                                                                                 nrhs, count);
    }
    if constexpr (!wide_file && std::is_same_v<Layout, RowMajor>) {
        if (nrhs == 1 && sse2)
            return fk::left_looking_one<V, Unit, 4, 2>(matrix, rhs, n, count);
        if (nrhs == 1 && n % 512 != 0)
            return fk::left_looking_one<V, Unit, 3, 1>(matrix, rhs, n, count);
        if (nrhs == 1)
            return fk::left_looking_one<V, Unit, 2, 1>(matrix, rhs, n, count);
    }
    if constexpr (std::is_same_v<Layout, ColMajor>) {
        if (nrhs == 1 && !wide_file && n % 512 == 0)
            fk::right_looking<V, Layout, Unit, 4, 1, 8>(matrix, rhs, n, nrhs, count);
        else if (nrhs == 1)
            fk::right_looking<V, Layout, Unit, 4, 1, 16>(matrix, rhs, n, nrhs, count);
        else
            fk::right_looking<V, Layout, Unit, cm_rows, cm_rhs, cm_panel>(matrix, rhs, n, nrhs,
                                                                         count);
    } else {
        if (nrhs == 1)
            fk::left_looking<V, Layout, Unit, 1, 1, V::width>(matrix, rhs, n, nrhs, count);
        else if (!wide_file && n % 512 == 0)
            fk::left_looking<V, Layout, Unit, 1, 4, V::width>(matrix, rhs, n, nrhs, count);
        else
            fk::left_looking<V, Layout, Unit, 1, rm_rhs, V::width>(matrix, rhs, n, nrhs, count);
    }
}

#undef TRISOLVE_KERNEL

}  // namespace trisolve
