// SPDX-License-Identifier: BSD-3-Clause
// What all four solvers share: empty systems, the pivot test, the flag byte,
// elements outside the triangle, storage order and several right-hand sides.
// Every result is held against the reference loop bit for bit.
#include <cfloat>
#include <climits>
#include <limits>

#include "support.h"

namespace trisolve::test {
namespace {

class Contract : public testing::TestWithParam<Solver> {};

TEST_P(Contract, EmptySystemTouchesNothing)
{
    const Solver& s = GetParam();
    NoAccessPage matrix, rhs;
    for (std::int32_t n : {0, -5, INT32_MIN})
        for (std::int32_t nrhs : {-1, 0, 3, INT32_MAX})
            for (std::uint8_t unit : {0, 1}) {
                std::int32_t status = 77;
                s.fn(matrix.doubles(), rhs.doubles(), n, nrhs, unit, &status);
                EXPECT_EQ(status, 0) << "n=" << n << " nrhs=" << nrhs;
            }
}

TEST_P(Contract, NoRightHandSides)
{
    const Solver& s = GetParam();
    NoAccessPage untouchable;
    Matrix m = triangular(4, s.lower, 1);
    m(2, 2) = 0.0;
    const std::vector<double> stored = m.stored(s.col_major);
    for (std::int32_t nrhs : {0, -3}) {
        std::int32_t status = 77;
        // Unit diagonal: the matrix is not read at all.
        s.fn(untouchable.doubles(), untouchable.doubles(), 4, nrhs, 1, &status);
        EXPECT_EQ(status, 0);
        // Stored diagonal: the pivot tests still run and still fail.
        s.fn(stored.data(), untouchable.doubles(), 4, nrhs, 0, &status);
        EXPECT_EQ(status, -1);
    }
}

struct PivotCase {
    double diagonal;
    bool passes;
};

TEST_P(Contract, PivotTestBoundary)
{
    const Solver& s = GetParam();
    const double tolerance = 1e-12;
    const double inf = std::numeric_limits<double>::infinity();
    const PivotCase cases[] = {
        {tolerance, true},
        {-tolerance, true},
        {std::nextafter(tolerance, 0.0), false},
        {-std::nextafter(tolerance, 0.0), false},
        {std::nextafter(tolerance, 1.0), true},
        {0.0, false},
        {-0.0, false},
        // The smallest subnormal as its bits: GCC 12 for AArch64 (where long
        // double is binary128) with -frounding-math writes denorm_min()'s
        // long double constant unconverted into a static initialiser, 16
        // bytes where a double's 8 belong, and shifts the rest of the table.
        {std::bit_cast<double>(std::uint64_t{1}), false},
        {-DBL_MIN, false},
        {std::nan(""), true},
        {-std::nan(""), true},
        {inf, true},
        {-inf, true},
        {DBL_MAX, true},
    };
    for (const PivotCase& c : cases) {
        Matrix m = triangular(3, s.lower, 2);
        m(1, 1) = c.diagonal;
        const std::vector<double> b = random_rhs(3, 2, 3);
        const Outcome got = run(s.fn, s.col_major, m, b, 2, 0);
        const Outcome want = run(s.reference, s.col_major, m, b, 2, 0);
        EXPECT_EQ(got.status, c.passes ? 0 : -1) << std::hexfloat << c.diagonal;
        EXPECT_EQ(got.status, want.status);
        EXPECT_TRUE(same_bits(want.x, got.x, 3)) << std::hexfloat << c.diagonal;
        if (std::isnan(c.diagonal))
            EXPECT_TRUE(std::isnan(got.x[1]) && std::isnan(got.x[4]));
    }
}

TEST_P(Contract, AnyNonzeroFlagByteMeansUnitDiagonal)
{
    const Solver& s = GetParam();
    Matrix m = triangular(9, s.lower, 4, 0.0), ones = m;
    for (index i = 0; i < m.n; ++i) {
        m(i, i) = i % 2 ? 0.0 : std::nan("");  // never read on the unit path
        ones(i, i) = 1.0;
    }
    const std::vector<double> b = random_rhs(9, 3, 5);
    const Outcome want = run(s.reference, s.col_major, ones, b, 3, 0);
    for (std::uint8_t flag : {1, 2, 128, 255}) {
        const Outcome got = run(s.fn, s.col_major, m, b, 3, flag);
        EXPECT_EQ(got.status, 0);
        EXPECT_TRUE(same_bits(want.x, got.x, 9)) << "flag " << int(flag);
    }
}

// The oracle sweep: every shape, both flags, with NaN in the triangle that
// must not be read; the same logical matrix in the other storage order must
// give the same bits, and NaN outside the triangle the same bits as zeros.
TEST_P(Contract, MatchesReferenceBitForBit)
{
    const Solver& s = GetParam();
    const Solver& other = same_direction_other_order(s);
    for (index n : {1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 31, 64, 100})
        for (std::int32_t nrhs : {1, 2, 3, 5, 8})
            for (std::uint8_t unit : {0, 1}) {
                const Matrix with_nan = triangular(n, s.lower, 100 + n);
                const Matrix with_zero = triangular(n, s.lower, 100 + n, 0.0);
                const std::vector<double> b = random_rhs(n, nrhs, 200 + n * nrhs);
                const Outcome want = run(s.reference, s.col_major, with_zero, b, nrhs, unit);
                const Outcome got = run(s.fn, s.col_major, with_nan, b, nrhs, unit);
                const Outcome transposed = run(other.fn, other.col_major, with_nan, b, nrhs, unit);
                SCOPED_TRACE(testing::Message() << "n=" << n << " nrhs=" << nrhs
                                                << " unit=" << int(unit));
                EXPECT_EQ(want.status, 0);
                EXPECT_EQ(got.status, want.status);
                EXPECT_EQ(transposed.status, want.status);
                EXPECT_TRUE(same_bits(want.x, got.x, n));
                EXPECT_TRUE(same_bits(want.x, transposed.x, n));
            }
}

// A failing pivot leaves the same partial state as the reference, wherever
// it sits, for every right-hand side, and the status says so.
TEST_P(Contract, FailedPivotLeavesReferenceState)
{
    const Solver& s = GetParam();
    for (index n : {1, 2, 6, 33})
        for (index failing : {index{0}, n / 2, n - 1}) {
            Matrix m = triangular(n, s.lower, 300 + n);
            m(failing, failing) = -0.0;
            if (failing + 1 < n)
                m(failing + 1, failing + 1) = 0.0;  // a later failure is never reached
            const std::vector<double> b = random_rhs(n, 3, 400 + n);
            const Outcome want = run(s.reference, s.col_major, m, b, 3, 0);
            const Outcome got = run(s.fn, s.col_major, m, b, 3, 0);
            SCOPED_TRACE(testing::Message() << "n=" << n << " failing pivot " << failing);
            EXPECT_EQ(got.status, -1);
            EXPECT_TRUE(same_bits(want.x, got.x, n));
        }
}

// Right-hand sides are independent: two equal ones give equal solutions,
// and each equals a call with that right-hand side alone.
TEST_P(Contract, RightHandSidesAreIndependent)
{
    const Solver& s = GetParam();
    const index n = 23;
    const Matrix m = triangular(n, s.lower, 6);
    std::vector<double> b = random_rhs(n, 4, 7);
    std::copy(b.begin(), b.begin() + n, b.begin() + n);  // rhs 1 repeats rhs 0
    for (std::uint8_t unit : {0, 1}) {
        const Outcome all = run(s.fn, s.col_major, m, b, 4, unit);
        for (index k = 0; k < 4; ++k) {
            const std::vector<double> one(b.begin() + k * n, b.begin() + (k + 1) * n);
            const Outcome alone = run(s.fn, s.col_major, m, one, 1, unit);
            EXPECT_TRUE(same_bits(alone.x, {all.x.begin() + k * n, all.x.begin() + (k + 1) * n}))
                << "rhs " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllSolvers, Contract, testing::ValuesIn(solvers), solver_name);

}  // namespace
}  // namespace trisolve::test
