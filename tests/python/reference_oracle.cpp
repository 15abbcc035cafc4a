// SPDX-License-Identifier: BSD-3-Clause
// The reference loops as a shared object of their own, so the Python tests
// can hold the library, called through the binding, against the definition
// of its results on the same input. The column-major loops are enough: the
// other order gives the same bits, which the C++ suite checks.
#include <cstdint>

#include "reference.h"

#if defined(_WIN32)
#  define TRISOLVE_REFERENCE_EXPORT __declspec(dllexport)
#else
#  define TRISOLVE_REFERENCE_EXPORT __attribute__((visibility("default")))
#endif

#define TRISOLVE_REFERENCE_ENTRY(name, fn)                                                      \
    extern "C" TRISOLVE_REFERENCE_EXPORT void name(                                             \
        const double* matrix, double* rhs, std::int32_t n, std::int32_t nrhs,                   \
        std::uint8_t unit_diagonal, std::int32_t* status)                                       \
    {                                                                                           \
        fn(matrix, rhs, n, nrhs, unit_diagonal, status);                                        \
    }

TRISOLVE_REFERENCE_ENTRY(reference_forward_elimination_cm,
                         trisolve::reference::forward_elimination<trisolve::ColMajor>)
TRISOLVE_REFERENCE_ENTRY(reference_back_substitution_cm,
                         trisolve::reference::back_substitution<trisolve::ColMajor>)
