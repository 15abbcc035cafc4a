// What a run reports: each case as it ends, then an overview line per case,
// the summary by group, a CSV of every figure and a gnuplot script (and its
// picture when gnuplot is installed).
#pragma once

#include <string>
#include <vector>

#include "contenders.h"

namespace bench {

enum class Kind { library, textbook, peer, bound };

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
    const Timing* find(const std::string& name) const;
    const Timing* best(Kind kind) const;  // the fastest peer, or the binding (slowest) bound
};

void print_case(const CaseResult& r);
void print_overview(const std::vector<CaseResult>& results);
void print_summary(const std::vector<CaseResult>& results);
void write_csv(const std::vector<CaseResult>& results, const std::string& path);
// title: the plot's heading (mode and CPU); gnuplot: its path, or empty.
void write_plot(const std::vector<CaseResult>& results, const std::string& script,
                const std::string& png, const std::string& title, const std::string& gnuplot);

}  // namespace bench
