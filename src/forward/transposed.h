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
//
// Only the group's own right-hand sides are moved, and only values move.
#pragma once

#include "forward/tiles.h"
#include "rhs_blocks.h"

namespace trisolve::inline TRISOLVE_LEVEL::forward_kernels {

// Rows [e, e + R) of one group (R = M, or 1 for the rows left over)
// receive pivots [0, min(e + R, count)), as laid out by transpose_tile.
template <class V, class Layout, bool Unit, int C, int R>
TRISOLVE_KERNEL void transposed_rows(const double* m, double* x, index n, index count,
                                     index mid, index top, index full, index e)
{
    using namespace rhs_blocks;
    constexpr index W = V::width, B = C * W;
    const index cs = W * n;  // narrow blocks: from one vector to the next
    struct Place {
        double* p;
        index step;
    };
    const auto place = [&](index r) __attribute__((always_inline)) -> Place {
        if (r >= top) {
            const index sb = superblock_of<B>(r, top, full);
            const index h = (r - sb) / B, a = (r - sb) % B;
            if (a < blocks_in<B>(sb, top, full))
                return {x + h * n + sb + a * B, W};
            return {x + a * n + sb + h * B, W};
        }
        if (r >= mid)
            return {x + (r - mid) % W * n + mid + (r - mid) / W * W, cs};
        return {nullptr, 0};
    };

    V acc[R][C];
    Place own[R];
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
        own[r] = place(e + r);
#pragma GCC unroll 8
        for (int c = 0; c < C; ++c)
            acc[r][c] = own[r].p ? V::load(own[r].p + c * own[r].step)
                                 : simd::gather<V>(x + c * cs + e + r, n);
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

    // The block's own pivots, in order.
#pragma GCC unroll 8
    for (int i = 0; i < R; ++i) {
        if (e + i >= count)
            break;
        if constexpr (!Unit) {
            const V d = V::broadcast(m[diagonal_at(e + i, n)]);
#pragma GCC unroll 8
            for (int c = 0; c < C; ++c)
                acc[i][c] = acc[i][c] / d;
        }
#pragma GCC unroll 8
        for (int r = i + 1; r < R; ++r) {
            const V u = V::broadcast(m[Layout::at(e + r, e + i, n)]);
#pragma GCC unroll 8
            for (int c = 0; c < C; ++c)
                acc[r][c] = acc[r][c] - u * acc[i][c];
        }
    }
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 8
        for (int c = 0; c < C; ++c) {
            if (own[r].p)
                acc[r][c].store(own[r].p + c * own[r].step);
            else
                simd::scatter(acc[r][c], x + c * cs + e + r, n);
        }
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
    transpose_tile<V, C, true>(x, n, mid, top, false);
    index e = 0;
    for (; e + M <= n; e += M)
        transposed_rows<V, Layout, Unit, C, M>(m, x, n, count, mid, top, full, e);
    for (; e < n; ++e)
        transposed_rows<V, Layout, Unit, C, 1>(m, x, n, count, mid, top, full, e);
    transpose_tile<V, C, true>(x, n, mid, top, true);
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
