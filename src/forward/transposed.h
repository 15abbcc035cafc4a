// SPDX-License-Identifier: BSD-3-Clause
// Forward elimination, many right-hand sides, row-major: lanes across the
// right-hand sides, the matrix read along its rows.
//
//   transposed_tiles<V, Unit, C, M>(m, rhs, n, nrhs, count)
//
// Pivots 0 .. count-1, with the contract of forward.h, for the right-hand
// sides in whole groups of B = C·width from the first on; returns how many
// it did (a multiple of B). Their rows [mid, n) are transposed in place
// first (rhs_blocks.h, with the super-blocks' runs) and back before return,
// so that row v of a group is C vectors across its B right-hand sides.
//
// Rows are taken M at a time, in ascending order (left-looking): the M·C
// vectors of rows [e, e+M) first receive every earlier pivot v < e, each
// as C products of the broadcast L(e+r, v) with row v's C vectors, then
// the pivots inside the block in order, each row divided once all pivots
// before it have reached it. Each element thus gets its subtractions in
// pivot order, as the column-oriented order gives them, and the rows from
// count on receive pivots 0 .. count-1 only and are not divided. Per pivot
// a tile loads C vectors of solved values and M broadcasts, read along M
// rows of L where they are stored, for M·C independent chains; the
// column tiles of tiles.h need a W×W transposition of L per W pivots here.
// The earlier pivots (transposed_rows, the same on both paths) and the
// block's own (transposed_own) are two steps, the block's vectors stored
// in their places between them: one copy of the long loop for both paths.
// A block that holds the first failing pivot goes row by row.
//
// Only the group's own right-hand sides are moved, and only values move.
#pragma once

#include "forward/tiles.h"
#include "rhs_blocks.h"

namespace trisolve::inline TRISOLVE_LEVEL::forward_kernels {

// Where row r of one group sits once transposed (transpose_tile): p and the
// step from one of its C vectors to the next; p is null for the rows above
// mid, read and written lane by lane.
struct Place {
    double* p;
    index step;
};

template <index W, index B>
TRISOLVE_KERNEL Place place_of(double* x, index n, index mid, index top, index full, index r)
{
    using namespace rhs_blocks;
    if (r >= top) {
        const index sb = superblock_of<B>(r, top, full);
        const index h = (r - sb) / B, a = (r - sb) % B;
        if (a < blocks_in<B>(sb, top, full))
            return {x + h * n + sb + a * B, W};
        return {x + a * n + sb + h * B, W};
    }
    if (r >= mid)
        return {x + (r - mid) % W * n + mid + (r - mid) / W * W, W * n};
    return {nullptr, 0};
}

// Vector c of row r, at its place; blocks of R > 1 rows lie below mid
// (transposed_group), so only single rows can be read lane by lane.
template <class V, int R>
TRISOLVE_KERNEL V load_at(const double* x, index n, Place at, index c, index r)
{
    if (R > 1 || at.p)
        return V::load(at.p + c * at.step);
    return simd::gather<V>(x + c * V::width * n + r, n);
}

template <class V, int R>
TRISOLVE_KERNEL void store_at(V v, double* x, index n, Place at, index c, index r)
{
    if (R > 1 || at.p)
        v.store(at.p + c * at.step);
    else
        simd::scatter(v, x + c * V::width * n + r, n);
}

// Rows [e, e + R) of one group (R = M, or 1 for the rows left over)
// receive pivots [0, min(e, count)), as laid out by transpose_tile. The
// same for both paths (Unit), so a function of its own: one call per R
// rows, each given up to n pivots.
template <class V, class Layout, int C, int R>
[[gnu::noinline]] void transposed_rows(const double* m, double* x, index n, index count,
                                       index mid, index top, index full, index e)
{
    using namespace rhs_blocks;
    constexpr index W = V::width, B = C * W;
    const index cs = W * n;  // narrow blocks: from one vector to the next
    const auto place = [&](index r) __attribute__((always_inline)) {
        return place_of<W, B>(x, n, mid, top, full, r);
    };

    V acc[R][C];
    Place own[R];
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
        own[r] = place(e + r);
#pragma GCC unroll 8
        for (int c = 0; c < C; ++c)
            acc[r][c] = load_at<V, R>(x, n, own[r], c, e + r);
    }
    const auto pivot = [&](index v, const double* p, index step) __attribute__((always_inline)) {
        V xv[C];
#pragma GCC unroll 8
        for (int c = 0; c < C; ++c)
            xv[c] = p ? V::load(p + c * step) : simd::gather<V>(x + c * cs + v, n);
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r) {
            const V u = V::broadcast(m[Layout::at(e + r, v, n)]);
#pragma GCC unroll 8
            for (int c = 0; c < C; ++c)
                acc[r][c] = acc[r][c] - u * xv[c];
        }
    };

    const index pe = e < count ? e : count;
    index v = 0;
    for (; v < mid && v < pe; ++v)
        pivot(v, nullptr, 0);
    for (; v < top && v < pe; ++v)
        pivot(v, place(v).p, cs);
    // Super-block by super-block from top on: the rows in runs, then the
    // rest of each block's rows n apart.
    for (index sb = top; sb < pe; sb = next_superblock<B>(sb, full)) {
        const index q = blocks_in<B>(sb, top, full);
        for (index h = 0; h < q; ++h) {
            const index base = sb + h * B;
            if (base >= pe)
                break;
            const index end = pe - base < B ? pe - base : B;
            index a = 0;
            for (; a < q && a < end; ++a)
                pivot(base + a, x + h * n + sb + a * B, W);
            for (; a < end; ++a)
                pivot(base + a, x + a * n + base, W);
        }
    }

