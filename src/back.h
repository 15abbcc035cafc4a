// SPDX-License-Identifier: BSD-3-Clause
// Back substitution after the pivot tests.
//
//   back_pivots<Layout, Unit>(matrix, rhs, n, nrhs, count)
//
// computes rows n-1 down to lo = n-count of nrhs >= 1 right-hand sides;
// rows 0 .. lo-1 are not touched. For every row i and right-hand side k:
//
//   x(i,k) = ((...((b(i,k) - U(i,i+1)·x(i+1,k)) - U(i,i+2)·x(i+2,k)) - ...)
//             - U(i,n-1)·x(n-1,k)) / U(i,i)            (no division when Unit)
//
// one sequential chain in ascending column order: every product rounded,
// then every difference, never split into partial sums. The chain of row i
// begins with x(i+1), the last value computed, so the rows of one
// right-hand side cannot overlap; what can run side by side are the chains
// of different right-hand sides.
//
// Tile: C vectors of V::width right-hand sides (C·width chains), one row at
// a time for all of them. Each matrix element is loaded once per row and
// broadcast to the whole tile; the products are independent of the chains
// and run ahead of them. C is 8 with AVX-512, NEON and SSE2; with AVX2 6,
// or 8 from 768 rows on (see wide_vectors below).
//
// Vectors run across right-hand sides, so a tile needs x(v, k .. k+C·width-1)
// as C vectors, while the block stores each right-hand side contiguously.
// So the tile's rows are transposed in place first, and back at the end:
//
//   rows [top, n):     square blocks of B = C·width rows. Row v's values for
//                      all the tile's right-hand sides then sit contiguously
//                      at x + (v - b)·n + b, b the block's first row: one
//                      run of C vectors, the next row's run n further on.
//                      With 16 registers the blocks are then regrouped in
//                      super-blocks of B blocks (B·B rows, a partial one of
//                      q < B blocks first, right from top, the full ones
//                      after it up to n): chunk (slot a, block h) and
//                      (slot h, block a) trade places for a, h < q. Row
//                      sb + h·B + a with a < q then sits at x + h·n + sb +
//                      a·B, right after row sb + h·B + a - 1: a chain
//                      streams up to B·B values in a row instead of jumping
//                      n elements from row to row. When 8n is a multiple of
//                      4 KiB those jumps put all rows of a block into the
//                      same L1 sets, which lose lines between loads of the
//                      same line; on an AMD EPYC (Zen 3) the runs doubled
//                      the speed at n = 512 - 4096 (row-major). AVX-512
//                      keeps the plain square blocks, as measured there.
//   rows [mid, top):   fewer than B rows: width×width blocks per vector, so
//                      vector c of row v sits at x + (c·width + v - b)·n + b.
//   rows [lo, mid):    fewer than width rows: read and written lane by lane.
//
// Transposing only moves values, and only rows lo .. n-1 are moved: the
// rows above stay untouched.
//
// Fewer right-hand sides than a vector's width run as scalar chains, all of
// them in one tile (V = Scalar, C of them). One right-hand side alone is
// the plain chain with x(i+1) carried in a register into the next row,
// unrolled by a cache line of U; row-major, row i-1 is prefetched while
// row i runs, since walking the rows backwards defeats the hardware's
// prefetch at every page. Systems too small for a transposed block use
// the plain loop of reference.h.
//
// No working memory beyond the tile's registers; the right-hand-side block
// itself holds the transposed blocks. Each tile shape is a function of its
// own, with a stack frame of its own; everything else is inlined.
#pragma once

#include <type_traits>

#include "contract.h"
#include "reference.h"
#include "simd.h"

