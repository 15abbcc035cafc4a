// SPDX-License-Identifier: BSD-3-Clause
// Which instruction-set level this call may use: what the processor
// reports through cpuid and what the operating system has enabled in XCR0.
// x86-64 only, and only in builds that hold levels above their floor
// (solve.cpp); an AArch64 build has one level and asks nothing.
//
// The library keeps no state, so nothing is cached: every call that wants
// the wide kernels asks again. Two cpuid leaves decide (each one traps to
// the hypervisor in a virtual machine, about a microsecond there); the
// levels are compiled without LZCNT and LAHF/SAHF, the only features of
// x86-64-v2/v3 that a third leaf would have to report.
//
//   x86_64_v3  leaf 1: SSE3, SSSE3, CMPXCHG16B, SSE4.1, SSE4.2, MOVBE,
//                      POPCNT, XSAVE, OSXSAVE, AVX, F16C
//              leaf 7: BMI1, AVX2, BMI2
//              XCR0:   the SSE and AVX state saved by the OS
//   x86_64_v4  x86_64_v3 and leaf 7: AVX512F, AVX512DQ, AVX512CD,
//              AVX512BW, AVX512VL; XCR0: the opmask and both halves of
//              the ZMM state
//
// FMA is not asked for: no level uses it. Every processor that has AVX
// has cpuid leaf 7, and xgetbv is executed only once OSXSAVE says that the
// OS allows it.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "contract.h"

namespace trisolve::inline TRISOLVE_LEVEL {

enum class Level : int { baseline = 0, x86_64_v3 = 1, x86_64_v4 = 2 };

namespace cpu {

struct Registers {
    std::uint32_t eax, ebx, ecx, edx;
};

[[gnu::always_inline]] inline Registers cpuid(std::uint32_t leaf)
{
    Registers r;
    asm volatile("cpuid" : "=a"(r.eax), "=b"(r.ebx), "=c"(r.ecx), "=d"(r.edx) : "a"(leaf), "c"(0));
    return r;
}

[[gnu::always_inline]] inline std::uint64_t xcr0()
{
    std::uint32_t lo, hi;
    asm volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return std::uint64_t{hi} << 32 | lo;
}

constexpr std::uint32_t bits(std::initializer_list<int> positions)
{
    std::uint32_t mask = 0;
    for (int p : positions)
        mask |= std::uint32_t{1} << p;
    return mask;
}

inline constexpr std::uint32_t v3_leaf1_ecx = bits({0, 9, 13, 19, 20, 22, 23, 26, 27, 28, 29});
inline constexpr std::uint32_t v3_leaf7_ebx = bits({3, 5, 8});
inline constexpr std::uint32_t v4_leaf7_ebx = bits({16, 17, 28, 30, 31});
inline constexpr std::uint64_t v3_xcr0 = bits({1, 2});
inline constexpr std::uint64_t v4_xcr0 = bits({1, 2, 5, 6, 7});

}  // namespace cpu

// The widest level whose kernels this processor and OS can run.
[[gnu::always_inline]] inline Level widest_level()
{
    using namespace cpu;
    if ((cpuid(1).ecx & v3_leaf1_ecx) != v3_leaf1_ecx)
        return Level::baseline;
    const std::uint64_t enabled = xcr0();
    const std::uint32_t leaf7 = cpuid(7).ebx;
    if ((enabled & v3_xcr0) != v3_xcr0 || (leaf7 & v3_leaf7_ebx) != v3_leaf7_ebx)
        return Level::baseline;
    if ((enabled & v4_xcr0) == v4_xcr0 && (leaf7 & v4_leaf7_ebx) == v4_leaf7_ebx)
        return Level::x86_64_v4;
    return Level::x86_64_v3;
}

}  // namespace trisolve::TRISOLVE_LEVEL
