// SPDX-License-Identifier: BSD-3-Clause
// Forward elimination, one right-hand side, column-major: right-looking
// with one panel of look-ahead.
//
//   right_looking_one<V, Unit, M, P>(m, x, n, count)
//
// Pivots 0 .. count-1 of the one right-hand side x, with the contract of
// forward.h.
#pragma once

#include "forward/tiles.h"
#include "forward/triangle.h"

namespace trisolve::inline TRISOLVE_LEVEL::forward_kernels {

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
// distance tried, and with AVX-512 on the AMD EPYC (Zen 4), 64 - 512 rows
// ahead into L1 or L2 (1.07 - 1.5 times as long at n = 1024 - 2048).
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

}  // namespace trisolve::inline TRISOLVE_LEVEL::forward_kernels
