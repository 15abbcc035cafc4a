// Eigen 3.4 as a peer: triangularView<...>().solveInPlace on the caller's
// memory, mapped without a copy. Built -O3 at each level's -march (fused
// multiply-add allowed from x86-64-v3 on), and the widest level the CPU runs
// is the one timed: Eigen at its best on the machine, single-threaded (no
// OpenMP). One right-hand side goes through a vector map, which selects
// Eigen's dedicated triangular matrix-vector solver.
#include "contenders.h"

#include <cstdio>

#include <Eigen/Core>

namespace bench {
namespace {

template <int Mode, int Storage>
void solve(const double* matrix, double* rhs, int n, int nrhs)
{
    using Matrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Storage>;
    const Eigen::Map<const Matrix> a(matrix, n, n);
    if (nrhs == 1) {
        Eigen::Map<Eigen::VectorXd> x(rhs, n);
        a.template triangularView<Mode>().solveInPlace(x);
    } else {
        Eigen::Map<Eigen::MatrixXd> x(rhs, n, nrhs);
        a.template triangularView<Mode>().solveInPlace(x);
    }
}

}  // namespace

const peer_fn eigen_solvers[4] = {
    &solve<Eigen::Lower, Eigen::ColMajor>,
    &solve<Eigen::Lower, Eigen::RowMajor>,
    &solve<Eigen::Upper, Eigen::ColMajor>,
    &solve<Eigen::Upper, Eigen::RowMajor>,
};

const char* eigen_version()
{
    static char text[32];
    std::snprintf(text, sizeof text, "Eigen %d.%d.%d", EIGEN_WORLD_VERSION, EIGEN_MAJOR_VERSION,
                  EIGEN_MINOR_VERSION);
    return text;
}

}  // namespace bench
