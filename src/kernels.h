// The solving work of each direction, after the frame has run the pivot
// tests: apply the first `count` pivots, in the direction's order, to
// nrhs >= 1 right-hand sides. Unit selects the path without divisions, so
// the flag is never looked at inside the loops.
//
//   forward_pivots: pivots 0 .. count-1. Rows 0 .. count-1 end final; rows
//                   count .. n-1 hold b less those pivots' contributions.
//   back_pivots:    rows n-1 down to n-count end final; the rows above are
//                   not touched.
//
// Each element receives exactly the operations of the reference loops, in
// the same order.
#pragma once

#include "contract.h"

namespace trisolve {

template <class Layout, bool Unit>
void forward_pivots(const double* matrix, double* rhs, index n, index nrhs, index count)
{
    for (index i = 0; i < count; ++i) {
        for (index k = 0; k < nrhs; ++k) {
            double* x = rhs + k * n;
            if constexpr (!Unit)
                x[i] = x[i] / matrix[diagonal_at(i, n)];
            const double xi = x[i];
            for (index e = i + 1; e < n; ++e)
                x[e] = x[e] - matrix[Layout::at(e, i, n)] * xi;
        }
    }
}

template <class Layout, bool Unit>
void back_pivots(const double* matrix, double* rhs, index n, index nrhs, index count)
{
    for (index i = n - 1; i >= n - count; --i) {
        for (index k = 0; k < nrhs; ++k) {
            double* x = rhs + k * n;
            double s = x[i];
            for (index v = i + 1; v < n; ++v)
                s = s - matrix[Layout::at(i, v, n)] * x[v];
            if constexpr (Unit)
                x[i] = s;
            else
                x[i] = s / matrix[diagonal_at(i, n)];
        }
    }
}

}  // namespace trisolve
