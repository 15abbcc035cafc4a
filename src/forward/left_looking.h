// SPDX-License-Identifier: BSD-3-Clause
// Forward elimination, left-looking: blocks of B rows [j, j+B), each first
// given every earlier pivot (update), then solved on its own diagonal block
// (diagonal_block). Pivots 0 .. count-1 of all nrhs right-hand sides, with
// the contract of forward.h. The matrix is read along B rows at a time,
// from column 0.
#pragma once

#include "forward/tiles.h"
#include "forward/triangle.h"

namespace trisolve::inline TRISOLVE_LEVEL::forward_kernels {

// Left-looking: each block of B rows first receives every earlier pivot,
// then solves its own diagonal block. The matrix is read along B rows at a
// time, from column 0.
template <class V, class Layout, bool Unit, int M, int K, index B>
[[gnu::noinline]] void left_looking(const double* m, double* rhs, index n, index nrhs, index count)
{
    for (index j = 0; j < n; j += B) {
        const index je = j + B < n ? j + B : n;
        update_apart<V, Layout, M, K>(m, rhs, n, nrhs, j, je, 0, j < count ? j : count);
        if (j < count) {
            const index ce = je < count ? je : count;
            diagonal_block<V, Layout, Unit, M, K>(m, rhs, n, nrhs, j, ce);
            if (ce < je)
                update_apart<V, Layout, M, K>(m, rhs, n, nrhs, ce, je, j, ce);
        }
    }
}

}  // namespace trisolve::inline TRISOLVE_LEVEL::forward_kernels
