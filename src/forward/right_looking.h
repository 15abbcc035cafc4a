// SPDX-License-Identifier: BSD-3-Clause
// Forward elimination, right-looking: panels of P pivots [j, j+P), each
// first solved on its own rows (diagonal_block), then given to every row
// below (update). Pivots 0 .. count-1 of all nrhs right-hand sides, with the
// contract of forward.h. The matrix is read down P columns at a time.
#pragma once

#include "forward/panel_across.h"
#include "forward/tiles.h"
#include "forward/triangle.h"

namespace trisolve::inline TRISOLVE_LEVEL::forward_kernels {

// With 32 registers (AVX-512), column-major, many right-hand sides: each
// panel's own rows C·W right-hand sides at a time with lanes across them
// (panel_across, C × R = 4 × 6), wherever the panel is whole vectors of
// rows; forward.h takes the right-hand sides in groups of across_group,
// each in panels of across_panel pivots.
inline constexpr int across_rhs = 4, across_rows = 6;
inline constexpr index across_group = 64, across_panel = 96;
template <class V, class Layout, int K, index P>
inline constexpr bool across_panels = vector_registers == 32 && V::width == 8 &&
                                      std::is_same_v<Layout, ColMajor> && K > 1 &&
                                      P == across_panel;

// Right-looking: each panel of P pivots is solved, then every row below
// receives the whole panel. The matrix is read down P columns at a time.
template <class V, class Layout, bool Unit, int M, int K, index P>
[[gnu::noinline]] void right_looking(const double* m, double* rhs, index n, index nrhs, index count)
{
    for (index j = 0; j < count; j += P) {
        const index je = j + P < count ? j + P : count;
        if constexpr (across_panels<V, Layout, K, P>) {
            index k = 0;
            if ((je - j) % V::width == 0)
                for (; k + across_rhs * V::width <= nrhs; k += across_rhs * V::width)
                    panel_across<V, Layout, Unit, across_rhs, across_rows>(
                        m, Plain{rhs + k * n, n}, n, j, je);
            if (k < nrhs)
                diagonal_block<V, Layout, Unit, M, K>(m, rhs + k * n, n, nrhs - k, j, je);
        } else {
            diagonal_block<V, Layout, Unit, M, K>(m, rhs, n, nrhs, j, je);
        }
        update_apart<V, Layout, M, K>(m, rhs, n, nrhs, je, n, j, je);
    }
}

}  // namespace trisolve::inline TRISOLVE_LEVEL::forward_kernels
