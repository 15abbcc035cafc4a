// SPDX-License-Identifier: BSD-3-Clause
// The plain textbook loops as a contender, built with exactly the library's
// compile options (see CMakeLists.txt), so that the distance between
// trisolve and this column is what the library's kernels add or lose.
#include "contenders.h"

#include "reference.h"

namespace bench {

const solver_fn textbook_solvers[4] = {
    &trisolve::reference::forward_elimination<trisolve::ColMajor>,
    &trisolve::reference::forward_elimination<trisolve::RowMajor>,
    &trisolve::reference::back_substitution<trisolve::ColMajor>,
    &trisolve::reference::back_substitution<trisolve::RowMajor>,
};

}  // namespace bench
