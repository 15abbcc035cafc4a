// SPDX-License-Identifier: BSD-3-Clause
// Which level each call runs (solve.cpp): the rule by cost and benefit.
// The benchmark reads the same numbers to time the calls on either side of
// each threshold; src/thresholds.md derives them from measured speeds.
//
// A call asks the CPU (src/cpu.h, two cpuid instructions) only where
// asking pays for itself on a machine that has the wider level: the time
// the wider kernels save over the level the call has without asking is at
// least 1.5 times the check's cost; and only where the call is long enough
// that on a machine without the wider level the check costs at most 10 %
// of it (without AVX the check stops after its first cpuid). Where a level is
// known without asking (on Windows the operating system's feature flags,
// src/shared_page.h; or the floor itself), every call takes whichever of
// the levels it may run is fastest for its size.
#pragma once

#include <cstdint>

#include "contract.h"
#include "cpu.h"

namespace trisolve::inline TRISOLVE_LEVEL {

// Work of a call in multiply-subtract pairs, n·(n−1)/2 per right-hand side:
// from `one_rhs` pairs with one right-hand side, from `many_rhs` pairs of
// all of them together with two or more.
struct Threshold {
    std::int64_t one_rhs, many_rhs;
};

inline constexpr std::int64_t never = INT64_MAX;

struct Rule {
    // Asking pays where the floor is all the call has without asking.
    Threshold ask;
    // Asking pays where x86-64-v3 is known (an x86-64-v3 floor, or the
    // operating system's flags), for x86-64-v4 over x86-64-v3.
    Threshold ask_v4;
    // The order n from which the x86-64-v3 kernels beat the floor's, with
    // one right-hand side, two, and three or more.
    std::int32_t v3_from[3];
    // The x86-64-v4 kernels lose to the x86-64-v3 ones from order
    // `v4_slower_n` on with `v4_slower_nrhs` right-hand sides or more, up
    // to the order `v4_again_from`, from which they win again.
    std::int32_t v4_slower_n, v4_slower_nrhs, v4_again_from;
};

// Measured on an AMD EPYC (Zen 4, AVX-512) KVM guest (src/thresholds.md
// has the speeds and the arithmetic).
inline constexpr Rule forward_cm_rule{
    {165'000, 105'000}, {never, 520'000}, {32, 96, 24}, INT32_MAX, INT32_MAX, INT32_MAX};
inline constexpr Rule forward_rm_rule{
    {290'000, 105'000}, {400'000, 420'000}, {48, 128, 24}, INT32_MAX, INT32_MAX, INT32_MAX};
// One right-hand side is one chain, bound by the latency of its
// subtractions at every level alike: no level is faster, so none is asked.
inline constexpr Rule back_cm_rule{
    {never, 110'000}, {never, 480'000}, {INT32_MAX, 160, 1}, 128, 16, 1000};
inline constexpr Rule back_rm_rule{
    {never, 115'000}, {never, 480'000}, {INT32_MAX, INT32_MAX, 1}, 128, 16, 1000};

[[gnu::always_inline]] inline bool worth_asking(Threshold ask_from, std::int32_t n,
                                                std::int32_t nrhs)
{
    if (n <= 0 || nrhs <= 0)
        return false;
    const std::int64_t per_rhs = std::int64_t{n} * (n - 1) / 2;  // below 2^61
    if (nrhs == 1)
        return per_rhs >= ask_from.one_rhs;
    if (ask_from.many_rhs == never)
        return false;
    // Past the first test, per_rhs < 2^20 keeps the product far below 2^63.
    return per_rhs >= ask_from.many_rhs || per_rhs * nrhs >= ask_from.many_rhs;
}

[[gnu::always_inline]] inline bool v3_faster(const Rule& rule, std::int32_t n, std::int32_t nrhs)
{
    // Spelled out, so that the orders stay constants of the code.
    return nrhs > 0 && n >= (nrhs == 1 ? rule.v3_from[0] : nrhs == 2 ? rule.v3_from[1] : rule.v3_from[2]);
}

[[gnu::always_inline]] inline bool v4_faster(const Rule& rule, std::int32_t n, std::int32_t nrhs)
{
    return n < rule.v4_slower_n || nrhs < rule.v4_slower_nrhs || n >= rule.v4_again_from;
}

// The level a call takes, in a build whose levels run from `floor` to
// `top`: `known()` gives the level that runs without asking, `ask()` the
// widest level the CPU runs, each called only where the answer matters.
template <class Known, class Ask>
[[gnu::always_inline]] inline Level level_for(const Rule& rule, Level floor, Level top,
                                              Known known, std::int32_t n, std::int32_t nrhs,
                                              Ask ask)
{
    if (top == floor)
        return floor;
    // Most calls are settled here, by their size alone.
    if (!v3_faster(rule, n, nrhs) && !worth_asking(rule.ask, n, nrhs) &&
        !(v4_faster(rule, n, nrhs) && worth_asking(rule.ask_v4, n, nrhs)))
        return floor;
    if (floor >= Level::x86_64_v3 || known() >= Level::x86_64_v3) {
        if (top >= Level::x86_64_v4 && v4_faster(rule, n, nrhs) &&
            worth_asking(rule.ask_v4, n, nrhs) && ask() >= Level::x86_64_v4)
            return Level::x86_64_v4;
        return v3_faster(rule, n, nrhs) ? Level::x86_64_v3 : floor;
    }
    if (worth_asking(rule.ask, n, nrhs)) {
        const Level widest = ask();
        if (widest >= Level::x86_64_v4 && top >= Level::x86_64_v4 && v4_faster(rule, n, nrhs))
            return Level::x86_64_v4;
        if (widest >= Level::x86_64_v3 && v3_faster(rule, n, nrhs))
            return Level::x86_64_v3;
    }
    return floor;
}

}  // namespace trisolve::TRISOLVE_LEVEL
