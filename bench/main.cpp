// trisolve_bench: trisolve side by side with the textbook loop, the peers a
// user would pick instead, and the limits the order of operations leaves.
//
// A case is one function, one order n and one number of right-hand sides.
// Per case:
//   - every contender's result is checked before it is timed: trisolve bit
//     for bit against the textbook loop (and status 0), everyone else by
//     relative residual; a failed check drops the contender and fails the
//     run;
//   - the contenders that passed, and the bounds, are timed together by the
//     round-robin sampler (sampler.h), on fresh right-hand sides every call;
//   - the arithmetic bound comes from the rate measured once at start-up.
// The process is pinned to one CPU before any library is loaded. The
// textbook loop, Eigen and the bounds run the widest instruction-set level
// the CPU reports (cpu.h); the report names it for each contender.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "contenders.h"
#include "cpu.h"
#include "problem.h"
#include "report.h"
#include "sampler.h"
#include "trisolve.h"

namespace bench {
namespace {

const solver_fn trisolve_solvers[4] = {forward_elimination_cm, forward_elimination_rm,
                                       back_substitution_cm, back_substitution_rm};

struct Mode {
    std::string name;
    std::vector<int> ns;
    std::vector<int> nrhss;
    double max_pairs;        // cases with more multiply-subtract pairs are left out
    Schedule schedule;
    bool require_all;        // every contender must be present (the CI smoke run)
};

const Mode modes[] = {
    {"quick", {4, 16, 64, 256, 1000, 1024}, {1, 8, 64, 512}, 0x1p22, {7, 1e-3, 1e-3}, false},
    {"full", {4, 16, 64, 256, 1000, 1024, 4096}, {1, 8, 64, 512}, 0x1p29, {7, 2e-3, 1e-3}, false},
    {"smoke", {4, 16}, {1, 8}, 0x1p10, {1, 0, 0}, true},
};

struct Setup {
    Mode mode = modes[0];
    std::regex filter{""};
    int cpu = -1;
    std::string out_dir = ".";
    const Level* level = nullptr;
    std::vector<Blas> blas;
    double arithmetic_pairs_per_ns = 0;
    bool one_rhs_trsm = false;  // --one-rhs-trsm: BLAS peers use dtrsm for nrhs = 1 too
} setup;

struct Contender {
    std::string name;
    Kind kind;
    std::string build;
    bool uses_rhs;
    batch_fn run;
};

std::string level_build(const char* what)
{
    return std::string(setup.level->name) + ", " + what;
}

std::vector<Contender> contenders_for(const Problem& p)
{
    const Level& level = *setup.level;
    const int f = p.f;
    const int n = int(p.n), nrhs = int(p.nrhs);
    const double* a = p.matrix.get();
    std::vector<Contender> list;
    list.push_back({"trisolve", Kind::library, std::string("TRISOLVE_ISA ") + TRISOLVE_BENCH_ISA,
                    true, batch([=](double* x) {
                        std::int32_t status;
                        trisolve_solvers[f](a, x, n, nrhs, 0, &status);
                        sink(status);
                    })});
    const solver_fn textbook = level.textbook[f];
    list.push_back({"textbook", Kind::textbook, level_build("the library's flags"), true,
                    batch([=](double* x) {
                        std::int32_t status;
                        textbook(a, x, n, nrhs, 0, &status);
                        sink(status);
                    })});
    for (const Blas& blas : setup.blas) {
        if (!blas.available())
            continue;
        const Blas* b = &blas;
        list.push_back({blas.name, Kind::peer, blas.core.empty() ? "one build" : blas.core, true,
                        batch([=, trsm = setup.one_rhs_trsm](double* x) {
                            blas_solve(*b, f, a, x, n, nrhs, trsm);
                        })});
    }
    if (level.eigen) {
        const peer_fn solve = level.eigen[f];
        list.push_back({"eigen", Kind::peer, level.eigen_build, true,
                        batch([=](double* x) { solve(a, x, n, nrhs); })});
    }
    // Bounds. The chain binds back substitution only (forward elimination's
    // chains are short); the row walk only where the order of operations
    // fixes a strided walk, back substitution column-major.
    const index triangle = p.n * (p.n + 1) / 2, count = p.values();
    const auto stream = level.stream;
    list.push_back({"memory", Kind::bound, level_build(level.vector), true,
                    batch([=](double* x) { sink(stream(a, triangle, x, count)); })});
    if (!is_forward(f)) {
        const auto chain = level.chain;
        list.push_back({"chain", Kind::bound, level_build("scalar"), false,
                        batch([=](double*) { sink(chain(n)); })});
    }
    if (f == 2) {
        const auto walk = level.row_walk;
        list.push_back({"row walk", Kind::bound, level_build("scalar"), false,
                        batch([=](double*) { sink(walk(a, n)); })});
    }
    return list;
}

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The first call of a contender, on the pristine right-hand sides: its
// result, checked, and the call's duration. Returns whether it may be timed.
bool check(const Contender& who, const Problem& p, const double* textbook_x,
           std::int32_t textbook_status, Timing& t, double& call_seconds)
{
    Buffer x(p.values());
    std::memcpy(x.get(), p.rhs.get(), sizeof(double) * p.values());
    const auto start = std::chrono::steady_clock::now();
    if (who.kind == Kind::library) {  // called directly, for its status
        std::int32_t status = 1;
        trisolve_solvers[p.f](p.matrix.get(), x.get(), int(p.n), int(p.nrhs), 0, &status);
        call_seconds = seconds_since(start);
        t.ok = status == 0 && textbook_status == 0 &&
               std::memcmp(x.get(), textbook_x, sizeof(double) * p.values()) == 0;
        t.check = t.ok ? "bitwise = textbook" : "DIFFERS from textbook";
        return t.ok;
    }
    who.run(x.get(), 0, 1);
    call_seconds = seconds_since(start);
    if (who.kind == Kind::bound)
        return true;
    const double tolerance = 16.0 * double(p.n) * std::numeric_limits<double>::epsilon();
    const double r = relative_residual(p, x.get());
    t.ok = r <= tolerance && (who.kind != Kind::textbook || textbook_status == 0);
    char text[48];
    std::snprintf(text, sizeof text, "%sresidual %.1e", t.ok ? "" : "FAILED ", r);
    t.check = text;
    return t.ok;
}

CaseResult run_case(int f, index n, index nrhs)
{
    const Problem p = make_problem(f, n, nrhs);
    const std::vector<Contender> contenders = contenders_for(p);
    CaseResult result;
    result.f = f;
    result.n = n;
    result.nrhs = nrhs;

    // The textbook loop's answer first: trisolve must match it bit for bit.
    Buffer textbook_x(p.values());
    std::memcpy(textbook_x.get(), p.rhs.get(), sizeof(double) * p.values());
    std::int32_t textbook_status = 1;
    setup.level->textbook[f](p.matrix.get(), textbook_x.get(), int(n), int(nrhs), 0,
                             &textbook_status);

    // Contenders whose call lasts longer than 10 ms warm up on their own
    // code with a small problem of the same function (n ≤ 256, one
    // right-hand side): a millisecond of their code is what the warm-up is
    // for, and the shared matrix is as warm as the other contenders left it.
    const Problem small = make_problem(f, std::min<index>(n, 256), 1);
    const std::vector<Contender> small_contenders = contenders_for(small);

    const Schedule& schedule = setup.mode.schedule;
    Buffer scratch(p.values());
    std::vector<Job> jobs;
    std::vector<std::size_t> timed;  // result.timings index of each job
    for (std::size_t c = 0; c < contenders.size(); ++c) {
        const Contender& who = contenders[c];
        Timing t;
        t.name = who.name;
        t.kind = who.kind;
        t.build = who.build;
        double first_call = 0;
        const bool ok = check(who, p, textbook_x.get(), textbook_status, t, first_call);
        result.timings.push_back(t);
        if (!ok)
            continue;
        // A check call of over 10 ms is estimate enough; shorter ones are
        // repeated for a millisecond, warm.
        const double once =
            first_call > 0.01 ? first_call
                              : seconds_per_call(who.run, p.rhs.get(), p.values(), scratch.get(),
                                                 schedule.batch_seconds > 0 ? 1e-3 : 0);
        const bool slow = once > 0.01;
        const Problem& warm_on = slow ? small : p;
        jobs.push_back({who.run, who.uses_rhs, once, slow ? small_contenders[c].run : who.run,
                        warm_on.rhs.get(), warm_on.values()});
        timed.push_back(c);
    }
    const std::vector<Sampled> sampled = sample_round_robin(jobs, p.rhs.get(), p.values(), schedule);
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        Timing& t = result.timings[timed[j]];
        t.median_ns = sampled[j].median_ns;
        t.spread = sampled[j].spread;
        t.batch = sampled[j].batch;
        t.samples = sampled[j].samples;
    }

