/*
 * Times competing jobs in rotating turns and reduces each one's samples to a median and a spread.
 * The sampler first sizes a batch per job from its estimated call time, then in each round refills
 * the shared buffers, warms the job up and times one batch. The warm-up reuses the timing loop
 * that also serves as a standalone estimator of seconds per call.
 */
#include "sampler.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "problem.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void copy_rhs(const double* rhs, index values, double* to, index stride, index count)
{
    for (index i = 0; i < count; ++i)
        std::memcpy(to + i * stride, rhs, sizeof(double) * values);
}

}  // namespace

double seconds_per_call(const batch_fn& run, const double* rhs, index values, double* scratch,
                        double seconds)
{
    // The loop tests the clock after the call, so one call runs even when seconds is 0 and the
    // division is defined. The copying is inside the timed span here.
    index calls = 0;
    const auto t0 = Clock::now();
    do {
        copy_rhs(rhs, values, scratch, 0, 1);
        run(scratch, 0, 1);
        ++calls;
    } while (seconds_since(t0) < seconds);
    return seconds_since(t0) / double(calls);
}

std::vector<Sampled> sample_round_robin(const std::vector<Job>& jobs, const double* rhs,
                                        index values, const Schedule& schedule)
{
    const std::size_t count = jobs.size();
    // Rounds up to whole 64-byte lines and adds one more: 10 values give 16 + 8 = 24.
    const index stride = (values + 7) / 8 * 8 + 8;  // 64-byte aligned, staggered
    const index cap = std::max<index>(1, (256 * 1024 / 8) / stride);
    std::vector<index> reps(count, 1);
    index warm_values = 0;
    for (std::size_t c = 0; c < count; ++c) {
        const Job& job = jobs[c];
        if (schedule.batch_seconds > 0) {
            // The floor of 1e-9 avoids dividing by zero, and the 1e6 limit keeps the conversion to
            // index in range. A 100 µs target with 3 µs calls gives 34.
            const double wanted = std::ceil(schedule.batch_seconds / std::max(job.call_seconds, 1e-9));
            reps[c] = std::clamp<index>(index(std::min(wanted, 1e6)), 1, job.uses_rhs ? cap : 1000000);
        }
        warm_values = std::max(warm_values, job.warm_values);
    }

    Buffer buffers(stride * *std::max_element(reps.begin(), reps.end()));
    Buffer warm_scratch(warm_values);
    std::vector<std::vector<double>> samples(count);
    for (int round = 0; round < schedule.rounds; ++round) {
        for (std::size_t j = 0; j < count; ++j) {
            // With three jobs, round 1 runs 1, 2, 0; samples stay filed under the job's own index.
            const std::size_t c = (j + round) % count;
            const Job& job = jobs[c];
            if (job.uses_rhs)
                copy_rhs(rhs, values, buffers.get(), stride, reps[c]);
            // Warm-up works in its own scratch, so the buffers just filled stay pristine for the
            // timed batch.
            if (schedule.warmup_seconds > 0)
                seconds_per_call(job.warm, job.warm_rhs, job.warm_values, warm_scratch.get(),
                                 schedule.warmup_seconds);
            const auto t0 = Clock::now();
            job.run(buffers.get(), stride, reps[c]);
            samples[c].push_back(seconds_since(t0) * 1e9 / double(reps[c]));
        }
    }

    std::vector<Sampled> result(count);
    for (std::size_t c = 0; c < count; ++c) {
        std::vector<double>& s = samples[c];
        if (s.empty())
            continue;
        std::sort(s.begin(), s.end());
        const std::size_t m = s.size();
        Sampled& r = result[c];
        r.median_ns = m % 2 ? s[m / 2] : 0.5 * (s[m / 2 - 1] + s[m / 2]);
        // Samples 90, 100 and 120 give 30 / 200 = 0.15.
        r.spread = (s.back() - s.front()) / (2 * r.median_ns);
        r.batch = reps[c];
        r.samples = index(m);
    }
    return result;
}

}  // namespace bench
