// SPDX-License-Identifier: BSD-3-Clause
// Forward elimination, right-looking: panels of P pivots [j, j+P), each
// first solved on its own rows (diagonal_block), then given to every row
// below (update). Pivots 0 .. count-1 of all nrhs right-hand sides, with the
// contract of forward.h. The matrix is read down P columns at a time.
#pragma once

#include "forward/tiles.h"
#include "forward/triangle.h"

namespace trisolve::inline TRISOLVE_LEVEL::forward_kernels {

// Right-looking: each panel of P pivots is solved, then every row below
// receives the whole panel. The matrix is read down P columns at a time.
template <class V, class Layout, bool Unit, int M, int K, index P>
[[gnu::noinline]] void right_looking(const double* m, double* rhs, index n, index nrhs, index count)
{
    for (index j = 0; j < count; j += P) {
        const index je = j + P < count ? j + P : count;
        diagonal_block<V, Layout, Unit, M, K>(m, rhs, n, nrhs, j, je);
        update_apart<V, Layout, M, K>(m, rhs, n, nrhs, je, n, j, je);
    }
}

}  // namespace trisolve::inline TRISOLVE_LEVEL::forward_kernels
