// SPDX-License-Identifier: BSD-3-Clause
// The four exported entry points: each hands its call to one level's
// solver (levels.h), chosen afresh on every call.
//
// This file is compiled with the floor's flags: the lowest level the build
// holds, whose solvers run anywhere the library loads. The build defines
// TRISOLVE_HAS_X86_64_V3 and TRISOLVE_HAS_X86_64_V4 for the wider levels it
// holds above the floor; without them the floor's solver is all there is
// and nothing is asked. An AArch64 build holds one level (its floor, NEON,
// which every AArch64 processor has), so its entry points are direct jumps.
//
// Asking costs two cpuid instructions, which trap to the hypervisor in a
// virtual machine (2 µs for the check on the AMD EPYC guest it was measured
// on; 100-200 cycles each on bare metal). A call asks only when it is sure
// to take 100 µs or more with the fastest kernels measured, so that the
// check costs at most 2 % of any call that makes it; smaller calls run the
// floor's solver without asking (bench/README.md has the measurement).
#if defined(TRISOLVE_HAS_X86_64_V3) || defined(TRISOLVE_HAS_X86_64_V4)
#  define TRISOLVE_HAS_WIDER_LEVELS
#  include "cpu.h"
#endif
#include "export.h"
#include "levels.h"
#include "thresholds.h"

namespace trisolve::inline TRISOLVE_LEVEL {
namespace {

using Solver = void(const double*, double*, std::int32_t, std::int32_t, std::uint8_t,
                    std::int32_t*);

// A tail jump to the widest solver this call may use.
template <Threshold ask_from, Solver* floor, Solver* v3, Solver* v4>
[[gnu::always_inline]] inline void dispatch(const double* matrix, double* rhs, std::int32_t n,
                                            std::int32_t nrhs, std::uint8_t unit_diagonal,
                                            std::int32_t* status)
{
#if defined(TRISOLVE_HAS_WIDER_LEVELS)
    if constexpr (v3 != nullptr || v4 != nullptr) {
        if (worth_asking(ask_from, n, nrhs)) {
            const Level widest = widest_level();
            if constexpr (v4 != nullptr)
                if (widest >= Level::x86_64_v4)
                    return v4(matrix, rhs, n, nrhs, unit_diagonal, status);
            if constexpr (v3 != nullptr)
                if (widest >= Level::x86_64_v3)
                    return v3(matrix, rhs, n, nrhs, unit_diagonal, status);
        }
    }
#endif
    return floor(matrix, rhs, n, nrhs, unit_diagonal, status);
}

}  // namespace
}  // namespace trisolve::TRISOLVE_LEVEL

#if defined(TRISOLVE_HAS_X86_64_V3)
#  define TRISOLVE_X86_64_V3(name) &trisolve::x86_64_v3::name
#else
#  define TRISOLVE_X86_64_V3(name) nullptr
#endif
#if defined(TRISOLVE_HAS_X86_64_V4)
#  define TRISOLVE_X86_64_V4(name) &trisolve::x86_64_v4::name
#else
#  define TRISOLVE_X86_64_V4(name) nullptr
#endif

#define TRISOLVE_ENTRY_POINT(name, threshold)                                              \
    void name(const double* matrix, double* rhs, std::int32_t n, std::int32_t nrhs,        \
              std::uint8_t unit_diagonal, std::int32_t* status)                            \
    {                                                                                      \
        trisolve::dispatch<trisolve::threshold, &trisolve::TRISOLVE_LEVEL::name,           \
                           TRISOLVE_X86_64_V3(name), TRISOLVE_X86_64_V4(name)>(           \
            matrix, rhs, n, nrhs, unit_diagonal, status);                                  \
    }

extern "C" {
TRISOLVE_ENTRY_POINT(forward_elimination_cm, forward_cm_threshold)
TRISOLVE_ENTRY_POINT(forward_elimination_rm, forward_rm_threshold)
TRISOLVE_ENTRY_POINT(back_substitution_cm, back_threshold)
TRISOLVE_ENTRY_POINT(back_substitution_rm, back_threshold)
}