    Timing arithmetic;
    arithmetic.name = "arithmetic";
    arithmetic.kind = Kind::bound;
    arithmetic.build = level_build(setup.level->vector) + ", mul + sub";
    arithmetic.median_ns = pairs(n, nrhs) / setup.arithmetic_pairs_per_ns;
    arithmetic.check = "rate";
    result.timings.push_back(arithmetic);
    return result;
}

// Rate of the register-resident multiply-subtract kernel: median of nine
// one-millisecond samples after a 20 ms warm-up.
double measure_arithmetic_rate(const Level& level)
{
    const index iterations = 4000;
    auto t0 = std::chrono::steady_clock::now();
    while (seconds_since(t0) < 0.02)
        sink(level.arithmetic(iterations));
    std::vector<double> rates;
    for (int s = 0; s < 9; ++s) {
        t0 = std::chrono::steady_clock::now();
        sink(level.arithmetic(iterations));
        rates.push_back(double(iterations * level.arithmetic_pairs_per_iteration) /
                        (seconds_since(t0) * 1e9));
    }
    std::sort(rates.begin(), rates.end());
    return rates[4];
}

std::string load_average()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

void print_header(const std::string& cpu)
{
    const Level& level = *setup.level;
    std::printf("trisolve_bench, mode %s, pinned to CPU %d of %s\n", setup.mode.name.c_str(),
                setup.cpu, cpu.c_str());
    std::printf("vector extensions: %s; load average %s\n", vector_extensions().c_str(),
                load_average().c_str());
    std::printf("code level: %s (the widest this CPU runs; textbook, eigen and the bounds use it)\n",
                level.name);
    std::printf("trisolve: the library built for this benchmark (TRISOLVE_ISA %s)\n",
                TRISOLVE_BENCH_ISA);
    std::printf("textbook: the plain loops with the library's flags, %s\n", level.name);
    for (const Blas& b : setup.blas)
        std::printf("%-9s %s%s\n", (b.name + ":").c_str(),
                    b.available() ? (b.path + ": " + b.about).c_str() : "NOT AVAILABLE, ",
                    b.available() ? "" : b.problem.c_str());
    if (level.eigen)
        std::printf("eigen:    %s, built %s\n", level.eigen_version(), level.eigen_build);
    else
        std::printf("eigen:    NOT AVAILABLE\n");
    std::printf("arithmetic bound: %.2f multiply-subtract pairs per ns (%s, separate multiply "
                "and subtract)\n",
                setup.arithmetic_pairs_per_ns, level.vector);
    std::fflush(stdout);
}

int usage()
{
    std::fprintf(stderr, "usage: trisolve_bench [--mode=quick|full|smoke] [--filter=REGEX] "
                         "[--out=DIR] [--cpu=N] [--one-rhs-trsm]\n");
    return 2;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv)
{
    using namespace bench;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::size_t eq = arg.find('=');
        const std::string option = arg.substr(0, eq), value = eq == arg.npos ? "" : arg.substr(eq + 1);
        if (option == "--mode") {
            const Mode* m = std::find_if(std::begin(modes), std::end(modes),
                                         [&](const Mode& m) { return m.name == value; });
            if (m == std::end(modes))
                return usage();
            setup.mode = *m;
        } else if (option == "--filter") {
            try {
                setup.filter = std::regex(value);
            } catch (const std::regex_error&) {
                return usage();
            }
        } else if (option == "--out") {
            setup.out_dir = value;
        } else if (option == "--cpu") {
            setup.cpu = std::atoi(value.c_str());
        } else if (arg == "--one-rhs-trsm") {
            setup.one_rhs_trsm = true;
        } else {
            return usage();
        }
    }
    setup.cpu = pin(setup.cpu);
    setup.level = &widest_level();
    for (const char* name : {"refblas", "openblas", "blis"})
        setup.blas.push_back(load_blas(name));
    bool missing = !setup.level->eigen;
    for (const Blas& b : setup.blas)
        missing = missing || !b.available();
    setup.arithmetic_pairs_per_ns = measure_arithmetic_rate(*setup.level);
    const std::string cpu = cpu_name();
    print_header(cpu);

    std::vector<CaseResult> results;
    bool failed = false;
    for (int f = 0; f < 4; ++f)
        for (int n : setup.mode.ns)
            for (int nrhs : setup.mode.nrhss) {
                const std::string name = std::string(function_names[f]) + "/n:" +
                                         std::to_string(n) + "/nrhs:" + std::to_string(nrhs);
                if (pairs(n, nrhs) > setup.mode.max_pairs ||
                    !std::regex_search(name, setup.filter))
                    continue;
                results.push_back(run_case(f, n, nrhs));
                print_case(results.back());
                for (const Timing& t : results.back().timings)
                    failed = failed || !t.ok;
            }
    print_overview(results);
    print_summary(results);
    const std::string stem = setup.out_dir + "/bench-" + setup.mode.name;
    write_csv(results, stem + ".csv");
    write_plot(results, stem + ".gp", stem + ".png",
               "trisolve_bench " + setup.mode.name + ": " + cpu, TRISOLVE_BENCH_GNUPLOT);
    if (missing && setup.mode.require_all) {
        std::printf("FAILED: a contender is not available (this mode requires all)\n");
        return 1;
    }
    if (failed) {
        std::printf("FAILED: a contender's result check failed\n");
        return 1;
    }
    return 0;
}
