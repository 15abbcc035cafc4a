// SPDX-License-Identifier: BSD-3-Clause
// trisolve_level_grid: each level of the library forced, on a grid of
// orders and right-hand-side counts, and the cost of the run-time check;
// the figures the dispatch rule (src/thresholds.h) is derived from
// (src/thresholds.md). Pin it yourself, e.g. `taskset -c 12`.
//
// Per case every level the library's check says this CPU runs is timed in
// turn over 11 rounds (the order rotating), each round after 0.3 ms of
// warm-up calls: a batch of calls on fresh right-hand sides (all within
// 256 KiB), about 300 µs long. The figure is the median, in ns per call.
// Output: one line per case, "function n nrhs pairs baseline x86-64-v3
// x86-64-v4" (nan for a level not run).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "src/cpu.h"
#include "src/levels.h"

namespace {

using solver_fn = void (*)(const double*, double*, std::int32_t, std::int32_t, std::uint8_t,
                           std::int32_t*);
#define GRID_LEVEL(level)                                                                 \
    {&trisolve::level::forward_elimination_cm, &trisolve::level::forward_elimination_rm, \
     &trisolve::level::back_substitution_cm, &trisolve::level::back_substitution_rm}
const solver_fn solvers[3][4] = {GRID_LEVEL(baseline), GRID_LEVEL(x86_64_v3),
                                 GRID_LEVEL(x86_64_v4)};
#undef GRID_LEVEL
const char* const names[4] = {"forward_cm", "forward_rm", "back_cm", "back_rm"};

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

volatile int sink;

// The median of 25 runs of 200 back to back, in ns each.
template <class F>
double per_call(F f)
{
    std::vector<double> t;
    for (int s = 0; s < 25; ++s) {
        const double t0 = now();
        for (int i = 0; i < 200; ++i)
            sink = int(f());
        t.push_back((now() - t0) / 200 * 1e9);
    }
    std::sort(t.begin(), t.end());
    return t[12];
}

}  // namespace

int main()
{
    const int widest = int(trisolve::widest_level());
    std::printf("# check %.0f ns (cpuid 1, xgetbv, cpuid 7); cpuid leaf 1 alone %.0f ns "
                "(all a machine without AVX runs)\n",
                per_call([] { return trisolve::widest_level(); }),
                per_call([] { return trisolve::cpu::cpuid(1).ecx; }));
    std::printf("function n nrhs pairs baseline x86-64-v3 x86-64-v4\n");
    std::mt19937_64 random(1);
    std::uniform_real_distribution<double> uniform(-1, 1);
    for (int f = 0; f < 4; ++f)
        for (int n : {4, 6, 8, 12, 16, 24, 32, 48, 64, 96, 128, 160, 192, 256, 320, 384, 448, 512,
                      640, 768, 896, 1024, 1280, 1536, 2048})
            for (int nrhs : {1, 2, 4, 8, 16, 32, 64}) {
                const double pairs = double(n) * (n - 1) / 2 * nrhs;
                if (pairs > 6e6)
                    continue;
                const std::size_t values = std::size_t(n) * nrhs;
                std::vector<double> matrix(std::size_t(n) * n), rhs(values);
                for (int i = 0; i < n; ++i)
                    for (int j = 0; j < n; ++j)
                        matrix[std::size_t(i) * n + j] = i == j ? n + 0.5 : uniform(random);
                for (double& v : rhs)
                    v = uniform(random);
                const double estimate_us = pairs / 2000.0 + 0.05;
                int batch = std::max(1, std::min(200, int(300 / estimate_us)));
                batch = std::max(1, std::min<int>(batch, int(262144 / (values * 8))));
                std::vector<double> buffers(std::size_t(batch) * values);
                std::vector<double> times[3];
                for (int round = 0; round < 11; ++round)
                    for (int k = 0; k <= widest; ++k) {
                        const int l = (k + round) % (widest + 1);
                        const solver_fn solve = solvers[l][f];
                        std::int32_t status;
                        for (const double t0 = now(); now() - t0 < 3e-4;) {
                            std::memcpy(buffers.data(), rhs.data(), 8 * values);
                            solve(matrix.data(), buffers.data(), n, nrhs, 0, &status);
                        }
                        for (int b = 0; b < batch; ++b)
                            std::memcpy(buffers.data() + b * values, rhs.data(), 8 * values);
                        const double t0 = now();
                        for (int b = 0; b < batch; ++b)
                            solve(matrix.data(), buffers.data() + b * values, n, nrhs, 0, &status);
                        times[l].push_back((now() - t0) / batch * 1e9);
                        sink = status;
                    }
                std::printf("%s %d %d %.0f", names[f], n, nrhs, pairs);
                for (auto& t : times) {
                    std::sort(t.begin(), t.end());
                    std::printf(" %.1f", t.empty() ? NAN : t[t.size() / 2]);
                }
                std::printf("\n");
                std::fflush(stdout);
            }
}
