// SPDX-License-Identifier: BSD-3-Clause
// When an entry point asks the CPU for its widest level (solve.cpp): the
// work from which a call is sure to take long enough that the check costs
// at most 2 % of it. The benchmark reads them from here to time the
// smallest calls that ask.
#pragma once

#include <cstdint>

#include "contract.h"

namespace trisolve::inline TRISOLVE_LEVEL {

// The work of a call in multiply-subtract pairs, n·(n−1)/2 per right-hand
// side, from which it asks: `one_rhs` for the work of one right-hand side
// alone (its kernels run at most this fast per right-hand side, however
// many there are), `all_rhs` for the work of all of them together. Both are
// 100 µs of the fastest kernels' rate in pairs per µs: about 6400 for
// forward elimination column-major with one right-hand side, 4900
// row-major (AVX2 on Zen 3 at n = 1000; 5600 at n = 950, so asking from
// there cost 2.1-2.3 % of the call), and 16000 with many right-hand
// sides. Back substitution of one right-hand side is one chain, bound by
// the latency of its subtractions at every level alike, so the number of
// right-hand sides alone decides there: asking would only cost the check.
struct Threshold {
    std::int64_t one_rhs, all_rhs;
};
inline constexpr std::int64_t all_rhs_pairs = 1'600'000;
inline constexpr Threshold forward_cm_threshold{650'000, all_rhs_pairs};
inline constexpr Threshold forward_rm_threshold{490'000, all_rhs_pairs};
inline constexpr Threshold back_threshold{all_rhs_pairs, all_rhs_pairs};

[[gnu::always_inline]] inline bool worth_asking(Threshold ask_from, std::int32_t n,
                                                std::int32_t nrhs)
{
    if (n <= 0 || nrhs <= 0)
        return false;
    const std::int64_t per_rhs = std::int64_t{n} * (n - 1) / 2;  // below 2^61
    // Past the first test, per_rhs < 2^20 keeps the product far below 2^63.
    return per_rhs >= ask_from.one_rhs || per_rhs * nrhs >= ask_from.all_rhs;
}

}  // namespace trisolve::TRISOLVE_LEVEL
