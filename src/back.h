// Back substitution after the pivot tests: compute rows n-1 down to
// n-count of nrhs >= 1 right-hand sides; the rows above are not touched.
// Each x(i) is one sequential chain of rounded products subtracted in
// ascending column order, then one division (none when Unit).
#pragma once

#include "contract.h"

namespace trisolve {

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
