// SPDX-License-Identifier: BSD-3-Clause
// Offsets at pointer width: at n = 46342, the smallest order at which the
// largest offset read (n·n − n − 1 in some solvers) passes 2^31 − 1, a few
// nonzero elements beyond offset 2^31 must reach the results exactly where
// the formulas say.
//
// The matrix is an anonymous mapping without reserved memory (17 GB of
// address space): untouched pages read as zeros and cost nothing. Each call
// still reads n·(n − 1)/2 elements, about 8.6 GB of zero pages, so this
// suite has its own executable and the label "large" (ctest -LE large
// skips it).
#include <sys/mman.h>

#include <map>

#include "support.h"

namespace trisolve::test {
namespace {

constexpr index n = 46342;
static_assert((n - 1) * (n - 1) - (n - 1) - 1 <= INT32_MAX && n * n - n - 1 > INT32_MAX);

// Offsets, all beyond 2^31, and the values placed there. Each offset is an
// element of the lower triangle of one storage order and, as its transpose,
// of the upper triangle of the other: forward_elimination_cm and
// back_substitution_rm read the first three, forward_elimination_rm and
// back_substitution_cm the last three.
struct Placed {
    index offset;
    double value;
};
const Placed placed[] = {
    {(n - 3) * n + (n - 2), 2.0},   // cm: L(n-2, n-3)    rm: U(n-3, n-2)
    {(n - 3) * n + (n - 1), 0.25},  // cm: L(n-1, n-3)    rm: U(n-3, n-1)
    {(n - 2) * n + (n - 1), 0.5},   // cm: L(n-1, n-2)    rm: U(n-2, n-1), offset n·n − n − 1
    {(n - 2) * n + 1, 2.0},         // rm: L(n-2, 1)      cm: U(1, n-2)
    {(n - 1) * n + 0, 0.5},         // rm: L(n-1, 0)      cm: U(0, n-1)
    {(n - 1) * n + (n - 2), 0.25},  // rm: L(n-1, n-2)    cm: U(n-2, n-1), offset n·n − 2
};

// With b all ones and a unit diagonal, the rows that differ from one, worked
// out from the formulas; powers of two keep every step exact.
//   forward_elimination_cm: x(n-2) = 1 − 2·1 = −1, x(n-1) = 1 − 0.25·1 − 0.5·(−1) = 1.25
//   back_substitution_rm:   x(n-2) = 1 − 0.5·1 = 0.5, x(n-3) = 1 − 2·0.5 − 0.25·1 = −0.25
//   forward_elimination_rm: x(n-2) = 1 − 2·1 = −1, x(n-1) = 1 − 0.5·1 − 0.25·(−1) = 0.75
//   back_substitution_cm:   x(n-2) = 1 − 0.25·1 = 0.75, x(1) = 1 − 2·0.75 = −0.5,
//                           x(0) = 1 − 0.5·1 = 0.5
const std::map<std::string, std::map<index, double>> expected = {
    {"forward_elimination_cm", {{n - 2, -1.0}, {n - 1, 1.25}}},
    {"back_substitution_rm", {{n - 2, 0.5}, {n - 3, -0.25}}},
    {"forward_elimination_rm", {{n - 2, -1.0}, {n - 1, 0.75}}},
    {"back_substitution_cm", {{n - 2, 0.75}, {1, -0.5}, {0, 0.5}}},
};

class LargeOrder : public testing::TestWithParam<Solver> {
protected:
    static void SetUpTestSuite()
    {
        bytes_ = static_cast<size_t>(n * n) * sizeof(double);
        void* p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        ASSERT_NE(p, MAP_FAILED) << "cannot map " << bytes_ << " bytes of address space";
        matrix_ = static_cast<double*>(p);
        for (const Placed& e : placed)
            matrix_[e.offset] = e.value;
        ASSERT_EQ(mprotect(p, bytes_, PROT_READ), 0);
    }
    static void TearDownTestSuite()
    {
        if (matrix_)
            munmap(matrix_, bytes_);
        matrix_ = nullptr;
    }
    static inline double* matrix_ = nullptr;
    static inline size_t bytes_ = 0;
};

TEST_P(LargeOrder, ElementsBeyondTwoToTheThirtyFirstReachTheResult)
{
    const Solver& s = GetParam();
    ASSERT_NE(matrix_, nullptr);
    std::vector<double> x(static_cast<size_t>(n), 1.0);
    std::int32_t status = 77;
    s.fn(matrix_, x.data(), static_cast<std::int32_t>(n), 1, 1, &status);
    EXPECT_EQ(status, 0);

    std::vector<double> want(static_cast<size_t>(n), 1.0);
    for (const auto& [row, value] : expected.at(s.name))
        want[static_cast<size_t>(row)] = value;
    EXPECT_TRUE(same_bits(want, x, n));
}

INSTANTIATE_TEST_SUITE_P(AllSolvers, LargeOrder, testing::ValuesIn(solvers), solver_name);

}  // namespace
}  // namespace trisolve::test
