// The frame that each level's four solvers follow (levels.h).
//
//   1. Read the unit-diagonal byte once: zero selects the stored-diagonal
//      path (pivot tests and divisions), anything else the unit path.
//   2. n <= 0: status 0, nothing else touched.
//   3. Stored diagonal: the pivot tests depend only on the diagonal, so they
//      all run first, in the direction's order, up to the first failure.
//      The solve then applies exactly the pivots before that failure, which
//      leaves the same right-hand sides as testing pivot by pivot would.
//   4. Status last, written once.
//
// With nrhs <= 0 nothing but the diagonal is read, and on the unit path
// not even that.
//
// Forward elimination of up to 16 unknowns is the plain loop itself (the
// definition, pivot tests and all): the solver jumps to it or to the
// blocked solve, so neither pays for the other's stack frame and register
// pressure.
#pragma once

#include <cstdint>
#include <type_traits>

#include "contract.h"
#include "kernels.h"
#include "reference.h"

namespace trisolve::inline TRISOLVE_LEVEL {

// Inlined into the blocked solve; the kernels' shapes are functions of their own.
template <class Direction, class Layout, bool Unit>
[[gnu::always_inline]] inline void apply_pivots(const double* matrix, double* rhs, index n,
                                                index nrhs, index count)
{
    if constexpr (std::is_same_v<Direction, Forward>)
        forward_pivots<Layout, Unit>(matrix, rhs, n, nrhs, count);
    else
        back_pivots<Layout, Unit>(matrix, rhs, n, nrhs, count);
}

// Small forward systems: the plain loop, out of line.
template <class Layout>
[[gnu::noinline]] void small_forward(const double* matrix, double* rhs, std::int32_t n,
                                     std::int32_t nrhs, std::uint8_t unit_diagonal,
                                     std::int32_t* status)
{
    reference::forward_elimination<Layout>(matrix, rhs, n, nrhs, unit_diagonal, status);
}

template <class Direction, class Layout>
[[gnu::noinline]] void solve_blocked(const double* matrix, double* rhs, std::int32_t n,
                                     std::int32_t nrhs, std::uint8_t unit_diagonal,
                                     std::int32_t* status)
{
    const bool unit = unit_diagonal != 0;
    if (n <= 0) {
        *status = 0;
        return;
    }
    const index order = n;
    const index count = unit ? order : passing_pivots<Direction>(matrix, order);
    if (nrhs > 0 && count > 0) {
        if (unit)
            apply_pivots<Direction, Layout, true>(matrix, rhs, order, nrhs, count);
        else
            apply_pivots<Direction, Layout, false>(matrix, rhs, order, nrhs, count);
    }
    *status = count == order ? 0 : -1;
}

// What each entry point runs: a tail jump to the small or the blocked solve.
template <class Direction, class Layout>
inline void solve(const double* matrix, double* rhs, std::int32_t n, std::int32_t nrhs,
                  std::uint8_t unit_diagonal, std::int32_t* status)
{
    if constexpr (std::is_same_v<Direction, Forward>)
        if (n > 0 && n <= 16)
            return small_forward<Layout>(matrix, rhs, n, nrhs, unit_diagonal, status);
    return solve_blocked<Direction, Layout>(matrix, rhs, n, nrhs, unit_diagonal, status);
}

}  // namespace trisolve
