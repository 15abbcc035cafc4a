// trisolve_bench: trisolve side by side with the textbook loop, the peers a
// user would pick instead, and the limits the order of operations leaves.
//
// Google Benchmark drives the run: every case (function, n, nrhs) is one
// registered benchmark, so --benchmark_filter selects cases and
// --benchmark_out writes its JSON with one counter per contender. Inside a
// case the contenders are timed by the round-robin sampler below, because a
// fair comparison on a shared machine needs them interleaved, which a
// benchmark-per-contender run (each to completion, one after another)
// cannot give.
//
// Fairness, per case:
//   - the process is pinned to one CPU before any library is loaded;
//   - every contender's result is checked before it is timed: trisolve bit
//     for bit against the textbook loop, everyone else by relative residual;
//   - rounds: in each round every contender is warmed up on its own code
//     (calls on fresh right-hand sides for at least a millisecond), then
//     times one batch of calls; the order rotates from round to round;
//   - every call gets fresh right-hand sides: before each timed batch of R
//     calls, R copies of the pristine right-hand sides are written into R
//     separate buffers, untimed; the batch then runs the R calls back to
//     back, one per buffer. Copy cost is thus excluded for every contender
//     alike. R keeps a batch near a target duration, but the R buffers
//     together within 256 KiB (unless R = 1), so that they stay in cache as
//     a caller's freshly written right-hand sides would;
//   - each sample is batch time / R; a contender's figure is the median of
//     its samples, its spread the half range (max − min) / (2·median).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "contenders.h"
#include "trisolve.h"

