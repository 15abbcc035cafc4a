// SPDX-License-Identifier: BSD-3-Clause
// The caller's floating-point environment: used as found, left as found.
#include <algorithm>
#include <cfenv>
#include <utility>
#if !defined(__aarch64__)
#include <xmmintrin.h>
#endif

#include "support.h"

namespace trisolve::test {
namespace {

class Environment : public testing::TestWithParam<Solver> {};

// The control register: rounding mode, subnormal handling and exception
// masks. The sticky flags (which <cfenv> reads) are elsewhere or masked off,
// since the arithmetic may set them.
#if defined(__aarch64__)
// FPCR; the sticky flags live in FPSR. FZ (bit 24) flushes subnormal
// inputs and results to zero alike.
using Controls = std::uint64_t;
Controls control_bits()
{
    Controls fpcr;
    asm volatile("mrs %0, fpcr" : "=r"(fpcr));
    return fpcr;
}
void set_control_bits(Controls fpcr) { asm volatile("msr fpcr, %0" : : "r"(fpcr)); }
constexpr Controls flush_subnormals = Controls{1} << 24;
constexpr const char* flush_name = "nearest, FZ";
#else
// MXCSR without its sticky exception flags (bits 0-5).
using Controls = unsigned;
Controls control_bits() { return _mm_getcsr() & ~0x3Fu; }
void set_control_bits(Controls mxcsr) { _mm_setcsr(mxcsr | (_mm_getcsr() & 0x3Fu)); }
constexpr Controls flush_to_zero = 0x8000, denormals_are_zero = 0x0040;
constexpr Controls flush_subnormals = flush_to_zero | denormals_are_zero;
constexpr const char* flush_name = "nearest, FTZ+DAZ";
#endif

struct Mode {
    int rounding;
    Controls extra_controls;
    const char* name;
};

TEST_P(Environment, ComputesInTheCallersModeAndLeavesItAlone)
{
    const Solver& s = GetParam();
    const Mode modes[] = {
        {FE_TONEAREST, 0, "nearest"},
        {FE_UPWARD, 0, "upward"},
        {FE_DOWNWARD, 0, "downward"},
        {FE_TOWARDZERO, 0, "toward zero"},
        {FE_TONEAREST, flush_subnormals, flush_name},
    };
    const index n = 37;
    Matrix m = triangular(n, s.lower, 70);
    std::vector<double> b = random_rhs(n, 3, 71);
    for (index i = 2 * n; i < 3 * n; ++i)
        b[i] *= 1e-310;  // the third right-hand side is subnormal, so FTZ/DAZ matter
    m(n - 1, n - 1) = 1e300;

    const Controls saved = control_bits();
    std::vector<double> nearest;
    for (const Mode& mode : modes)
        for (std::uint8_t unit : {0, 1}) {
            SCOPED_TRACE(testing::Message() << mode.name << " unit=" << int(unit));
            ASSERT_EQ(std::fesetround(mode.rounding), 0);
            set_control_bits(control_bits() | mode.extra_controls);
            const Controls before = control_bits();
            const Outcome want = run(s.reference, s.col_major, m, b, 3, unit);
            const Outcome got = run(s.fn, s.col_major, m, b, 3, unit);
            const Controls after = control_bits();
            const int rounding_after = std::fegetround();
            set_control_bits(saved);

            EXPECT_EQ(before, after);
            EXPECT_EQ(rounding_after, mode.rounding);
            EXPECT_TRUE(same_bits(want.x, got.x, n));
            if (mode.rounding == FE_TONEAREST && mode.extra_controls == 0 && unit == 0)
                nearest = got.x;
            else if (unit == 0)
                EXPECT_FALSE(same_bits(nearest, got.x)) << "the mode had no effect on the test";
        }
}

// The sticky exception flags one call leaves, starting from none.
int raised(SolverFn fn, const std::vector<double>& stored, std::vector<double> x, index n,
           std::int32_t nrhs, std::uint8_t unit)
{
    std::int32_t status = 77;
    std::feclearexcept(FE_ALL_EXCEPT);
    fn(stored.data(), x.data(), static_cast<std::int32_t>(n), nrhs, unit, &status);
    return std::fetestexcept(FE_ALL_EXCEPT);
}

std::string flag_names(int flags)
{
    std::string names;
    for (auto [bit, name] : {std::pair{FE_INVALID, "invalid "}, {FE_DIVBYZERO, "divbyzero "},
                             {FE_OVERFLOW, "overflow "}, {FE_UNDERFLOW, "underflow "},
                             {FE_INEXACT, "inexact "}})
        if (flags & bit)
            names += name;
    return names.empty() ? "none" : names;
}

struct FlagCase {
    const char* name;
    double diagonal, off_diagonal, rhs;  // 0 keeps the random value
    int expected;                        // flags that must be among those raised
};

// Finite inputs raise exactly the flags of the reference loop's operations:
// nothing extra from vector lanes beyond the data, tails or padding.
TEST_P(Environment, StickyFlagsAreThoseOfTheReferenceLoop)
{
    const Solver& s = GetParam();
    const FlagCase cases[] = {
        {"exact: powers of two", 2.0, 0.5, 1.0, 0},
        {"rounding", 0, 0, 0, FE_INEXACT},
        {"overflow", 1e-12, 0, 1e300, FE_OVERFLOW},
        {"underflow", 1e10, 0, 1e-300, FE_UNDERFLOW},
    };
    for (index n : {1, 2, 3, 5, 8, 17, 64, 99})
        for (const FlagCase& c : cases)
            for (std::int32_t nrhs : {0, 1, 3})
                for (std::uint8_t unit : {0, 1}) {
                    Matrix m = triangular(n, s.lower, 80 + n);
                    std::vector<double> b = random_rhs(n, nrhs, 81 + n);
                    for (index r = 0; r < n; ++r)
                        for (index col = 0; col < n; ++col) {
                            const bool inside = s.lower ? r > col : r < col;
                            if (r == col && c.diagonal != 0)
                                m(r, col) = c.diagonal;
                            else if (inside && c.off_diagonal != 0)
                                m(r, col) = c.off_diagonal;
                        }
                    if (c.rhs != 0)
                        std::fill(b.begin(), b.end(), c.rhs);
                    const std::vector<double> stored = m.stored(s.col_major);
                    const int want = raised(s.reference, stored, b, n, nrhs, unit);
                    const int got = raised(s.fn, stored, b, n, nrhs, unit);
                    SCOPED_TRACE(testing::Message() << c.name << " n=" << n << " nrhs=" << nrhs
                                                    << " unit=" << int(unit));
                    EXPECT_EQ(flag_names(got), flag_names(want));
                    if (nrhs > 0 && !unit && n > 1)
                        EXPECT_EQ(want & c.expected, c.expected) << "the case lost its point";
                }
}

// The pivot test is an ordered comparison: a NaN on the diagonal passes and
// raises FE_INVALID, even when there is nothing to solve; on the unit path
// the diagonal is never read and nothing is raised.
TEST_P(Environment, NanPivotRaisesInvalid)
{
    const Solver& s = GetParam();
    Matrix m = triangular(6, s.lower, 90);
    m(3, 3) = std::nan("");
    const std::vector<double> stored = m.stored(s.col_major);
    const std::vector<double> b = random_rhs(6, 2, 91);
    EXPECT_EQ(flag_names(raised(s.fn, stored, {}, 6, 0, 0)), flag_names(FE_INVALID));
    EXPECT_EQ(flag_names(raised(s.fn, stored, {}, 6, 0, 1)), flag_names(0));
    EXPECT_TRUE(raised(s.fn, stored, b, 6, 2, 0) & FE_INVALID);
}

INSTANTIATE_TEST_SUITE_P(AllSolvers, Environment, testing::ValuesIn(solvers), solver_name);

}  // namespace
}  // namespace trisolve::test
