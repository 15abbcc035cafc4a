// SPDX-License-Identifier: BSD-3-Clause
// The level the operating system vouches for, read without asking the CPU.
//
// Windows maps its shared user data page read-only into every process at
// 0x7FFE0000 (KUSER_SHARED_DATA). Its ProcessorFeatures array, at offset
// 0x274, holds what IsProcessorFeaturePresent answers: entry 39 AVX, 40
// AVX2. XState.EnabledFeatures, at offset 0x3D8, has the state components
// the OS saves on a context switch: bit 1 the SSE registers, bit 2 the
// upper halves of the ymm registers. Reading them is two loads, not a
// call, and keeps no state of ours.
//
// A set flag proves the level: the x86-64-v3 kernels are built with AVX2
// and what AVX2 implies alone (cmake/TrisolveLibrary.cmake). A clear one
// proves nothing, since an older Windows may not fill the newer entries:
// the call then follows the cpuid rule. x86-64-v4 needs more than the
// AVX512F entry reports (its kernels use AVX512DQ instructions), so it is
// always asked for.
//
// Elsewhere nothing is known without asking.
#pragma once

#include <cstdint>

#include "cpu.h"

namespace trisolve::inline TRISOLVE_LEVEL {

[[gnu::always_inline]] inline Level level_known_to_the_os()
{
#if defined(_WIN32) && !defined(TRISOLVE_SHARED_PAGE_CLEAR)
    constexpr std::uintptr_t shared_user_data = 0x7FFE0000;
    const auto* features =
        reinterpret_cast<const volatile std::uint8_t*>(shared_user_data + 0x274);
    const auto* enabled =
        reinterpret_cast<const volatile std::uint64_t*>(shared_user_data + 0x3D8);
    constexpr std::uint64_t sse_and_avx_state = 0x6;
    if (features[39] && features[40] && (*enabled & sse_and_avx_state) == sse_and_avx_state)
        return Level::x86_64_v3;
#endif
    // TRISOLVE_SHARED_PAGE_CLEAR (a test build) reads the flags as clear.
    return Level::baseline;
}

}  // namespace trisolve::TRISOLVE_LEVEL
