// SPDX-License-Identifier: BSD-3-Clause
// Forward elimination's register tiles and the updates built from them.
//
//   update<V, Layout, M, K>(m, rhs, n, nrhs, rb, re, pb, pe)
//   solve_own_rows<V, Layout, Unit, C, R>(m, acc, n, e)   a tile across right-hand sides
//
// Rows [rb, re) of every right-hand side receive pivots [pb, pe), in
// order: x(e, k) <- x(e, k) - L(e, p)·x(p, k) for p = pb, pb+1, ..., pe-1,
// each product rounded, then the difference. Every x(p, k) with p in
// [pb, pe) must be final, and rows [rb, re) must lie below pe; nothing but
// those rows and L(rb .. re-1, pb .. pe-1) is touched.
//
// Register tiles of M·W rows × K right-hand sides (W the vector width) are
// loaded from the block, given the pivots in order and stored back. Lanes
// run across rows: a tile needs column segments L(e .. e+W-1, p), which are
// W consecutive values in column-major storage and, in row-major storage,
// the columns of a W×W block of row segments transposed in registers. Rows
// left over below the last whole tile get the same subtractions one element
// at a time, each in its own chain. The tiles of one update touch disjoint
// elements, so their order is free: with 16 registers each group of K
// right-hand sides goes down all rows, with 32 each row tile goes across
// all right-hand sides (groups_walk_down).
//
// Also here, for every shape: TRISOLVE_KERNEL (forward.h undefines it), the
// register count, the prefetch distances and the line alignment of column
// tiles (line_start). Prefetch hints may name any address: they read
// nothing and cannot fault.
#pragma once

#include <bit>
#include <cstdint>
#include <type_traits>

#include "contract.h"
#include "simd.h"

namespace trisolve::inline TRISOLVE_LEVEL::forward_kernels {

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

// How far ahead the row blocks ask for the matrix along a row, in elements
// (eight cache lines): they read several rows at once, more streams than
// the hardware prefetchers follow.
inline constexpr index row_ahead = 64;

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
            // The next row tile's segment of this column, one tile's time
            // ahead in either order of the tiles: asking for columns
            // further on in this tile was slower on the AVX2 machine (at
            // n = 1024 those segments all fall into one L1 set and evict
            // each other), and walking across, on the AMD EPYC (Zen 4),
            // 1.05 - 1.18 times as long at n = 1000 - 2000, 64 and 512
            // right-hand sides.
            constexpr int lines = (M * W * 8 + 63) / 64;
#pragma GCC unroll 4
            for (int r = 0; r < lines; ++r)
                prefetch(m, p * n + e + M * W + r * 8);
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

// update as a function of its own: it does not depend on the diagonal
// path, so both paths of a shape (Unit) call this one copy. Each call
// covers a whole panel or row block, so the call costs nothing measurable.
template <class V, class Layout, int M, int K>
[[gnu::noinline]] void update_apart(const double* m, double* rhs, index n, index nrhs, index rb,
                                    index re, index pb, index pe)
{
    update<V, Layout, M, K>(m, rhs, n, nrhs, rb, re, pb, pe);
}

// Rows [e, e + R) of a register tile whose lanes run across right-hand
// sides, every earlier pivot having reached them: each row divided by
// L(e + q, e + q) (not when Unit), then given to the rows below it, in
// pivot order.
template <class V, class Layout, bool Unit, int C, int R>
TRISOLVE_KERNEL void solve_own_rows(const double* m, V (&acc)[R][C], index n, index e)
{
#pragma GCC unroll 8
    for (int q = 0; q < R; ++q) {
        if constexpr (!Unit) {
            const V d = V::broadcast(m[diagonal_at(e + q, n)]);
#pragma GCC unroll 8
            for (int c = 0; c < C; ++c)
                acc[q][c] = acc[q][c] / d;
        }
#pragma GCC unroll 8
        for (int r = q + 1; r < R; ++r) {
            const V u = V::broadcast(m[Layout::at(e + r, e + q, n)]);
#pragma GCC unroll 8
            for (int c = 0; c < C; ++c)
                acc[r][c] = acc[r][c] - u * acc[q][c];
        }
    }
}

}  // namespace trisolve::inline TRISOLVE_LEVEL::forward_kernels
