// SPDX-License-Identifier: BSD-3-Clause
// An oracle nobody here wrote: the reference BLAS dtrsm computes three of the
// four solves in the same order of operations, so on finite data with no
// zero in the right-hand sides (where it skips work) it gives the same bits.
//
//   dtrsm('L','L','N',diag) on a column-major lower L  == forward_elimination_cm
//   dtrsm('L','L','T',diag) on a row-major upper U, which is the same memory
//   as a column-major lower U^T                        == back_substitution_rm
//   dtrsm('L','U','T',diag) on a row-major lower L, the same memory as a
//   column-major upper L^T                             == forward_elimination_rm
//
// The fourth, dtrsm('L','U','N') on a column-major upper U, subtracts each
// element's products from the last column back, the reverse of
// back_substitution_cm's order, so its bits differ.
#include <dlfcn.h>

#include "support.h"

namespace trisolve::test {
namespace {

using Dtrsm = void (*)(const char* side, const char* uplo, const char* transa, const char* diag,
                       const int* m, const int* n, const double* alpha, const double* a,
                       const int* lda, double* b, const int* ldb, size_t, size_t, size_t,
                       size_t);

class ReferenceBlas : public testing::Test {
protected:
    void SetUp() override
    {
        handle_ = dlopen(TRISOLVE_REFERENCE_BLAS, RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr)
            GTEST_SKIP() << "reference BLAS not loadable from '" TRISOLVE_REFERENCE_BLAS
                            "' (install Debian's libblas3): "
                         << dlerror();
        dtrsm_ = reinterpret_cast<Dtrsm>(dlsym(handle_, "dtrsm_"));
        ASSERT_NE(dtrsm_, nullptr);
    }
    void TearDown() override
    {
        if (handle_ != nullptr)
            dlclose(handle_);
    }

    // dtrsm_ on the stored matrix, for nrhs right-hand sides.
    std::vector<double> solve(const char* uplo, const char* trans, std::uint8_t unit,
                              const std::vector<double>& a, int n, std::vector<double> b,
                              int nrhs) const
    {
        const double one = 1.0;
        dtrsm_("L", uplo, trans, unit ? "U" : "N", &n, &nrhs, &one, a.data(), &n, b.data(), &n, 1,
               1, 1, 1);
        return b;
    }

    void* handle_ = nullptr;
    Dtrsm dtrsm_ = nullptr;
};

TEST_F(ReferenceBlas, AgreesBitForBit)
{
    for (int n : {1, 2, 7, 16, 50, 129})
        for (int nrhs : {1, 4})
            for (std::uint8_t unit : {0, 1}) {
                SCOPED_TRACE(testing::Message() << "n=" << n << " nrhs=" << nrhs
                                                << " unit=" << int(unit));
                const std::vector<double> b = random_rhs(n, nrhs, 500 + n);
                const Matrix l = triangular(n, true, 600 + n, 0.0);
                const Outcome forward = run(forward_elimination_cm, true, l, b, nrhs, unit);
                EXPECT_TRUE(same_bits(solve("L", "N", unit, l.stored(true), n, b, nrhs), forward.x, n));
                const Outcome forward_rm = run(forward_elimination_rm, false, l, b, nrhs, unit);
                EXPECT_TRUE(
                    same_bits(solve("U", "T", unit, l.stored(false), n, b, nrhs), forward_rm.x, n));

                const Matrix u = triangular(n, false, 700 + n, 0.0);
                const Outcome back = run(back_substitution_rm, false, u, b, nrhs, unit);
                EXPECT_TRUE(same_bits(solve("L", "T", unit, u.stored(false), n, b, nrhs), back.x, n));
            }
}

}  // namespace
}  // namespace trisolve::test
