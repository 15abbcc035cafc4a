// SPDX-License-Identifier: BSD-3-Clause
// The two directions' own promises, computed by hand: the partial state
// after a failure, n = 1, and the one-array LU solve.
#include "support.h"

namespace trisolve::test {
namespace {

struct Pair {
    SolverFn forward;
    SolverFn back;
    bool col_major;
    const char* name;
};
const Pair orders[] = {
    {forward_elimination_cm, back_substitution_cm, true, "cm"},
    {forward_elimination_rm, back_substitution_rm, false, "rm"},
};

class Directions : public testing::TestWithParam<Pair> {};

// L(1,1) fails: row 0 is final, rows 1 and 2 hold b less pivot 0's
// contribution, and L(2,1), L(2,2) are never read.
TEST_P(Directions, ForwardFailureInTheMiddle)
{
    Matrix l = triangular(3, true, 10);
    l(1, 1) = 0.0;
    l(2, 1) = std::nan("");
    l(2, 2) = std::nan("");
    const std::vector<double> b = {0.3, -1.7, 2.9};
    const Outcome got = run(GetParam().forward, GetParam().col_major, l, b, 1, 0);
    const double x0 = b[0] / l(0, 0);
    EXPECT_EQ(got.status, -1);
    EXPECT_TRUE(same_bits({x0, b[1] - l(1, 0) * x0, b[2] - l(2, 0) * x0}, got.x));
}

// A failure at the last pivot: every row is fully reduced, the last one not
// divided.
TEST_P(Directions, ForwardFailureAtLastPivot)
{
    Matrix l = triangular(3, true, 11);
    l(2, 2) = 1e-13;
    const std::vector<double> b = {1.1, 2.3, -0.7};
    const Outcome got = run(GetParam().forward, GetParam().col_major, l, b, 1, 0);
    const double x0 = b[0] / l(0, 0);
    const double x1 = (b[1] - l(1, 0) * x0) / l(1, 1);
    EXPECT_EQ(got.status, -1);
    EXPECT_TRUE(same_bits({x0, x1, (b[2] - l(2, 0) * x0) - l(2, 1) * x1}, got.x));
}

// U(1,1) fails: row 2 is final, rows 0 and 1 untouched, and row 0 and
// U(1,2) are never read.
TEST_P(Directions, BackFailureInTheMiddle)
{
    Matrix u = triangular(3, false, 12);
    u(1, 1) = -0.0;
    u(1, 2) = u(0, 0) = u(0, 1) = u(0, 2) = std::nan("");
    const std::vector<double> b = {0.3, -1.7, 2.9};
    const Outcome got = run(GetParam().back, GetParam().col_major, u, b, 1, 0);
    EXPECT_EQ(got.status, -1);
    EXPECT_TRUE(same_bits({b[0], b[1], b[2] / u(2, 2)}, got.x));
}

// A failure at row 0: rows 1..n-1 final, row 0 unchanged. At row n-1:
// nothing changes at all.
TEST_P(Directions, BackFailureAtEitherEnd)
{
    const std::vector<double> b = {1.1, 2.3, -0.7};
    Matrix u = triangular(3, false, 13);
    u(0, 0) = std::numeric_limits<double>::denorm_min();
    Outcome got = run(GetParam().back, GetParam().col_major, u, b, 1, 0);
    const double x2 = b[2] / u(2, 2);
    const double x1 = (b[1] - u(1, 2) * x2) / u(1, 1);
    EXPECT_EQ(got.status, -1);
    EXPECT_TRUE(same_bits({b[0], x1, x2}, got.x));

    u(2, 2) = 0.0;
    got = run(GetParam().back, GetParam().col_major, u, b, 1, 0);
    EXPECT_EQ(got.status, -1);
    EXPECT_TRUE(same_bits(b, got.x));
}

TEST_P(Directions, OrderOne)
{
    const std::vector<double> b = {3.0, -7.0, 0.1};
    NoAccessPage unread;
    for (SolverFn fn : {GetParam().forward, GetParam().back}) {
        const double d = 1.7;
        std::vector<double> x = b;
        std::int32_t status = 9;
        fn(&d, x.data(), 1, 3, 0, &status);
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(same_bits({b[0] / d, b[1] / d, b[2] / d}, x));
        x = b;
        fn(unread.doubles(), x.data(), 1, 3, 1, &status);  // the one element is not read
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(same_bits(b, x));
    }
}

// One array holding a unit lower factor below the diagonal and an upper
// factor on and above it: forward (unit) then back (stored) on the same
// right-hand sides gives the bits of two calls on separate factors.
TEST_P(Directions, OneArrayLuSolve)
{
    const Pair& p = GetParam();
    for (index n : {1, 2, 5, 19, 64}) {
        const Matrix lower = triangular(n, true, 20 + n, 0.0);
        const Matrix upper = triangular(n, false, 40 + n, 0.0);
        Matrix lu = upper;
        for (index r = 0; r < n; ++r)
            for (index c = 0; c < r; ++c)
                lu(r, c) = lower(r, c);
        const std::vector<double> b = random_rhs(n, 3, 60 + n);

        const Outcome y = run(p.forward, p.col_major, lower, b, 3, 1);
        const Outcome separate = run(p.back, p.col_major, upper, y.x, 3, 0);

        const std::vector<double> stored = lu.stored(p.col_major);
        std::vector<double> x = b;
        std::int32_t forward_status = 9, back_status = 9;
        p.forward(stored.data(), x.data(), static_cast<std::int32_t>(n), 3, 1, &forward_status);
        p.back(stored.data(), x.data(), static_cast<std::int32_t>(n), 3, 0, &back_status);
        EXPECT_EQ(forward_status, 0);
        EXPECT_EQ(back_status, 0);
        EXPECT_TRUE(same_bits(separate.x, x, n)) << "n=" << n;
    }
}

INSTANTIATE_TEST_SUITE_P(BothOrders, Directions, testing::ValuesIn(orders),
                         [](const testing::TestParamInfo<Pair>& i) { return i.param.name; });

}  // namespace
}  // namespace trisolve::test
