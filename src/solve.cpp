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
// virtual machine (2 µs for the check on the AMD EPYC guest it was measured
// on; 100-200 cycles each on bare metal). A call asks only when it is sure
// to take 100 µs or more with the fastest kernels measured, so that the
// check costs at most 2 % of any call that makes it; smaller calls run the
// floor's solver without asking (bench/README.md has the measurement).
#include "cpu.h"
#include "export.h"
#include "levels.h"

namespace trisolve::inline TRISOLVE_LEVEL {
namespace {

using Solver = void(const double*, double*, std::int32_t, std::int32_t, std::uint8_t,
                    std::int32_t*);

// The work of a call in multiply-subtract pairs, n·(n−1)/2 per right-hand
// side, from which it asks: `one_rhs` for the work of one right-hand side
// alone (its kernels run at most this fast per right-hand side, however
// many there are), `all_rhs` for the work of all of them together. Both are
// 100 µs of the fastest kernels' rate in pairs per µs: about 6400 for
// forward elimination column-major with one right-hand side, 4000
// row-major, 1000 for back substitution (one chain at a time), and 16000
// with many right-hand sides.
struct Threshold {
    std::int64_t one_rhs, all_rhs;
};
inline constexpr std::int64_t all_rhs_pairs = 1'600'000;
inline constexpr Threshold forward_cm_threshold{650'000, all_rhs_pairs};
inline constexpr Threshold forward_rm_threshold{400'000, all_rhs_pairs};
inline constexpr Threshold back_threshold{100'000, all_rhs_pairs};

[[gnu::always_inline]] inline bool worth_asking(Threshold ask_from, std::int32_t n,
                                                std::int32_t nrhs)
{
    if (n <= 0 || nrhs <= 0)
        return false;
    const std::int64_t per_rhs = std::int64_t{n} * (n - 1) / 2;  // below 2^61
    // Past the first test, per_rhs < 2^20 keeps the product far below 2^63.
    return per_rhs >= ask_from.one_rhs || per_rhs * nrhs >= ask_from.all_rhs;
}

// A tail jump to the widest solver this call may use.
template <Threshold ask_from, Solver* floor, Solver* v3, Solver* v4>
[[gnu::always_inline]] inline void dispatch(const double* matrix, double* rhs, std::int32_t n,
                                            std::int32_t nrhs, std::uint8_t unit_diagonal,
                                            std::int32_t* status)
{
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