namespace bench {
namespace {

// ---------------------------------------------------------------- setting

const char* const function_names[4] = {"forward_cm", "forward_rm", "back_cm", "back_rm"};
const solver_fn trisolve_solvers[4] = {forward_elimination_cm, forward_elimination_rm,
                                       back_substitution_cm, back_substitution_rm};
constexpr bool is_forward(int f) { return f < 2; }
constexpr bool is_col_major(int f) { return f % 2 == 0; }

struct Mode {
    std::string name;
    std::vector<int> ns;
    std::vector<int> nrhss;
    double max_pairs;        // cases with more multiply-subtract pairs are left out
    int samples;             // rounds per case
    double batch_seconds;    // target duration of one timed batch
    double warmup_seconds;   // minimum warm-up before each timed batch
    bool require_all;        // every contender must be present (CI smoke run)
};

const Mode modes[] = {
    {"quick", {4, 16, 64, 256, 1000, 1024}, {1, 8, 64, 512}, 0x1p22, 7, 1e-3, 1e-3, false},
    {"full", {4, 16, 64, 256, 1000, 1024, 4096}, {1, 8, 64, 512}, 0x1p29, 7, 2e-3, 1e-3, false},
    {"smoke", {4, 16}, {1, 8}, 0x1p10, 1, 0, 0, true},
};

double pairs(index n, index nrhs) { return 0.5 * double(n) * double(n - 1) * double(nrhs); }

enum class Kind { library, textbook, peer, bound };

struct Setup {
    Mode mode;
    int cpu = -1;
    std::string out_dir = ".";
    std::vector<Blas> blas;
    bool have_eigen = false;
    double arithmetic_pairs_per_ns = 0;
    bool one_rhs_trsm = false;  // --one-rhs-trsm: BLAS peers use dtrsm for nrhs = 1 too
    std::string cpu_model;
} setup;

// ---------------------------------------------------------------- memory

struct Buffer {
    std::unique_ptr<double, decltype(&std::free)> data{nullptr, &std::free};
    index size = 0;
    explicit Buffer(index count = 0)
    {
        if (count > 0) {
            const std::size_t bytes = (std::size_t(count) * sizeof(double) + 63) / 64 * 64;
            data.reset(static_cast<double*>(std::aligned_alloc(64, bytes)));
            size = count;
        }
    }
    double* get() const { return data.get(); }
};

// A diagonally dominant triangle with full-mantissa values: off-diagonal
// elements uniform in (-1, 1), diagonal elements of magnitude n + (0, 1)
// with random signs, so solutions stay finite and well scaled. Elements
// outside the triangle are NaN: a peer that read them would fail its check.
struct Problem {
    int f = 0;
    index n = 0, nrhs = 0;
    Buffer matrix, rhs, textbook_x;
    index at(index r, index c) const { return is_col_major(f) ? c * n + r : r * n + c; }
    bool in_triangle(index r, index c) const { return is_forward(f) ? r >= c : r <= c; }
};

Problem make_problem(int f, index n, index nrhs)
{
    Problem p;
    p.f = f;
    p.n = n;
    p.nrhs = nrhs;
    p.matrix = Buffer(n * n);
    p.rhs = Buffer(n * nrhs);
    std::mt19937_64 rng(0x7215u + 977u * f + 31u * n + nrhs);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    double* a = p.matrix.get();
    for (index r = 0; r < n; ++r)
        for (index c = 0; c < n; ++c)
            a[p.at(r, c)] = p.in_triangle(r, c) ? u(rng) : std::numeric_limits<double>::quiet_NaN();
    for (index i = 0; i < n; ++i) {
        const double d = double(n) + 0.5 * (1.0 + u(rng));
        a[p.at(i, i)] = u(rng) < 0 ? -d : d;
    }
    for (index i = 0; i < n * nrhs; ++i)
        p.rhs.get()[i] = u(rng);
    return p;
}

// max |b - A·x| / (‖A‖∞·max|x| + max|b|) over all right-hand sides, using
// only the triangle. NaN when x holds a NaN.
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

// ---------------------------------------------------------------- contenders

using batch_fn = std::function<void(double* first, index stride, index count)>;

struct Contender {
    std::string name;
    Kind kind;
    bool uses_rhs;
    batch_fn run;
};

// One call per buffer; the call itself is inlined into the loop, so a batch
// costs one indirect call plus the contender's own calls.
template <class Call>
batch_fn batch(Call call)
{
    return [call](double* first, index stride, index count) {
        for (index i = 0; i < count; ++i)
            call(first + i * stride);
    };
}

std::vector<Contender> contenders_for(const Problem& p)
{
    const int f = p.f;
    const int n = int(p.n), nrhs = int(p.nrhs);
    const double* a = p.matrix.get();
    std::vector<Contender> list;
    list.push_back({"trisolve", Kind::library, true, batch([=](double* x) {
                        std::int32_t status;
                        trisolve_solvers[f](a, x, n, nrhs, 0, &status);
                        benchmark::DoNotOptimize(status);
                    })});
    list.push_back({"textbook", Kind::textbook, true, batch([=](double* x) {
                        std::int32_t status;
                        textbook_solvers[f](a, x, n, nrhs, 0, &status);
                        benchmark::DoNotOptimize(status);
                    })});
    for (const Blas& blas : setup.blas) {
        if (!blas.available())
            continue;
        const Blas* b = &blas;
        list.push_back({blas.name, Kind::peer, true,
                        batch([=, trsm = setup.one_rhs_trsm](double* x) {
                            blas_solve(*b, f, a, x, n, nrhs, trsm);
                        })});
    }
    if (setup.have_eigen) {
        const peer_fn solve = eigen_solvers[f];
        list.push_back({"eigen", Kind::peer, true, batch([=](double* x) { solve(a, x, n, nrhs); })});
    }
    // Bounds. The chain binds back substitution only (forward elimination's
    // chains are short); the row walk only where the contract fixes a
    // strided walk, back substitution column-major.
    const index triangle = p.n * (p.n + 1) / 2, count = p.n * p.nrhs;
    list.push_back({"memory", Kind::bound, true, batch([=](double* x) {
                        benchmark::DoNotOptimize(stream_kernel(a, triangle, x, count));
                    })});
    if (!is_forward(f))
        list.push_back({"chain", Kind::bound, false,
                        batch([=](double*) { benchmark::DoNotOptimize(chain_kernel(n)); })});
    if (f == 2)
        list.push_back({"row walk", Kind::bound, false,
                        batch([=](double*) { benchmark::DoNotOptimize(row_walk_kernel(a, n)); })});
    return list;
}

// ---------------------------------------------------------------- timing

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Timing {
    std::string name;
    Kind kind;
    std::string check;    // how the result was checked, and the outcome
    bool ok = true;
    double median_ns = 0, spread = 0;
    index batch = 0, samples = 0;
};

struct CaseResult {
    std::string key;
    int f = 0;
    index n = 0, nrhs = 0;
    std::vector<Timing> timings;
    const Timing* find(const std::string& name) const
    {
        for (const Timing& t : timings)
            if (t.name == name && t.ok)
                return &t;
        return nullptr;
    }
    const Timing* best(Kind kind) const  // fastest peer, or binding (slowest) bound
    {
        const Timing* pick = nullptr;
        for (const Timing& t : timings)
            if (t.kind == kind && t.ok &&
                (!pick || (kind == Kind::bound ? t.median_ns > pick->median_ns
                                               : t.median_ns < pick->median_ns)))
                pick = &t;
        return pick;
    }
};

std::vector<CaseResult> results;
bool any_failure = false;

void copy_rhs(const Problem& p, double* to, index stride, index count)
{
    for (index i = 0; i < count; ++i)
        std::memcpy(to + i * stride, p.rhs.get(), sizeof(double) * p.n * p.nrhs);
}

CaseResult run_case(int f, index n, index nrhs)
{
    const Mode& mode = setup.mode;
    Problem p = make_problem(f, n, nrhs);
    std::vector<Contender> contenders = contenders_for(p);
    const index values = n * nrhs;
    const index stride = (values + 7) / 8 * 8 + 8;  // 64-byte aligned, staggered
    Buffer scratch(values);

    CaseResult result;
    result.f = f;
    result.n = n;
    result.nrhs = nrhs;
    result.timings.resize(contenders.size());

    // The textbook loop's answer first: trisolve must match it bit for bit.
    p.textbook_x = Buffer(values);
    copy_rhs(p, p.textbook_x.get(), 0, 1);
    std::int32_t textbook_status = 1;
    textbook_solvers[f](p.matrix.get(), p.textbook_x.get(), int(n), int(nrhs), 0, &textbook_status);
    const double tolerance = 16.0 * double(n) * std::numeric_limits<double>::epsilon();

    const std::size_t count = contenders.size();
    std::vector<index> reps(count);
    std::vector<double> estimate(count);
    const index cap = std::max<index>(1, (256 * 1024 / 8) / stride);
    for (std::size_t c = 0; c < contenders.size(); ++c) {
        const Contender& who = contenders[c];
        Timing& t = result.timings[c];
        t.name = who.name;
        t.kind = who.kind;
        // First call: the result to check. Then calls on fresh right-hand
        // sides for a millisecond give the estimate that sizes the batch.
        copy_rhs(p, scratch.get(), 0, 1);
        std::int32_t status = 1;
        const auto first = Clock::now();
        if (who.kind == Kind::library)  // called directly, for its status
            trisolve_solvers[f](p.matrix.get(), scratch.get(), int(n), int(nrhs), 0, &status);
        else
            who.run(scratch.get(), 0, 1);
        const double first_call = seconds_since(first);
        char text[96];
        if (who.kind == Kind::library) {
            t.ok = status == 0 && textbook_status == 0 &&
                   std::memcmp(scratch.get(), p.textbook_x.get(), sizeof(double) * values) == 0;
            t.check = t.ok ? "bitwise = textbook" : "DIFFERS from textbook";
        } else if (who.kind != Kind::bound) {
            const double r = relative_residual(p, scratch.get());
            t.ok = r <= tolerance && (who.kind != Kind::textbook || textbook_status == 0);
            std::snprintf(text, sizeof text, "%s residual %.1e", t.ok ? "" : "FAILED", r);
            t.check = text + (t.ok ? 1 : 0);
        }
        if (!t.ok)
            any_failure = true;
        // A check call of over 10 ms is estimate enough; shorter ones are
        // repeated for a millisecond, warm.
        double once = first_call;
        if (first_call < 0.01) {
            index calls = 0;
            const auto t0 = Clock::now();
            do {
                copy_rhs(p, scratch.get(), 0, 1);
                who.run(scratch.get(), 0, 1);
                ++calls;
            } while (mode.batch_seconds > 0 && seconds_since(t0) < 1e-3);
            once = seconds_since(t0) / double(calls);
        }
        estimate[c] = once;
        const index wanted = mode.batch_seconds > 0
                                 ? index(std::ceil(mode.batch_seconds / std::max(once, 1e-9)))
                                 : 1;
        reps[c] = std::clamp<index>(wanted, 1, who.uses_rhs ? cap : 1000000);
    }

    // Contenders whose call lasts longer than 10 ms warm up on their own
    // code with a small problem of the same function (n ≤ 256, one
    // right-hand side): a millisecond of their code is what the warm-up is
    // for, and the shared matrix is as warm as the other contenders left it.
    Problem small = make_problem(f, std::min<index>(n, 256), 1);
    const std::vector<Contender> small_contenders = contenders_for(small);
    std::vector<const Problem*> warm_problem(count, &p);
    std::vector<const Contender*> warm_contender(count);
    Buffer small_scratch(small.n);
    for (std::size_t c = 0; c < count; ++c) {
        warm_contender[c] = &contenders[c];
        if (estimate[c] > 0.01) {
            warm_problem[c] = &small;
            warm_contender[c] = &small_contenders[c];
        }
    }

    Buffer buffers(stride * *std::max_element(reps.begin(), reps.end()));
    std::vector<std::vector<double>> samples(contenders.size());
    for (int round = 0; round < mode.samples; ++round) {
        for (std::size_t j = 0; j < count; ++j) {
            const std::size_t c = (j + round) % count;
            const Contender& who = contenders[c];
            if (!result.timings[c].ok)
                continue;
            if (who.uses_rhs)
                copy_rhs(p, buffers.get(), stride, reps[c]);
            const auto warm = Clock::now();
            if (mode.warmup_seconds > 0) {
                const Problem& q = *warm_problem[c];
                double* x = &q == &p ? scratch.get() : small_scratch.get();
                do {
                    copy_rhs(q, x, 0, 1);
                    warm_contender[c]->run(x, 0, 1);
                } while (seconds_since(warm) < mode.warmup_seconds);
            }
            const auto t0 = Clock::now();
            who.run(buffers.get(), stride, reps[c]);
            samples[c].push_back(seconds_since(t0) * 1e9 / double(reps[c]));
        }
    }
    for (std::size_t c = 0; c < count; ++c) {
        Timing& t = result.timings[c];
        std::vector<double>& s = samples[c];
        if (s.empty())
            continue;
        std::sort(s.begin(), s.end());
        const std::size_t m = s.size();
        t.median_ns = m % 2 ? s[m / 2] : 0.5 * (s[m / 2 - 1] + s[m / 2]);
        t.spread = (s.back() - s.front()) / (2 * t.median_ns);
        t.batch = reps[c];
        t.samples = index(m);
    }
    // The arithmetic bound is computed from the rate measured at start-up.
    Timing arithmetic;
    arithmetic.name = "arithmetic";
    arithmetic.kind = Kind::bound;
    arithmetic.median_ns = pairs(n, nrhs) / setup.arithmetic_pairs_per_ns;
    arithmetic.check = "rate";
    result.timings.push_back(arithmetic);
    return result;
}

// Rate of the register-resident multiply-subtract kernel: median of nine
// one-millisecond samples after a 20 ms warm-up.
double measure_arithmetic_rate()
{
    const index iterations = 4000;
    auto t0 = Clock::now();
    while (seconds_since(t0) < 0.02)
        benchmark::DoNotOptimize(arithmetic_kernel(iterations));
    std::vector<double> rates;
    for (int s = 0; s < 9; ++s) {
        t0 = Clock::now();
        benchmark::DoNotOptimize(arithmetic_kernel(iterations));
        rates.push_back(double(iterations * arithmetic_pairs_per_iteration) /
                        (seconds_since(t0) * 1e9));
    }
    std::sort(rates.begin(), rates.end());
    return rates[4];
}

// ---------------------------------------------------------------- reporting

std::string format_time(double ns)
{
    char text[32];
    if (ns < 1e3)
        std::snprintf(text, sizeof text, "%7.1f ns", ns);
    else if (ns < 1e6)
        std::snprintf(text, sizeof text, "%7.2f us", ns / 1e3);
    else if (ns < 1e9)
        std::snprintf(text, sizeof text, "%7.2f ms", ns / 1e6);
    else
        std::snprintf(text, sizeof text, "%7.3f s ", ns / 1e9);
    return text;
}

const char* kind_label(Kind k)
{
    switch (k) {
    case Kind::library: return "library";
    case Kind::textbook: return "textbook";
    case Kind::peer: return "peer";
    case Kind::bound: return "bound";
    }
    return "";
}

struct Ratios {
    double textbook = NAN, peer = NAN, bound = NAN;
    std::string peer_name, bound_name;
};

Ratios ratios(const CaseResult& r)
{
    Ratios q;
    const Timing* lib = r.find("trisolve");
    if (!lib)
        return q;
    if (const Timing* t = r.find("textbook"))
        q.textbook = lib->median_ns / t->median_ns;
    if (const Timing* t = r.best(Kind::peer)) {
        q.peer = lib->median_ns / t->median_ns;
        q.peer_name = t->name;
    }
    if (const Timing* t = r.best(Kind::bound)) {
        q.bound = lib->median_ns / t->median_ns;
        q.bound_name = t->name;
    }
    return q;
}

void print_case(const CaseResult& r)
{
    std::printf("\n%s  n=%td  nrhs=%td  (%.3g multiply-subtract pairs)\n", function_names[r.f], r.n,
                r.nrhs, pairs(r.n, r.nrhs));
    std::printf("  %-11s %-9s %12s %7s %6s  %s\n", "contender", "kind", "median", "spread",
                "batch", "check");
    for (const Timing& t : r.timings) {
        if (!t.ok) {
            std::printf("  %-11s %-9s %12s %7s %6s  %s\n", t.name.c_str(), kind_label(t.kind), "-",
                        "", "", t.check.c_str());
            continue;
        }
        char spread[16] = "";
        if (t.samples > 0)
            std::snprintf(spread, sizeof spread, "%5.1f%%", 100 * t.spread);
        char batch[16] = "";
        if (t.batch > 0)
            std::snprintf(batch, sizeof batch, "%td", t.batch);
        std::printf("  %-11s %-9s %12s %7s %6s  %s\n", t.name.c_str(), kind_label(t.kind),
                    format_time(t.median_ns).c_str(), spread, batch, t.check.c_str());
    }
    const Ratios q = ratios(r);
    std::printf("  trisolve/textbook %.2f   trisolve/best peer (%s) %.2f   "
                "trisolve/binding bound (%s) %.2f\n",
                q.textbook, q.peer_name.c_str(), q.peer, q.bound_name.c_str(), q.bound);
}

struct Group {
    const char* name;
    bool (*member)(const CaseResult&);
};
const Group groups[] = {
    {"one rhs, forward", [](const CaseResult& r) { return r.nrhs == 1 && is_forward(r.f); }},
    {"one rhs, back", [](const CaseResult& r) { return r.nrhs == 1 && !is_forward(r.f); }},
    {"many rhs", [](const CaseResult& r) { return r.nrhs > 1; }},
    {"small n <= 16", [](const CaseResult& r) { return r.n <= 16; }},
    {"all cases", [](const CaseResult&) { return true; }},
};

std::string tally(const std::map<std::string, int>& counts)
{
    std::vector<std::pair<int, std::string>> order;
    for (const auto& [name, k] : counts)
        order.push_back({-k, name});
    std::sort(order.begin(), order.end());
    std::string text;
    for (const auto& [k, name] : order)
        text += (text.empty() ? "" : ", ") + name + " " + std::to_string(-k);
    return text;
}

// Every case on one line: each contender's median, then the three ratios.
void print_overview()
{
    const char* const columns[] = {"trisolve", "textbook", "refblas", "openblas", "blis",
                                   "eigen",    "memory",   "chain",   "row walk", "arithmetic"};
    std::printf("\nAll cases: median time per call; ratios of trisolve's time\n");
    std::printf("%-10s %5s %4s", "function", "n", "nrhs");
    for (const char* c : columns)
        std::printf(" %11s", c);
    std::printf("  %6s %17s %17s\n", "/text", "/best peer", "/bound");
    for (const CaseResult& r : results) {
        std::printf("%-10s %5td %4td", function_names[r.f], r.n, r.nrhs);
        for (const char* c : columns) {
            const Timing* t = r.find(c);
            std::printf(" %11s", t ? format_time(t->median_ns).c_str() : "-");
        }
        const Ratios q = ratios(r);
        std::printf("  %6.2f %8.2f %-8s %8.2f %-8s\n", q.textbook, q.peer, q.peer_name.c_str(),
                    q.bound, q.bound_name.c_str());
    }
}

void print_summary()
{
    std::printf("\nSummary: geometric means of trisolve's time over the other's (< 1: trisolve "
                "faster)\n");
    std::printf("  %-17s %5s %9s %10s %11s   %s\n", "group", "cases", "/textbook", "/best peer",
                "/bound", "best peer, binding bound (cases)");
    for (const Group& g : groups) {
        double lt = 0, lp = 0, lb = 0;
        int count = 0, ct = 0, cp = 0, cb = 0;
        std::map<std::string, int> peers, bounds;
        for (const CaseResult& r : results) {
            if (!g.member(r))
                continue;
            ++count;
            const Ratios q = ratios(r);
            if (q.textbook > 0) lt += std::log(q.textbook), ++ct;
            if (q.peer > 0) lp += std::log(q.peer), ++cp, ++peers[q.peer_name];
            if (q.bound > 0) lb += std::log(q.bound), ++cb, ++bounds[q.bound_name];
        }
        if (!count)
            continue;
        std::printf("  %-17s %5d %9.2f %10.2f %11.2f   peer: %s; bound: %s\n", g.name, count,
                    ct ? std::exp(lt / ct) : NAN, cp ? std::exp(lp / cp) : NAN,
                    cb ? std::exp(lb / cb) : NAN, tally(peers).c_str(), tally(bounds).c_str());
    }
    const CaseResult* worst_peer = nullptr;
    const CaseResult* worst_bound = nullptr;
    for (const CaseResult& r : results) {
        const Ratios q = ratios(r);
        if (q.peer > 0 && (!worst_peer || q.peer > ratios(*worst_peer).peer))
            worst_peer = &r;
        if (q.bound > 0 && (!worst_bound || q.bound > ratios(*worst_bound).bound))
            worst_bound = &r;
    }
    if (worst_peer) {
        const Ratios q = ratios(*worst_peer);
        std::printf("  worst against the best peer: %s n=%td nrhs=%td, %.2f x %s\n",
                    function_names[worst_peer->f], worst_peer->n, worst_peer->nrhs, q.peer,
                    q.peer_name.c_str());
    }
    if (worst_bound) {
        const Ratios q = ratios(*worst_bound);
        std::printf("  worst against the bound:     %s n=%td nrhs=%td, %.2f x %s\n",
                    function_names[worst_bound->f], worst_bound->n, worst_bound->nrhs, q.bound,
                    q.bound_name.c_str());
    }
}

void write_csv(const std::string& path)
{
    std::ofstream out(path);
    out << "function,n,nrhs,contender,kind,median_ns,spread,batch,samples,check,"
           "pairs_per_ns,trisolve_over_textbook,best_peer,trisolve_over_best_peer,"
           "binding_bound,trisolve_over_bound\n";
    for (const CaseResult& r : results) {
        const Ratios q = ratios(r);
        for (const Timing& t : r.timings) {
            out << function_names[r.f] << ',' << r.n << ',' << r.nrhs << ',' << t.name << ','
                << kind_label(t.kind) << ',';
            if (t.ok)
                out << t.median_ns << ',' << t.spread << ',' << t.batch << ',' << t.samples << ','
                    << t.check << ',' << pairs(r.n, r.nrhs) / t.median_ns;
            else
                out << ",,,," << t.check << ',';
            out << ',' << q.textbook << ',' << q.peer_name << ',' << q.peer << ','
                << q.bound_name << ',' << q.bound << '\n';
        }
    }
    std::printf("\nwrote %s\n", path.c_str());
}

// The plot: speed (pairs per ns) against n, one panel per function and per
// right-hand-side count, one line per contender plus the binding bound. The
// data goes into the script as datablocks, so the .gp file reproduces the
// picture on its own.
void write_plot(const std::string& script, const std::string& png)
{
    if (results.empty())
        return;
    // Rows: one right-hand side, and the largest count present for every n.
    std::vector<index> rows = {1};
    for (auto it = setup.mode.nrhss.rbegin(); it != setup.mode.nrhss.rend(); ++it) {
        bool everywhere = *it > 1;
        for (int n : setup.mode.ns)
            everywhere = everywhere && pairs(n, *it) <= setup.mode.max_pairs;
        if (everywhere) {
            rows.push_back(*it);
            break;
        }
    }
    std::ofstream gp(script);
    const char* lines[] = {"trisolve", "textbook", "refblas", "openblas", "blis", "eigen", "bound"};
    std::ostringstream panels;
    for (index nrhs : rows)
        for (int f = 0; f < 4; ++f) {
            std::ostringstream plot;
            plot << "set title '" << function_names[f] << ", nrhs = " << nrhs << "'\nplot ";
            bool first = true;
            for (int l = 0; l < 7; ++l) {
                std::ostringstream data;
                for (const CaseResult& r : results) {
                    if (r.f != f || r.nrhs != nrhs)
                        continue;
                    const Timing* t = l == 6 ? r.best(Kind::bound) : r.find(lines[l]);
                    if (t)
                        data << r.n << ' ' << pairs(r.n, r.nrhs) / t->median_ns << '\n';
                }
                if (data.str().empty())
                    continue;
                const std::string block = std::string("$") + function_names[f] + "_" +
                                          std::to_string(nrhs) + "_" + std::to_string(l);
                gp << block << " << EOD\n" << data.str() << "EOD\n";
                plot << (first ? "" : ", ") << block << " using 1:2 with linespoints ls "
                       << l + 1 << " title '" << (l == 6 ? "binding bound" : lines[l]) << "'";
                first = false;
            }
            panels << (first ? std::string("set multiplot next") : plot.str()) << '\n';
        }
    gp << "set terminal pngcairo noenhanced size 1800," << 450 * rows.size() << " font ',9'\n"
       << "set output '" << png << "'\n"
       << "set style line 1 lc rgb '#d62728' lw 2.5 pt 7\n"
       << "set style line 2 lc rgb '#ff9896' lw 1.5 pt 6\n"
       << "set style line 3 lc rgb '#7f7f7f' lw 1.5 pt 4\n"
       << "set style line 4 lc rgb '#1f77b4' lw 1.5 pt 5\n"
       << "set style line 5 lc rgb '#2ca02c' lw 1.5 pt 9\n"
       << "set style line 6 lc rgb '#9467bd' lw 1.5 pt 11\n"
       << "set style line 7 lc rgb '#000000' lw 2 dt 2 pt 0\n"
       << "set logscale xy\nset xtics (4, 16, 64, 256, 1024, 4096)\n"
       << "set xlabel 'n'\nset ylabel 'multiply-subtract pairs per ns'\n"
       << "set key top left font ',8'\nset grid\n"
       << "set multiplot layout " << rows.size() << ",4 title 'trisolve_bench " << setup.mode.name
       << ": " << setup.cpu_model << ", one core pinned; higher is faster; binding bound: the "
          "slowest of the limits for the specified order of operations (peers are not held to it)'\n"
       << panels.str() << "unset multiplot\n";
    gp.close();
    std::printf("wrote %s\n", script.c_str());
#ifdef TRISOLVE_BENCH_GNUPLOT
    const std::string command = std::string("'") + TRISOLVE_BENCH_GNUPLOT + "' '" + script + "'";
    if (std::system(command.c_str()) == 0)
        std::printf("wrote %s\n", png.c_str());
    else
        std::printf("gnuplot failed; no plot\n");
#else
    std::printf("gnuplot was not found at configure time; no plot (run: gnuplot %s)\n",
                script.c_str());
#endif
}

// Google Benchmark's context (CPU, caches, load), then this run's own.
class TableReporter : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context& context) override
    {
        PrintBasicContext(&GetErrorStream(), context);
        std::printf("mode %s, pinned to CPU %d (%s)\n", setup.mode.name.c_str(), setup.cpu,
                    setup.cpu_model.c_str());
        std::printf("trisolve: the library built for this benchmark (TRISOLVE_ISA %s)\n",
                    TRISOLVE_BENCH_ISA);
        std::printf("textbook: the plain loops with the library's compile options\n");
        for (const Blas& b : setup.blas)
            std::printf("%-9s %s%s%s\n", (b.name + ":").c_str(),
                        b.available() ? (b.path + ": " + b.about).c_str() : "NOT AVAILABLE, ",
                        b.available() ? "" : b.problem.c_str(), "");
        std::printf("eigen:    %s\n", setup.have_eigen ? eigen_version() : "NOT AVAILABLE");
        std::printf("arithmetic bound: %.2f multiply-subtract pairs per ns (%s)\n",
                    setup.arithmetic_pairs_per_ns, arithmetic_width());
        std::fflush(stdout);
        return true;
    }
    void ReportRuns(const std::vector<Run>&) override {}
};

