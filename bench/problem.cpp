/*
 * Builds reproducible random triangular systems and measures how well a computed solution
 * satisfies them. make_problem fills the aligned buffers that a Problem owns. relative_residual
 * later reads the same elements through Problem's own layout and triangle tests, so both sides
 * agree on which entries belong to the system.
 */
#include "problem.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace bench {

Buffer::Buffer(index count)
{
    if (count > 0) {
        // aligned_alloc wants a size that is a multiple of the alignment, so the bytes round up: 9
        // doubles need 72 and get 128.
        const std::size_t bytes = (std::size_t(count) * sizeof(double) + 63) / 64 * 64;
        data.reset(static_cast<double*>(std::aligned_alloc(64, bytes)));
    }
}

Problem make_problem(int f, index n, index nrhs)
{
    Problem p;
    p.f = f;
    p.n = n;
    p.nrhs = nrhs;
    p.matrix = Buffer(n * n);
    p.rhs = Buffer(n * nrhs);
    // Seeding from f, n and nrhs gives the same system again for the same arguments.
    std::mt19937_64 rng(0x7215u + 977u * f + 31u * n + nrhs);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    double* a = p.matrix.get();
    for (index r = 0; r < n; ++r)
        for (index c = 0; c < n; ++c)
            a[p.at(r, c)] = p.in_triangle(r, c) ? u(rng) : std::numeric_limits<double>::quiet_NaN();
    for (index i = 0; i < n; ++i) {
        // The magnitude falls in [n, n + 1), above the sum of the at most n - 1 off-diagonal
        // magnitudes in a row.
        const double d = double(n) + 0.5 * (1.0 + u(rng));
        a[p.at(i, i)] = u(rng) < 0 ? -d : d;
    }
    for (index i = 0; i < n * nrhs; ++i)
        p.rhs.get()[i] = u(rng);
    return p;
}

double relative_residual(const Problem& p, const double* x)
{
    const index n = p.n;
    const double* a = p.matrix.get();
    double norm_a = 0;
    for (index r = 0; r < n; ++r) {
        double row = 0;
        for (index c = 0; c < n; ++c)
            if (p.in_triangle(r, c))
                row += std::fabs(a[p.at(r, c)]);
        norm_a = std::max(norm_a, row);
    }
    double worst = 0;
    std::vector<double> residual(n);
    for (index k = 0; k < p.nrhs; ++k) {
        const double* xk = x + k * n;
        const double* bk = p.rhs.get() + k * n;
        std::copy(bk, bk + n, residual.begin());
        double norm_x = 0, norm_b = 0;
        for (index i = 0; i < n; ++i) {
            norm_x = std::max(norm_x, std::fabs(xk[i]));
            norm_b = std::max(norm_b, std::fabs(bk[i]));
            // std::max keeps its first argument when the second is NaN, so the norms alone would
            // hide a NaN in x.
            if (std::isnan(xk[i]))
                return std::numeric_limits<double>::quiet_NaN();
        }
        // Loop order follows the storage so that the check stays quick.
        for (index o = 0; o < n; ++o)
            for (index i = 0; i < n; ++i) {
                const index r = is_col_major(p.f) ? i : o, c = is_col_major(p.f) ? o : i;
                if (p.in_triangle(r, c))
                    residual[r] -= a[p.at(r, c)] * xk[c];
            }
        double norm_r = 0;
        for (index i = 0; i < n; ++i)
            norm_r = std::max(norm_r, std::fabs(residual[i]));
        worst = std::max(worst, norm_r / (norm_a * norm_x + norm_b));
    }
    return worst;
}

}  // namespace bench
