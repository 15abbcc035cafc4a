// Forward elimination after the pivot tests: apply pivots 0 .. count-1 to
// nrhs >= 1 right-hand sides. Rows 0 .. count-1 end final; rows count .. n-1
// hold b less those pivots' contributions. Each x(e) receives its
// subtractions in pivot order, each product rounded, then each difference.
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

}  // namespace trisolve