#pragma GCC unroll 8
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 8
        for (int c = 0; c < C; ++c)
            store_at<V, R>(acc[r][c], x, n, own[r], c, e + r);
}

// Rows and pivots [e, e + R) of one group, all below count, every earlier pivot
// having reached them (transposed_rows): each row divided (not when Unit)
// once the pivots before it have reached it, then given to the rows below
// it in the block.
template <class V, class Layout, bool Unit, int C, int R>
TRISOLVE_KERNEL void transposed_own(const double* m, double* x, index n, index mid, index top,
                                    index full, index e)
{
    constexpr index W = V::width, B = C * W;
    V acc[R][C];
    Place own[R];
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
        own[r] = place_of<W, B>(x, n, mid, top, full, e + r);
#pragma GCC unroll 8
        for (int c = 0; c < C; ++c)
            acc[r][c] = load_at<V, R>(x, n, own[r], c, e + r);
    }
    solve_own_rows<V, Layout, Unit, C, R>(m, acc, n, e);
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 8
        for (int c = 0; c < C; ++c)
            store_at<V, R>(acc[r][c], x, n, own[r], c, e + r);
}

// transpose_tile for a group, one copy for both paths (Unit).
template <class V, int C>
[[gnu::noinline]] void transpose_group(double* x, index n, index mid, index top, bool restore)
{
    rhs_blocks::transpose_tile<V, C, true>(x, n, mid, top, restore);
}

// One group of B right-hand sides from x on.
template <class V, class Layout, bool Unit, int C, int M>
[[gnu::noinline]] void transposed_group(const double* m, double* x, index n, index count)
{
    using namespace rhs_blocks;
    constexpr index W = V::width, B = C * W;
    const index top = n % B;
    const index mid = top % W;
    const index full = full_from<B>(n, top);
    transpose_group<V, C>(x, n, mid, top, false);
    // Blocks of M rows, and the rows one at a time above mid, where fewer
    // than M are left or where count falls inside a block: each row receives
    // every pivot before it, in order, before its own.
    for (index e = 0; e < n;) {
        if (e >= mid && e + M <= n && (e + M <= count || e >= count)) {
            transposed_rows<V, Layout, C, M>(m, x, n, count, mid, top, full, e);
            if (e < count)
                transposed_own<V, Layout, Unit, C, M>(m, x, n, mid, top, full, e);
            e += M;
        } else {
            transposed_rows<V, Layout, C, 1>(m, x, n, count, mid, top, full, e);
            if (e < count)
                transposed_own<V, Layout, Unit, C, 1>(m, x, n, mid, top, full, e);
            ++e;
        }
    }
    transpose_group<V, C>(x, n, mid, top, true);
}

template <class V, class Layout, bool Unit, int C, int M>
TRISOLVE_KERNEL index transposed_tiles(const double* m, double* rhs, index n, index nrhs,
                                       index count)
{
    constexpr index B = C * V::width;
    index k = 0;
    for (; k + B <= nrhs; k += B)
        transposed_group<V, Layout, Unit, C, M>(m, rhs + k * n, n, count);
    return k;
}

}  // namespace trisolve::inline TRISOLVE_LEVEL::forward_kernels
