// SPDX-License-Identifier: BSD-3-Clause
// Re-entrancy: many threads in the library at once, all reading one shared
// matrix, each solving its own right-hand sides, get exactly the results of
// calls made one at a time.
#include <latch>
#include <thread>

#include "support.h"

namespace trisolve::test {
namespace {

TEST(Concurrency, SixteenThreadsShareOneMatrix)
{
    const index n = 150;
    const std::int32_t nrhs = 3;
    const int threads = 16, rounds = 4;

    // One array with both triangles filled, as an LU factorisation keeps
    // them: forward elimination reads one triangle, back substitution the
    // other, and each storage order sees the transpose of the other's.
    Matrix m = triangular(n, true, 900, 0.0);
    const Matrix upper = triangular(n, false, 901, 0.0);
    for (index r = 0; r < n; ++r)
        for (index c = r + 1; c < n; ++c)
            m(r, c) = upper(r, c);
    const std::vector<double> shared = m.stored(true);

    auto solver_of = [](int t) -> const Solver& { return solvers[t % 4]; };
    auto unit_of = [](int t) -> std::uint8_t { return (t / 4) % 2; };
    std::vector<std::vector<double>> inputs, expected;
    std::vector<std::int32_t> expected_status;
    for (int t = 0; t < threads; ++t) {
        inputs.push_back(random_rhs(n, nrhs, 1000 + t));
        std::vector<double> x = inputs.back();
        std::int32_t status = 77;
        solver_of(t).fn(shared.data(), x.data(), n, nrhs, unit_of(t), &status);
        expected.push_back(std::move(x));
        expected_status.push_back(status);
    }

    std::vector<std::vector<std::vector<double>>> results(threads);
    std::vector<std::vector<std::int32_t>> statuses(threads);
    std::latch start(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < rounds; ++round) {
                std::vector<double> x = inputs[t];
                std::int32_t status = 77;
                solver_of(t).fn(shared.data(), x.data(), n, nrhs, unit_of(t), &status);
                results[t].push_back(std::move(x));
                statuses[t].push_back(status);
            }
        });
    for (std::thread& worker : pool)
        worker.join();

    for (int t = 0; t < threads; ++t)
        for (int round = 0; round < rounds; ++round) {
            SCOPED_TRACE(testing::Message() << "thread " << t << " (" << solver_of(t).name
                                            << ", unit=" << int(unit_of(t)) << ") round "
                                            << round);
            EXPECT_EQ(statuses[t][round], 0);
            EXPECT_EQ(statuses[t][round], expected_status[t]);
            EXPECT_TRUE(same_bits(expected[t], results[t][round], n));
        }
}

}  // namespace
}  // namespace trisolve::test