void register_cases()
{
    for (int f = 0; f < 4; ++f)
        for (int n : setup.mode.ns)
            for (int nrhs : setup.mode.nrhss) {
                if (pairs(n, nrhs) > setup.mode.max_pairs)
                    continue;
                const std::string name = std::string(function_names[f]) + "/n:" +
                                         std::to_string(n) + "/nrhs:" + std::to_string(nrhs);
                benchmark::RegisterBenchmark(name.c_str(), [f, n, nrhs](benchmark::State& state) {
                    CaseResult r;
                    for (auto _ : state) {
                        r = run_case(f, n, nrhs);
                        const Timing* lib = r.find("trisolve");
                        state.SetIterationTime(lib ? lib->median_ns * 1e-9 : 0);
                    }
                    for (const Timing& t : r.timings)
                        if (t.ok)
                            state.counters[t.name] = benchmark::Counter(t.median_ns);
                    for (const Timing& t : r.timings)
                        if (!t.ok)
                            state.SkipWithError((t.name + ": " + t.check).c_str());
                    print_case(r);
                    std::fflush(stdout);
                    results.push_back(std::move(r));
                })
                    ->Iterations(1)
                    ->UseManualTime()
                    ->Unit(benchmark::kMicrosecond);
            }
}

std::string cpu_model()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("model name", 0) == 0)
            return line.substr(line.find(':') + 2);
    return "unknown CPU";
}