namespace trisolve::inline TRISOLVE_LEVEL {

namespace back_kernel {

// The width×width block at p (rows of the right-hand-side block n apart),
// transposed in registers.
template <class V>
[[gnu::always_inline]] inline void load_transposed(const double* p, index n, V (&r)[V::width])
{
    for (index j = 0; j < V::width; ++j)
        r[j] = V::load(p + j * n);
    simd::transpose(r);
}

template <class V>
[[gnu::always_inline]] inline void store_rows(double* p, index n, const V (&r)[V::width])
{
    for (index j = 0; j < V::width; ++j)
        r[j].store(p + j * n);
}

// Whether the square blocks are regrouped into runs of rows (see above).
inline constexpr bool runs = simd::Wide::width != 8;

// Super-blocks: B·B rows each, from row `full` = top + (n - top) mod B·B
// to n; the rows between top and full (fewer than B·B, a multiple of B)
// form one partial super-block below them. It goes first, at the rows the
// fewest chains read: row v is read by every row above it, so rows near n
// are read the most, and a partial super-block's rows are only partly in
// runs. All of them in runs too (an in-place transposition of its chunks
// by their cycles, undone before return; below 128 rows left as square
// blocks) measured within 3 % either way at n = 64 - 1000 on the AMD EPYC
// (Zen 3), with tiles of 6 or 8 vectors alike, so it is not done.
template <index B>
[[gnu::always_inline]] inline index full_from(index n, index top)
{
    return top + (n - top) % (B * B);
}

// The first row of the super-block holding row r (top <= r < n).
template <index B>
[[gnu::always_inline]] inline index superblock_of(index r, index top, index full)
{
    return r < full ? top : full + (r - full) / (B * B) * (B * B);
}

// Blocks in super-block sb, and the next super-block's first row.
template <index B>
[[gnu::always_inline]] inline index blocks_in(index sb, index top, index full)
{
    return sb < full ? (full - top) / B : B;
}

template <index B>
[[gnu::always_inline]] inline index next_superblock(index sb, index full)
{
    return sb < full ? full : sb + B * B;
}

// The square blocks of one super-block (B blocks of B rows from sb, fewer
// in the first): chunk (slot s, block h) trades places with (slot h, block
// s), for s, h below the super-block's block count. A chunk is one row's
// B values after the square transposition, so row sb + h·B + r (r below
// the block count) then sits in slot h at sb + r·B, the next row right
// after it. Applied twice it restores them.
template <class V, int C>
[[gnu::always_inline]] inline void swap_chunks(double* x, index n, index top)
{
    constexpr index W = V::width, B = C * W;
    const index full = full_from<B>(n, top);
    for (index sb = top; sb < n; sb = next_superblock<B>(sb, full)) {
        const index q = blocks_in<B>(sb, top, full);
        for (index h = 1; h < q; ++h)
            for (index r = 0; r < h; ++r) {
                double* a = x + r * n + sb + h * B;
                double* b = x + h * n + sb + r * B;
#pragma GCC unroll 8
                for (index c = 0; c < C; ++c) {
                    const V va = V::load(a + c * W), vb = V::load(b + c * W);
                    vb.store(a + c * W);
                    va.store(b + c * W);
                }
            }
    }
}

// Transposes the tile's rows [mid, n) in place, as laid out above; with
// `restore`, undoes it.
template <class V, int C>
[[gnu::always_inline]] inline void transpose_tile(double* x, index n, index mid, index top,
                                                  bool restore)
{
    constexpr index W = V::width, B = C * W;
    if (runs && B > 1 && restore)
        swap_chunks<V, C>(x, n, top);
    // Square blocks: sub-blocks (p, q) and (q, p) trade places, transposed.
    for (index b = top; b < n; b += B)
        for (index p = 0; p < C; ++p)
            for (index q = p; q < C; ++q) {
                double* pq = x + p * W * n + b + q * W;
                double* qp = x + q * W * n + b + p * W;
                V r[W], t[W];
                load_transposed(pq, n, r);
                load_transposed(qp, n, t);
                store_rows(qp, n, r);
                store_rows(pq, n, t);
            }
    if (runs && B > 1 && !restore)
        swap_chunks<V, C>(x, n, top);
    // Narrow blocks, one per vector.
    if constexpr (W > 1)
        for (index b = mid; b < top; b += W)
            for (index c = 0; c < C; ++c) {
                double* p = x + c * W * n + b;
                V r[W];
                load_transposed(p, n, r);
                store_rows(p, n, r);
            }
}

// Whether a tile of C vectors keeps row i+1 in registers besides row i.
template <int C>
inline constexpr bool keep_previous = 2 * C + 2 <= simd::vector_registers;

template <class V, int C, class Layout, bool Unit>
[[gnu::noinline]] void solve_tile(const double* m, double* x, index n, index lo)
{
    constexpr index W = V::width, B = C * W;
    constexpr bool prefetch_rows = B == 1 && std::is_same_v<Layout, RowMajor>;
    const index top = n - (n - lo) / B * B;
    const index mid = top - (top - lo) / W * W;
    const index cs = W * n;  // narrow blocks: from one vector to the next
    const index full = full_from<B>(n, top);
    transpose_tile<V, C>(x, n, mid, top, false);

    // Where row r's values sit for the tile, and how far apart its vectors
    // are (no place: lane by lane).
    struct Place {
        double* p;
        index step;
    };
    auto place = [&](index r) __attribute__((always_inline)) -> Place {
        if (r >= top) {
            const index sb = superblock_of<B>(r, top, full);
            const index h = (r - sb) / B, a = (r - sb) % B;
            if (runs && a < blocks_in<B>(sb, top, full))
                return {x + h * n + sb + a * B, W};
            return {x + a * n + sb + h * B, W};
        }
        if (r >= mid)
            return {x + (r - mid) % W * n + mid + (r - mid) / W * W, cs};
        return {nullptr, 0};
    };
    auto store = [&](index r, const V* values) __attribute__((always_inline)) {
        const Place at = place(r);
#pragma GCC unroll 8
        for (index c = 0; c < C; ++c) {
            if (at.p)
                values[c].store(at.p + c * at.step);
            else
                simd::scatter(values[c], x + c * cs + r, n);
        }
    };

    // Row i, and row i+1 (final, not yet stored) while both fit the
    // registers; otherwise row i+1 is stored as row i begins.
    constexpr bool keep = keep_previous<C>;
    V s[C] = {}, prev[keep ? C : 1] = {};
    for (index i = n - 1; i >= lo; --i) {
        // s = b(i), then the first term, with x(i+1) from the register.
        const Place own = place(i);
        const bool first = i + 1 < n;
        const V u1 = V::broadcast(first ? m[Layout::at(i, i + 1, n)] : 0.0);
        if constexpr (keep) {
#pragma GCC unroll 8
            for (index c = 0; c < C; ++c) {
                const V b =
                    own.p ? V::load(own.p + c * own.step) : simd::gather<V>(x + c * cs + i, n);
                s[c] = first ? b - u1 * prev[c] : b;
            }
        } else {
            // Row i+1 goes out vector by vector as its register is reused.
            const Place below = first ? place(i + 1) : Place{nullptr, 0};
#pragma GCC unroll 8
            for (index c = 0; c < C; ++c) {
                const V b =
                    own.p ? V::load(own.p + c * own.step) : simd::gather<V>(x + c * cs + i, n);
                const V t = first ? b - u1 * s[c] : b;
                if (first) {
                    if (below.p)
                        s[c].store(below.p + c * below.step);
                    else
                        simd::scatter(s[c], x + c * cs + i + 1, n);
                }
                s[c] = t;
            }
        }

        // One chain alone, row-major: ask for row i-1 while row i runs.
        const bool next_row = prefetch_rows && i > lo;

        index v = i + 2;
        for (; v < mid; ++v) {
            const V u = V::broadcast(m[Layout::at(i, v, n)]);
#pragma GCC unroll 8
            for (index c = 0; c < C; ++c)
                s[c] = s[c] - u * simd::gather<V>(x + c * cs + v, n);
        }
        for (; v < top; ++v) {
            const V u = V::broadcast(m[Layout::at(i, v, n)]);
            const double* p = place(v).p;
#pragma GCC unroll 8
            for (index c = 0; c < C; ++c)
                s[c] = s[c] - u * V::load(p + c * cs);
        }
        if constexpr (B == 1) {
            // One chain, unrolled by a cache line of U (row-major).
            for (; v + 8 <= n; v += 8) {
                if (next_row)
                    simd::prefetch<2>(m, Layout::at(i - 1, v, n));
#pragma GCC unroll 8
                for (index j = 0; j < 8; ++j)
                    s[0] = s[0] - V::broadcast(m[Layout::at(i, v + j, n)]) * V::load(x + v + j);
            }
            for (; v < n; ++v)
                s[0] = s[0] - V::broadcast(m[Layout::at(i, v, n)]) * V::load(x + v);
        } else if (v < n) {
            // Super-block by super-block, block by block from v's on: C
            // vectors in a row per element of U, the rows in runs first.
            for (index sb = superblock_of<B>(v, top, full); sb < n;
                 sb = next_superblock<B>(sb, full)) {
                const index q = blocks_in<B>(sb, top, full), in_runs = runs ? q : 0;
                index h = v > sb ? (v - sb) / B : 0, a = v > sb ? (v - sb) % B : 0;
                for (; h < q; ++h, a = 0) {
                    const index base = sb + h * B;
                    for (; a < in_runs; ++a) {
                        const V u = V::broadcast(m[Layout::at(i, base + a, n)]);
                        const double* p = x + h * n + sb + a * B;
#pragma GCC unroll 8
                        for (index c = 0; c < C; ++c)
                            s[c] = s[c] - u * V::load(p + c * W);
                    }
                    for (; a < B; ++a) {
                        const V u = V::broadcast(m[Layout::at(i, base + a, n)]);
                        const double* p = x + a * n + base;
#pragma GCC unroll 8
                        for (index c = 0; c < C; ++c)
                            s[c] = s[c] - u * V::load(p + c * W);
                    }
                }
            }
        }

        // Row i+1 goes out only now. Stored right after its division, it
        // would hold up this row's loads whose addresses match it below
        // 4 KiB until the division was done.
        if constexpr (keep)
            if (first)
                store(i + 1, prev);
        if constexpr (!Unit) {
            const V d = V::broadcast(m[diagonal_at(i, n)]);
#pragma GCC unroll 8
            for (index c = 0; c < C; ++c)
                s[c] = s[c] / d;
        }
        if constexpr (keep)
#pragma GCC unroll 8
            for (index c = 0; c < C; ++c)
                prev[c] = s[c];
    }
    if constexpr (keep)
        store(lo, prev);
    else
        store(lo, s);

    transpose_tile<V, C>(x, n, mid, top, true);
}

// A tile of exactly `count` vectors (1 .. C), chosen at compile time.
template <class V, int C, class Layout, bool Unit>
[[gnu::always_inline]] inline void solve_tile_of(const double* m, double* x, index n, index lo,
                                                 index count)
{
    if constexpr (C > 0) {
        if (count == C)
            solve_tile<V, C, Layout, Unit>(m, x, n, lo);
        else
            solve_tile_of<V, C - 1, Layout, Unit>(m, x, n, lo, count);
    }
}

// Vectors of chains per tile: eight cover the subtraction's latency on both
// vector ports. A tile holds 2·C + 2 vector registers (row i, row i+1 and
// two operands): eight fit the 32 registers of AVX-512 and NEON, six the
// 16 of SSE2/AVX.
inline constexpr int max_vectors = simd::vector_registers == 32 ? 8 : 6;

// With 16 registers, tiles of eight vectors (row i alone in registers, row
// i+1 stored as the next row begins): each element of U then serves 8
// vectors of right-hand sides instead of 6. With AVX2 from 768 rows on,
// where at n = 1024 the tile's 1024 rows also fill one super-block
// exactly: on the AMD EPYC (Zen 3) 10-25 % faster at n = 768 - 2048 in
// both orders, and 5-15 % slower at n = 256 - 512, where the partial
// super-block leaves part of the rows n apart. With SSE2 at every size,
// since its broadcast of U(i,v) costs a load and a shuffle: 13-19 % faster
// at n = 64 and 256.
inline constexpr int wide_vectors = max_vectors == 6 ? 8 : max_vectors;
inline constexpr index wide_from = simd::Wide::width == 2 ? 0 : 768;

// Tiles of C vectors over nrhs - k right-hand sides from k on, then one of
// fewer vectors; returns the right-hand sides done.
template <class V, int C, class Layout, bool Unit>
[[gnu::always_inline]] inline index solve_tiles(const double* m, double* x, index n, index nrhs,
                                                index lo)
{
    constexpr index W = V::width;
    index k = 0;
    for (; nrhs - k >= C * W; k += C * W)
        solve_tile<V, C, Layout, Unit>(m, x + k * n, n, lo);
    if (const index vectors = (nrhs - k) / W; vectors > 0) {
        solve_tile_of<V, C - 1, Layout, Unit>(m, x + k * n, n, lo, vectors);
        k += vectors * W;
    }
    return k;
}

}  // namespace back_kernel

template <class Layout, bool Unit>
[[gnu::always_inline]] inline void back_pivots(const double* matrix, double* rhs, index n,
                                               index nrhs, index count)
{
    using V = simd::Wide;
    using namespace back_kernel;
    constexpr index W = V::width;
    const index lo = n - count;
    if (count < W || (n <= 16 && nrhs < W)) {
        // Too small for tiles to pay for themselves (fewer rows than one
        // transposed block, or a few short chains): the plain loop.
        for (index i = n - 1; i >= lo; --i)
            for (index k = 0; k < nrhs; ++k)
                rhs[k * n + i] = reference::back_element<Layout, Unit>(matrix, rhs + k * n, n, i);
        return;
    }
    const index k = wide_vectors != max_vectors && count >= wide_from
                        ? solve_tiles<V, wide_vectors, Layout, Unit>(matrix, rhs, n, nrhs, lo)
                        : solve_tiles<V, max_vectors, Layout, Unit>(matrix, rhs, n, nrhs, lo);
    // Fewer than one vector's worth left: scalar chains, side by side.
    if (k < nrhs)
        solve_tile_of<simd::Scalar, W - 1, Layout, Unit>(matrix, rhs + k * n, n, lo, nrhs - k);
}

}  // namespace trisolve
