// SPDX-License-Identifier: BSD-3-Clause
// Memory the solvers may touch, enforced by the hardware: each array sits
// flush against an inaccessible page, so one element read beyond what the
// call may read faults, and the matrix is mapped read-only, so any write to
// it faults.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include "support.h"

namespace trisolve::test {
namespace {

size_t page_size() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

// [no access][read-write][no access], each part large enough for `bytes`.
class Guarded {
public:
    explicit Guarded(size_t bytes)
        : part_((std::max<size_t>(bytes, 1) + page_size() - 1) / page_size() * page_size())
    {
        base_ = static_cast<char*>(
            mmap(nullptr, 3 * part_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        EXPECT_NE(base_, MAP_FAILED);
        EXPECT_EQ(mprotect(base_ + part_, part_, PROT_READ | PROT_WRITE), 0);
    }
    ~Guarded() { munmap(base_, 3 * part_); }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // The array whose element `last` is the last double before the upper
    // guard, or whose element `first` is the first double after the lower one.
    double* last_before_guard(index last) const
    {
        return reinterpret_cast<double*>(base_ + 2 * part_) - (last + 1);
    }
    double* first_after_guard(index first) const
    {
        return reinterpret_cast<double*>(base_ + part_) - first;
    }
    void make_read_only() const { EXPECT_EQ(mprotect(base_ + part_, part_, PROT_READ), 0); }

private:
    size_t part_;
    char* base_;
};

// Offsets of the first and last element a call may read (first > last when
// it may read none): the triangle while there are right-hand sides, the
// diagonal on the stored-diagonal path.
struct Extent {
    index first, last;
};

Extent readable(const Solver& s, index n, std::int32_t nrhs, bool unit)
{
    Extent e{n * n, -1};
    for (index r = 0; r < n; ++r)
        for (index c = 0; c < n; ++c) {
            const bool in_triangle = s.lower ? r > c : r < c;
            if ((r == c && !unit) || (in_triangle && nrhs > 0)) {
                const index at = s.col_major ? c * n + r : r * n + c;
                e.first = std::min(e.first, at);
                e.last = std::max(e.last, at);
            }
        }
    return e;
}

// Copies elements first..last of `from` to an array placed against a guard.
double* place(const Guarded& g, const std::vector<double>& from, Extent e, bool at_end)
{
    double* a = at_end ? g.last_before_guard(e.last) : g.first_after_guard(e.first);
    for (index i = e.first; i <= e.last; ++i)
        a[i] = from[static_cast<size_t>(i)];
    return a;
}

class GuardPages : public testing::TestWithParam<Solver> {};

// Every shape around the vector widths, both flags, no right-hand sides
// included; matrix and right-hand sides each against the guard above their
// last readable element and, separately, below their first.
TEST_P(GuardPages, TouchOnlyWhatTheCallMayRead)
{
    const Solver& s = GetParam();
    for (index n : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 64, 65, 100})
        for (std::int32_t nrhs : {-1, 0, 1, 2, 3, 5})
            for (std::uint8_t unit : {0, 1}) {
                const Matrix m = triangular(n, s.lower, 500 + n);
                const std::vector<double> stored = m.stored(s.col_major);
                const std::vector<double> b = random_rhs(n, std::max(nrhs, 0), 600 + n);
                const Outcome want = run(s.reference, s.col_major, m, b, nrhs, unit);
                const Extent matrix_extent = readable(s, n, nrhs, unit != 0);
                const Extent rhs_extent{0, static_cast<index>(b.size()) - 1};
                for (bool matrix_at_end : {true, false})
                    for (bool rhs_at_end : {true, false}) {
                        SCOPED_TRACE(testing::Message()
                                     << "n=" << n << " nrhs=" << nrhs << " unit=" << int(unit)
                                     << (matrix_at_end ? " matrix before" : " matrix after")
                                     << (rhs_at_end ? ", rhs before" : ", rhs after")
                                     << " a guard page");
                        const Guarded matrix_pages(stored.size() * sizeof(double));
                        const Guarded rhs_pages(b.size() * sizeof(double));
                        const Guarded status_page(sizeof(std::int32_t));
                        const double* a = place(matrix_pages, stored, matrix_extent, matrix_at_end);
                        matrix_pages.make_read_only();
                        double* x = place(rhs_pages, b, rhs_extent, rhs_at_end);
                        auto* status = reinterpret_cast<std::int32_t*>(
                            reinterpret_cast<char*>(status_page.last_before_guard(0)) + 4);
                        *status = 77;

                        s.fn(a, x, static_cast<std::int32_t>(n), nrhs, unit, status);
                        EXPECT_EQ(*status, want.status);
                        EXPECT_TRUE(same_bits(want.x, std::vector<double>(x, x + b.size()), n));
                    }
            }
}

INSTANTIATE_TEST_SUITE_P(AllSolvers, GuardPages, testing::ValuesIn(solvers), solver_name);

}  // namespace
}  // namespace trisolve::test
