// SPDX-License-Identifier: BSD-3-Clause
// Forward elimination, one right-hand side, row-major: left-looking in
// blocks of M·W rows.
//
//   left_looking_one<V, Unit, M, Lines>(m, x, n, count)
//
// Pivots 0 .. count-1 of the one right-hand side x, with the contract of
// forward.h.
//
// Each row's chain runs down its row in one vector lane, so a block of W
// rows' values in W columns has to be transposed; M such blocks of rows
// (M·W rows) are given the same W pivots in turn, so that M chains per lane
// hide the subtraction's latency.
#pragma once

#include <type_traits>

#include "forward/tiles.h"
#include "forward/triangle.h"

namespace trisolve::inline TRISOLVE_LEVEL::forward_kernels {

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
//
// AVX-512 multiplies first too: each of the W row segments of a block
// times one load of x(p .. p+W-1), the W products transposed, then
// subtracted. The same 24 shuffles per W×W block as transposing the
// matrix, but each row's load is its multiply's operand and no pivot value
// is broadcast: 0.90 - 0.97 of the time at n = 360 - 2048 on the AMD EPYC
// (Zen 4). The shuffles bind there: a block takes about 8.5 ns with its
// rows in L1, against about 6 ns for its 512 bytes streamed from L3.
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
#if defined(__AVX512F__)
    if constexpr (std::is_same_v<V, simd::Avx512>)
        for (; p + Lines * W <= pe; p += Lines * W) {
#pragma GCC unroll 4
            for (int h = 0; h < Lines; ++h) {
                const V xv = V::load(x + p + h * W);
#pragma GCC unroll 16
                for (int r = 0; r < M; ++r) {
                    const double* row = m + (e + r * W) * n + p + h * W;
                    V q[W];
#pragma GCC unroll 16
                    for (int j = 0; j < W; ++j)
                        q[j] = V::load(row + j * n) * xv;
                    simd::transpose(q);
#pragma GCC unroll 16
                    for (int j = 0; j < W; ++j)
                        acc[r] = acc[r] - q[j];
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

// rows_one as a function of its own, one copy for both paths (Unit).
template <class V, int M, int Lines>
[[gnu::noinline]] void rows_one_apart(const double* m, double* x, index n, index e, index pb,
                                      index pe)
{
    rows_one<V, M, Lines>(m, x, n, e, pb, pe);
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
            rows_one_apart<V, M, Lines>(m, x, n, j, 0, pe);
        else
            update_apart<V, RowMajor, 1, 1>(m, x, n, 1, j, je, 0, pe);
        if (j < count) {
            const index ce = je < count ? je : count;
            if (ce - j == B) {
                triangle_fixed<RowMajor, Unit, B>(m, x, n, j);
            } else {
                diagonal_block<V, RowMajor, Unit, 1, 1>(m, x, n, 1, j, ce);
                if (ce < je)
                    update_apart<V, RowMajor, 1, 1>(m, x, n, 1, ce, je, j, ce);
            }
        }
    }
}

}  // namespace trisolve::inline TRISOLVE_LEVEL::forward_kernels
