// The four exported entry points: each is the frame instantiated for one
// direction and one storage order.
#include "export.h"
#include "frame.h"

using trisolve::Back;
using trisolve::ColMajor;
using trisolve::Forward;
using trisolve::RowMajor;

extern "C" {

void forward_elimination_cm(const double* matrix, double* rhs, int32_t n, int32_t nrhs,
                            uint8_t unit_diagonal, int32_t* status)
{
    trisolve::solve<Forward, ColMajor>(matrix, rhs, n, nrhs, unit_diagonal, status);
}

void forward_elimination_rm(const double* matrix, double* rhs, int32_t n, int32_t nrhs,
                            uint8_t unit_diagonal, int32_t* status)
{
    trisolve::solve<Forward, RowMajor>(matrix, rhs, n, nrhs, unit_diagonal, status);
}

void back_substitution_cm(const double* matrix, double* rhs, int32_t n, int32_t nrhs,
                          uint8_t unit_diagonal, int32_t* status)
{
    trisolve::solve<Back, ColMajor>(matrix, rhs, n, nrhs, unit_diagonal, status);
}

void back_substitution_rm(const double* matrix, double* rhs, int32_t n, int32_t nrhs,
                          uint8_t unit_diagonal, int32_t* status)
{
    trisolve::solve<Back, RowMajor>(matrix, rhs, n, nrhs, unit_diagonal, status);
}

}  // extern "C"
