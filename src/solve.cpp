// The four exported entry points: each hands its call to one level's
// solver (levels.h), chosen afresh on every call.
//
// This file is compiled with the floor's flags: the lowest level the build
// holds, whose solvers run anywhere the library loads. The build defines
// TRISOLVE_HAS_X86_64_V3 and TRISOLVE_HAS_X86_64_V4 for the wider levels it
// holds above the floor; without them the floor's solver is all there is
// and nothing is asked.
//
// Asking costs two cpuid instructions, which trap to the hypervisor in a
// virtual machine (about 1 µs each there, 100-200 cycles on bare metal).
// Calls with less work than `ask_from` run the floor's solver without
// asking; the threshold keeps the check within about 2 % of any call that
// makes it, measured with the fastest kernels (bench/README.md).
#include "cpu.h"
#include "export.h"
#include "levels.h"

namespace trisolve::inline TRISOLVE_LEVEL {
namespace {

using Solver = void(const double*, double*, std::int32_t, std::int32_t, std::uint8_t,
                    std::int32_t*);

// Multiply-subtract pairs, n·(n−1)/2 per right-hand side, from which a call
// asks the CPU for its widest level.
inline constexpr std::int64_t ask_from = std::int64_t{1} << 18;

[[gnu::always_inline]] inline bool worth_asking(std::int32_t n, std::int32_t nrhs)
{
    if (n <= 0 || nrhs <= 0)
        return false;
    const std::int64_t per_rhs = std::int64_t{n} * (n - 1) / 2;  // below 2^61
    // per_rhs < ask_from keeps the product far below 2^63.
    return per_rhs >= ask_from || per_rhs * nrhs >= ask_from;
}

// A tail jump to the widest solver this call may use.
template <Solver* floor, Solver* v3, Solver* v4>
[[gnu::always_inline]] inline void dispatch(const double* matrix, double* rhs, std::int32_t n,
                                            std::int32_t nrhs, std::uint8_t unit_diagonal,
                                            std::int32_t* status)
{
    if constexpr (v3 != nullptr || v4 != nullptr) {
        if (worth_asking(n, nrhs)) {
            const Level widest = widest_level();
            if constexpr (v4 != nullptr)
                if (widest >= Level::x86_64_v4)
                    return v4(matrix, rhs, n, nrhs, unit_diagonal, status);
            if constexpr (v3 != nullptr)
                if (widest >= Level::x86_64_v3)
                    return v3(matrix, rhs, n, nrhs, unit_diagonal, status);
        }
    }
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

#define TRISOLVE_ENTRY_POINT(name)                                                         \
    void name(const double* matrix, double* rhs, std::int32_t n, std::int32_t nrhs,        \
              std::uint8_t unit_diagonal, std::int32_t* status)                            \
    {                                                                                      \
        trisolve::dispatch<&trisolve::TRISOLVE_LEVEL::name, TRISOLVE_X86_64_V3(name),      \
                           TRISOLVE_X86_64_V4(name)>(matrix, rhs, n, nrhs, unit_diagonal,  \
                                                     status);                              \
    }

extern "C" {
TRISOLVE_ENTRY_POINT(forward_elimination_cm)
TRISOLVE_ENTRY_POINT(forward_elimination_rm)
TRISOLVE_ENTRY_POINT(back_substitution_cm)
TRISOLVE_ENTRY_POINT(back_substitution_rm)
}
