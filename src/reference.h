// The plain loops: the definition of every result the library returns.
//
// Written straight from the algorithm, pivot test and status included, and
// compiled with the library's arithmetic flags (no contraction). The tests
// hold every fast path against these bit for bit; the kernels fall back to
// the same loop bodies for edge tiles and small systems.
#pragma once

#include <cstdint>

#include "contract.h"

namespace trisolve::inline TRISOLVE_LEVEL::reference {

// Column-oriented forward elimination: once x(i) is known it is subtracted
// from every row below, before the next pivot is taken. Each x(e) receives
// its subtractions in pivot order 0, 1, ..., e-1, then one division.
template <class Layout>
void forward_elimination(const double* matrix, double* rhs, std::int32_t n, std::int32_t nrhs,
                         std::uint8_t unit_diagonal, std::int32_t* status)
{
    const bool unit = unit_diagonal != 0;
    if (n <= 0) {
        *status = 0;
        return;
    }
    const index N = n;
    for (index i = 0; i < N; ++i) {
        if (!unit && pivot_fails(matrix[diagonal_at(i, N)])) {
            *status = -1;
            return;
        }
        for (index k = 0; k < nrhs; ++k) {
            double* x = rhs + k * N;
            if (!unit)
                x[i] = x[i] / matrix[diagonal_at(i, N)];
            const double xi = x[i];
            for (index e = i + 1; e < N; ++e)
                x[e] = x[e] - matrix[Layout::at(e, i, N)] * xi;
        }
    }
    *status = 0;
}

// x(i) of one right-hand side x whose rows below i are final: the chain
// x(i) - U(i,i+1)·x(i+1) - ... - U(i,n-1)·x(n-1), then the division.
template <class Layout, bool Unit>
[[gnu::always_inline]] inline double back_element(const double* matrix, const double* x, index n,
                                                  index i)
{
    double s = x[i];
    for (index v = i + 1; v < n; ++v)
        s = s - matrix[Layout::at(i, v, n)] * x[v];
    if constexpr (Unit)
        return s;
    else
        return s / matrix[diagonal_at(i, n)];
}

// Row-oriented back substitution: x(i) is one sequential chain
// b(i) - U(i,i+1)·x(i+1) - ... - U(i,n-1)·x(n-1), then one division.
template <class Layout>
void back_substitution(const double* matrix, double* rhs, std::int32_t n, std::int32_t nrhs,
                       std::uint8_t unit_diagonal, std::int32_t* status)
{
    const bool unit = unit_diagonal != 0;
    if (n <= 0) {
        *status = 0;
        return;
    }
    const index N = n;
    for (index i = N - 1; i >= 0; --i) {
        if (!unit && pivot_fails(matrix[diagonal_at(i, N)])) {
            *status = -1;
            return;
        }
        for (index k = 0; k < nrhs; ++k) {
            double* x = rhs + k * N;
            x[i] = unit ? back_element<Layout, true>(matrix, x, N, i)
                        : back_element<Layout, false>(matrix, x, N, i);
        }
    }
    *status = 0;
}

}  // namespace trisolve::reference
