// The caller's floating-point environment: used as found, left as found.
#include <cfenv>
#include <xmmintrin.h>

#include "support.h"

namespace trisolve::test {
namespace {

class Environment : public testing::TestWithParam<Solver> {};

// MXCSR without its sticky exception flags (bits 0-5), which the
// arithmetic may set.
unsigned control_bits() { return _mm_getcsr() & ~0x3Fu; }

constexpr unsigned flush_to_zero = 0x8000, denormals_are_zero = 0x0040;

struct Mode {
    int rounding;
    unsigned mxcsr_extra;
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
        {FE_TONEAREST, flush_to_zero | denormals_are_zero, "nearest, FTZ+DAZ"},
    };
    const index n = 37;
    Matrix m = triangular(n, s.lower, 70);
    std::vector<double> b = random_rhs(n, 3, 71);
    for (index i = 2 * n; i < 3 * n; ++i)
        b[i] *= 1e-310;  // the third right-hand side is subnormal, so FTZ/DAZ matter
    m(n - 1, n - 1) = 1e300;

    const unsigned saved = _mm_getcsr();
    std::vector<double> nearest;
    for (const Mode& mode : modes)
        for (std::uint8_t unit : {0, 1}) {
            SCOPED_TRACE(testing::Message() << mode.name << " unit=" << int(unit));
            ASSERT_EQ(std::fesetround(mode.rounding), 0);
            _mm_setcsr(_mm_getcsr() | mode.mxcsr_extra);
            const unsigned before = control_bits();
            const Outcome want = run(s.reference, s.col_major, m, b, 3, unit);
            const Outcome got = run(s.fn, s.col_major, m, b, 3, unit);
            const unsigned after = control_bits();
            const int rounding_after = std::fegetround();
            _mm_setcsr(saved);

            EXPECT_EQ(before, after);
            EXPECT_EQ(rounding_after, mode.rounding);
            EXPECT_TRUE(same_bits(want.x, got.x, n));
            if (mode.rounding == FE_TONEAREST && mode.mxcsr_extra == 0 && unit == 0)
                nearest = got.x;
            else if (unit == 0)
                EXPECT_FALSE(same_bits(nearest, got.x)) << "the mode had no effect on the test";
        }
}

INSTANTIATE_TEST_SUITE_P(AllSolvers, Environment, testing::ValuesIn(solvers), solver_name);

}  // namespace
}  // namespace trisolve::test