// The last CPU this process may run on, unless --cpu says otherwise.
int pin(int wanted)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (wanted < 0) {
        cpu_set_t allowed;
        sched_getaffinity(0, sizeof allowed, &allowed);
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &allowed))
                wanted = c;
    }
    CPU_SET(wanted, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) {
        std::perror("sched_setaffinity");
        std::exit(2);
    }
    return wanted;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: trisolve_bench [--mode=quick|full|smoke] [--out=DIR] [--cpu=N] [--one-rhs-trsm]\n"
                 "                      [Google Benchmark flags, e.g. --benchmark_filter=back_cm]\n");
    return 2;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv)
{
    using namespace bench;
    benchmark::Initialize(&argc, argv);
    setup.mode = modes[0];
    int cpu = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--mode=", 0) == 0) {
            const std::string name = arg.substr(7);
            const Mode* m = std::find_if(std::begin(modes), std::end(modes),
                                         [&](const Mode& m) { return m.name == name; });
            if (m == std::end(modes))
                return usage();
            setup.mode = *m;
        } else if (arg.rfind("--out=", 0) == 0) {
            setup.out_dir = arg.substr(6);
        } else if (arg == "--one-rhs-trsm") {
            setup.one_rhs_trsm = true;
        } else if (arg.rfind("--cpu=", 0) == 0) {
            cpu = std::atoi(arg.c_str() + 6);
        } else {
            return usage();
        }
    }
    setup.cpu = pin(cpu);
    setup.cpu_model = cpu_model();
    for (const char* name : {"refblas", "openblas", "blis"})
        setup.blas.push_back(load_blas(name));
#ifdef TRISOLVE_BENCH_HAVE_EIGEN
    setup.have_eigen = true;
#endif
    bool missing = false;
    for (const Blas& b : setup.blas)
        missing = missing || !b.available();
    missing = missing || !setup.have_eigen;
    setup.arithmetic_pairs_per_ns = measure_arithmetic_rate();

    register_cases();
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_overview();
    print_summary();
    const std::string stem = setup.out_dir + "/bench-" + setup.mode.name;
    write_csv(stem + ".csv");
    write_plot(stem + ".gp", stem + ".png");
    benchmark::Shutdown();
    if (missing && setup.mode.require_all) {
        std::printf("FAILED: a contender is not available (this mode requires all)\n");
        return 1;
    }
    if (any_failure) {
        std::printf("FAILED: a contender's result check failed\n");
        return 1;
    }
    return 0;
}
