// SPDX-License-Identifier: BSD-3-Clause
// What the four solvers share: element indexing, the pivot test and the
// order in which each direction takes its pivots.
//
// Everything here is inline and calls nothing. Offsets are ptrdiff_t, so a
// matrix whose n*n passes 2^31 is indexed correctly.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

// Everything the library compiles lives in a namespace named for the
// instruction set its translation unit is built for, so that copies of one
// inline function or template compiled with different flags never stand in
// for each other when the linker keeps one of them. The name follows the
// compiler's own predefined macros: nothing has to be passed in, and a file
// cannot be compiled for one level under another level's name. AArch64 has
// one level, its AdvSIMD (NEON), which every AArch64 processor has.
#if defined(__aarch64__)
#  define TRISOLVE_LEVEL neon
#elif defined(__AVX512F__)
#  define TRISOLVE_LEVEL x86_64_v4
#elif defined(__AVX2__)
#  define TRISOLVE_LEVEL x86_64_v3
#else
#  define TRISOLVE_LEVEL baseline
#endif

namespace trisolve::inline TRISOLVE_LEVEL {

using index = std::ptrdiff_t;

// Matrix element (r, c) of an n×n column-major matrix.
struct ColMajor {
    static constexpr index at(index r, index c, index n) { return c * n + r; }
};

// Matrix element (r, c) of an n×n row-major matrix.
struct RowMajor {
    static constexpr index at(index r, index c, index n) { return r * n + c; }
};

// Diagonal element i, either storage order.
constexpr index diagonal_at(index i, index n) { return i * (n + 1); }

// The pivot tolerance, 1e-12, spelled as its bits so no parser is involved.
inline constexpr double pivot_tolerance = std::bit_cast<double>(std::uint64_t{0x3D719799812DEA11});

// True when a diagonal element is unusable: its magnitude (sign bit cleared)
// is strictly below the tolerance. The comparison is the ordered one (comisd
// on x86, fcmpe on AArch64), so NaN passes and raises FE_INVALID; zero and
// subnormals fail.
inline bool pivot_fails(double d)
{
    const double magnitude =
        std::bit_cast<double>(std::bit_cast<std::uint64_t>(d) & ~(std::uint64_t{1} << 63));
    return magnitude < pivot_tolerance;
}

// Forward elimination takes pivots 0, 1, ..., n-1.
struct Forward {
    static constexpr index pivot(index step, index) { return step; }
};

// Back substitution takes pivots n-1, n-2, ..., 0.
struct Back {
    static constexpr index pivot(index step, index n) { return n - 1 - step; }
};

// How many pivots, in Direction's order, pass the test before the first one
// that fails (n when none fails). Each diagonal element up to and including
// the first failure is tested once, as the solvers' definition tests it.
template <class Direction>
index passing_pivots(const double* matrix, index n)
{
    for (index step = 0; step < n; ++step)
        if (pivot_fails(matrix[diagonal_at(Direction::pivot(step, n), n)]))
            return step;
    return n;
}

}  // namespace trisolve::TRISOLVE_LEVEL
