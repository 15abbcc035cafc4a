// SPDX-License-Identifier: BSD-3-Clause
// What a run reports: each case as it ends, then an overview line per case,
// the summary by group, the entry points against each level forced, the
// check at the threshold, a CSV of every figure and a gnuplot script (and
// its picture when gnuplot is installed).
#pragma once

#include <string>
#include <vector>

#include "contenders.h"

namespace bench {

// library: the exported entry point; level: one level's solver of the
// library, called directly (forced); check: the entry points' run-time
// check alone.
enum class Kind { library, level, textbook, peer, bound, check };

struct Timing {
    std::string name;
    Kind kind;
    std::string build;    // which code ran: instruction-set level, vector width, core
    std::string check;    // how the result was checked, and the outcome
    bool ok = true;
    double median_ns = 0, spread = 0;
    index batch = 0, samples = 0;
};

struct CaseResult {
    int f = 0;
    index n = 0, nrhs = 0;
    std::vector<Timing> timings;
    std::string level_taken;   // the level the entry point takes for this call ("" unknown)
    std::string level_widest;  // the widest level forced in this run ("" none)
    bool asks = false;         // whether the entry point asks the CPU for this call
    const Timing* find(const std::string& name) const;
    const Timing* best(Kind kind) const;  // the fastest peer, or the binding (slowest) bound
};

void print_case(const CaseResult& r);
void print_overview(const std::vector<CaseResult>& results);
void print_summary(const std::vector<CaseResult>& results);
// The entry point against each level's solver forced, case by case.
void print_levels(const std::vector<CaseResult>& results);
// The entry point against another build of the library (--native), case by
// case, when one was timed.
void print_native(const std::vector<CaseResult>& results);

// The smallest calls of one function and right-hand-side count that ask the
// CPU (order n), and the largest that do not (order n - 1): `at` times the
// entry point, the widest level forced and the check alone at n; `below`
// the entry point and the floor's level forced at n - 1.
struct ThresholdRow {
    int f = 0;
    index nrhs = 0, n = 0;
    std::string floor, widest;  // level names ("" when not forced in this build)
    CaseResult below, at;
};
void print_threshold(const std::vector<ThresholdRow>& rows);
void write_threshold_csv(const std::vector<ThresholdRow>& rows, const std::string& path);
void write_csv(const std::vector<CaseResult>& results, const std::string& path);
// title: the plot's heading (mode and CPU); gnuplot: its path, or empty.
void write_plot(const std::vector<CaseResult>& results, const std::string& script,
                const std::string& png, const std::string& title, const std::string& gnuplot);

}  // namespace bench
