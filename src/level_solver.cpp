// One solver at one instruction-set level. The build compiles this file
// once for every pair, with the level's flags and with
//
//   TRISOLVE_SOLVER     the solver's name (forward_elimination_cm, ...)
//   TRISOLVE_DIRECTION  Forward or Back
//   TRISOLVE_LAYOUT     ColMajor or RowMajor
//
// so that each pair's kernels are instantiated in a compiler process of
// their own, and the pairs compile side by side.
#include "frame.h"
#include "levels.h"

void trisolve::TRISOLVE_LEVEL::TRISOLVE_SOLVER(const double* matrix, double* rhs,
                                               std::int32_t n, std::int32_t nrhs,
                                               std::uint8_t unit_diagonal,
                                               std::int32_t* status)
{
    solve<TRISOLVE_DIRECTION, TRISOLVE_LAYOUT>(matrix, rhs, n, nrhs, unit_diagonal, status);
}
