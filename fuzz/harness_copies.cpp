// SPDX-License-Identifier: BSD-3-Clause
// The library's headers, included inside the harness's namespace `copy`:
// every name they define becomes fuzz::copy::trisolve::..., so none of
// them is merged with the library's own copies at link time. The standard
// headers they use come first, at global scope.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "harness_copies.h"

namespace fuzz::copy {
#include "cpu.h"
#include "reference.h"
}  // namespace fuzz::copy

namespace fuzz {

void reference(Function function, const double* matrix, double* rhs, std::int32_t n,
               std::int32_t nrhs, std::uint8_t unit_diagonal, std::int32_t* status)
{
    namespace ts = copy::trisolve;
    switch (function) {
    case Function::forward_elimination_cm:
        return ts::reference::forward_elimination<ts::ColMajor>(matrix, rhs, n, nrhs,
                                                                unit_diagonal, status);
    case Function::forward_elimination_rm:
        return ts::reference::forward_elimination<ts::RowMajor>(matrix, rhs, n, nrhs,
                                                                unit_diagonal, status);
    case Function::back_substitution_cm:
        return ts::reference::back_substitution<ts::ColMajor>(matrix, rhs, n, nrhs,
                                                              unit_diagonal, status);
    case Function::back_substitution_rm:
        return ts::reference::back_substitution<ts::RowMajor>(matrix, rhs, n, nrhs,
                                                              unit_diagonal, status);
    }
}

bool pivot_fails(double diagonal) { return copy::trisolve::pivot_fails(diagonal); }

int widest_level() { return static_cast<int>(copy::trisolve::widest_level()); }

}  // namespace fuzz
