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
// and run ahead of them.
//
// Vectors run across right-hand sides, so a tile needs x(v, k .. k+width-1)
// as one vector, while the block stores each right-hand side contiguously.
// The tile's full width×width blocks in rows [top, n) are transposed in
// place first and back at the end: in between, vector c of row v sits at
//   x + (c·width + v - b)·n + b,   b the first row of v's block,
// a contiguous load. The rows [lo, top) above the first full block (fewer
// than width) are read and written lane by lane. Transposing only moves
// values, and only rows lo .. n-1 are moved: the rows above stay untouched.
//
// One right-hand side is the same kernel with V = Scalar and C = 1: the
// plain chain, with x(i+1) carried in a register into the next row.
//
// No working memory beyond the tile's registers; the right-hand-side block
// itself holds the transposed blocks. Everything is inlined into the entry
// points, which call nothing.
#pragma once

#include "contract.h"
#include "simd.h"

namespace trisolve {

namespace back_kernel {

// Transposes, in place, each full width×width block of rows [top, n) of the
// tile's C vectors of right-hand sides. Applied twice it restores the block.
template <class V, int C>
[[gnu::always_inline]] inline void transpose_blocks(double* x, index n, index top)
{
    constexpr index W = V::width;
    if constexpr (W > 1) {
        for (index b = top; b < n; b += W)
            for (int c = 0; c < C; ++c) {
                double* p = x + c * W * n + b;
                V r[W];
                for (index j = 0; j < W; ++j)
                    r[j] = V::load(p + j * n);
                simd::transpose(r);
                for (index j = 0; j < W; ++j)
                    r[j].store(p + j * n);
            }
    }
}

template <class V, int C, class Layout, bool Unit>
[[gnu::always_inline]] inline void solve_tile(const double* m, double* x, index n, index lo)
{
    constexpr index W = V::width;
    const index top = lo + (n - lo) % W;
    const index cs = W * n;  // from one vector's right-hand sides to the next
    transpose_blocks<V, C>(x, n, top);

    V s[C] = {};
    for (index i = n - 1; i >= lo; --i) {
        // s = b(i), then the first term, with x(i+1) still in s.
        const bool first = i + 1 < n;
        const V u1 = V::broadcast(first ? m[Layout::at(i, i + 1, n)] : 0.0);
        double* own = nullptr;
        if (i >= top) {
            const index b = top + (i - top) / W * W;
            own = x + (i - b) * n + b;
        }
#pragma GCC unroll 8
        for (int c = 0; c < C; ++c) {
            const V b = own ? V::load(own + c * cs) : simd::gather<V>(x + c * cs + i, n);
            s[c] = first ? b - u1 * s[c] : b;
        }

        index v = i + 2;
        // Rows above the first full block: lane by lane.
        for (; v < top; ++v) {
            const V u = V::broadcast(m[Layout::at(i, v, n)]);
#pragma GCC unroll 8
            for (int c = 0; c < C; ++c)
                s[c] = s[c] - u * simd::gather<V>(x + c * cs + v, n);
        }
        if (v < n) {
            // The rest of v's block, then whole blocks.
            index b = top + (v - top) / W * W;
            for (index a = v - b; a < W; ++a) {
                const V u = V::broadcast(m[Layout::at(i, b + a, n)]);
                const double* p = x + a * n + b;
#pragma GCC unroll 8
                for (int c = 0; c < C; ++c)
                    s[c] = s[c] - u * V::load(p + c * cs);
            }
            for (b += W; b < n; b += W) {
                for (index a = 0; a < W; ++a) {
                    const V u = V::broadcast(m[Layout::at(i, b + a, n)]);
                    const double* p = x + a * n + b;
#pragma GCC unroll 8
                    for (int c = 0; c < C; ++c)
                        s[c] = s[c] - u * V::load(p + c * cs);
                }
            }
        }

        if constexpr (!Unit) {
            const V d = V::broadcast(m[diagonal_at(i, n)]);
#pragma GCC unroll 8
            for (int c = 0; c < C; ++c)
                s[c] = s[c] / d;
        }
#pragma GCC unroll 8
        for (int c = 0; c < C; ++c) {
            if (own)
                s[c].store(own + c * cs);
            else
                simd::scatter(s[c], x + c * cs + i, n);
        }
    }

    transpose_blocks<V, C>(x, n, top);
}

// A tile of exactly `count` vectors (1 .. C), chosen at compile time.
template <class V, int C, class Layout, bool Unit>
[[gnu::always_inline]] inline void solve_tile_of(const double* m, double* x, index n, index lo, index count)
{
    if constexpr (C > 0) {
        if (count == C)
            solve_tile<V, C, Layout, Unit>(m, x, n, lo);
        else
            solve_tile_of<V, C - 1, Layout, Unit>(m, x, n, lo, count);
    }
}

// Chains in flight per tile: enough to cover the subtraction's latency on
// both vector ports.
inline constexpr int max_vectors = 8;

}  // namespace back_kernel

template <class Layout, bool Unit>
[[gnu::always_inline]] inline void back_pivots(const double* matrix, double* rhs, index n, index nrhs, index count)
{
    using V = simd::Wide;
    using namespace back_kernel;
    constexpr index W = V::width;
    const index lo = n - count;
    index k = 0;
    for (; nrhs - k >= max_vectors * W; k += max_vectors * W)
        solve_tile<V, max_vectors, Layout, Unit>(matrix, rhs + k * n, n, lo);
    if (const index vectors = (nrhs - k) / W; vectors > 0) {
        solve_tile_of<V, max_vectors - 1, Layout, Unit>(matrix, rhs + k * n, n, lo, vectors);
        k += vectors * W;
    }
    // Fewer than one vector's worth left: one scalar chain per right-hand side.
    if (k < nrhs)
        solve_tile_of<simd::Scalar, W - 1, Layout, Unit>(matrix, rhs + k * n, n, lo, nrhs - k);
}

}  // namespace trisolve
