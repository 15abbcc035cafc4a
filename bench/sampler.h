// The round-robin sampler: contenders take turns, so that whatever the
// shared machine does to one of them it does to all, and their ratios stay
// honest where their absolute times drift.
//
// In each round every contender is warmed up on its own code (calls on
// fresh right-hand sides for at least warmup_seconds), then times one batch;
// the order rotates from round to round. Before a timed batch of R calls, R
// copies of the pristine right-hand sides are written into R separate
// buffers, untimed; the batch then makes the R calls back to back, one per
// buffer, so every call gets fresh right-hand sides and no contender pays
// for the copy. R keeps a batch near batch_seconds, with the R buffers
// together within 256 KiB (unless R = 1), so that they stay in cache as a
// caller's freshly written right-hand sides would. A sample is batch time
// / R; a contender's figure is the median of its samples, its spread the
// half range (max − min) / (2·median).
#pragma once

#include <functional>
#include <vector>

#include "contenders.h"

namespace bench {

// `count` calls, the i-th on the right-hand sides at first + i·stride.
using batch_fn = std::function<void(double* first, index stride, index count)>;

// A batch of one call per buffer; the call is inlined into the loop, so a
// batch costs one indirect call plus the contender's own calls.
template <class Call>
batch_fn batch(Call call)
{
    return [call](double* first, index stride, index count) {
        for (index i = 0; i < count; ++i)
            call(first + i * stride);
    };
}

// Keeps a result the compiler would otherwise drop.
template <class T>
inline void sink(const T& value)
{
    asm volatile("" : : "r,m"(value) : "memory");
}

struct Schedule {
    int rounds;             // samples per contender
    double batch_seconds;   // target duration of one timed batch (0: one call)
    double warmup_seconds;  // minimum warm-up before each timed batch
};

// One contender, as the sampler sees it.
struct Job {
    batch_fn run;
    bool uses_rhs;        // false for bounds that ignore the right-hand sides
    double call_seconds;  // one call, estimated: sizes the batch
    // The warm-up: calls of `warm` on fresh copies of warm_rhs.
    batch_fn warm;
    const double* warm_rhs;
    index warm_values;
};

struct Sampled {
    double median_ns = 0, spread = 0;
    index batch = 0, samples = 0;
};

// Times every job on fresh copies of rhs (`values` doubles), interleaved.
std::vector<Sampled> sample_round_robin(const std::vector<Job>& jobs, const double* rhs,
                                        index values, const Schedule& schedule);

// Seconds per call of `run` on fresh copies of rhs, over calls repeated for
// at least `seconds` (one call when 0), using `scratch` (`values` doubles).
double seconds_per_call(const batch_fn& run, const double* rhs, index values, double* scratch,
                        double seconds);

}  // namespace bench
