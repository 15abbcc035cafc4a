// SPDX-License-Identifier: BSD-3-Clause
// Differential fuzzer: one input, one call of the library and one of the
// reference loop, the same status and the same bits.
//
// The library is built with AddressSanitizer, and every byte the call may
// not touch is poisoned: the memory around the matrix, the right-hand sides
// and the status word, and inside the matrix every element outside what the
// call may read (the other triangle; the diagonal on the unit path; all but
// the diagonal when there are no right-hand sides; everything for n <= 0 or
// for the unit path without right-hand sides; after a failing pivot, the
// diagonal beyond it and the part of the triangle that only later pivots
// use). A read of any of them stops the run, even where it would not change
// a result. The matrix is compared after the call, so a write to it is
// caught too.
//
// Input layout (short inputs are padded with zeros):
//   byte 0      function: forward_elimination_cm, _rm, back_substitution_cm, _rm
//   bytes 1-2   n = (little-endian u16 % 300) - 3, so -3 .. 296
//   byte 3      nrhs = (byte % 11) - 2, so -2 .. 8
//   byte 4      unit-diagonal flag: < 128 gives 0, else byte - 127 (1 .. 128)
//   byte 5      bits 0-2 and 3-5: matrix and right-hand sides start that
//               many doubles past a 64-byte boundary
//   byte 6      value mode: well conditioned, wide exponents, or raw bits
//   byte 7      seed of the generator for the values
//   then edits of 4 bytes: target (diagonal, triangle, right-hand side),
//               16-bit position, value (a special value, or the next 8
//               bytes as raw bits).
//
// Results are compared bit for bit, so -0 and +0 differ, with one
// exception: which NaN a product of two NaNs carries is not fixed, so when
// a NaN can reach a product from the matrix, a NaN result position matches
// any NaN.
#include <sanitizer/asan_interface.h>

#include <bit>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <vector>

#include "corpus.h"
#include "reference.h"
#include "trisolve.h"

namespace {

using trisolve::index;
using SolverFn = void (*)(const double*, double*, std::int32_t, std::int32_t, std::uint8_t,
                          std::int32_t*);

struct Solver {
    const char* name;
    SolverFn fn, reference;
    bool lower, col_major;
};
const Solver solvers[] = {
    {"forward_elimination_cm", forward_elimination_cm,
     trisolve::reference::forward_elimination<trisolve::ColMajor>, true, true},
    {"forward_elimination_rm", forward_elimination_rm,
     trisolve::reference::forward_elimination<trisolve::RowMajor>, true, false},
    {"back_substitution_cm", back_substitution_cm,
     trisolve::reference::back_substitution<trisolve::ColMajor>, false, true},
    {"back_substitution_rm", back_substitution_rm,
     trisolve::reference::back_substitution<trisolve::RowMajor>, false, false},
};

double bits(std::uint64_t b) { return std::bit_cast<double>(b); }

const double specials[] = {
    0.0, -0.0,
    bits(1), bits(0x8000000000000001),                  // smallest subnormals
    bits(0x000FFFFFFFFFFFFF), DBL_MIN, -DBL_MIN,        // largest subnormal, smallest normal
    INFINITY, -INFINITY,
    bits(0x7FF8000000000000), bits(0xFFF8000000000000),  // quiet NaNs
    bits(0x7FF8000000000123), bits(0xFFFC0000000ABCDE),  // quiet NaNs with payloads
    bits(0x7FF0000000000001), bits(0xFFF4000000000000),  // signalling NaNs
    1e-12, -1e-12,                                       // the pivot tolerance: passes
    std::nextafter(1e-12, 0.0), -std::nextafter(1e-12, 0.0),  // just below: fails
    std::nextafter(1e-12, 1.0),
    DBL_MAX, -DBL_MAX, 1e300, -1e300, 1e-300, 1.0, -1.0, 0.5, 3.0,
};
constexpr unsigned raw_value = sizeof(specials) / sizeof(specials[0]);

struct Reader {
    const std::uint8_t* data;
    size_t size, at = 0;
    bool more() const { return at < size; }
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    std::uint64_t u64()
    {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i)
            v |= std::uint64_t{byte()} << (8 * i);
        return v;
    }
};

// Values for the matrix and right-hand sides, from the corpus's generator.
struct Values {
    trisolve::corpus::Generator g;
    double value(int mode, bool diagonal, index n)
    {
        const double sign = g.next() & 1 ? -1.0 : 1.0;
        switch (mode) {
        case 0:  // well conditioned: solutions stay finite
            return diagonal ? sign * g.uniform(1.0, 2.0)
                            : g.uniform(-1.0, 1.0) / static_cast<double>(n);
        case 1:  // any magnitude from 2^-60 to 2^60
            return sign * std::ldexp(g.uniform(1.0, 2.0), static_cast<int>(g.next() % 121) - 60);
        default:
            return bits(g.next());
        }
    }
};

// Memory whose every byte is poisoned until opened: the arrays sit inside,
// `shift` doubles past a 64-byte boundary.
class Arena {
public:
    Arena(size_t doubles, unsigned shift)
        : bytes_(128 + (doubles + 8 + 7) / 8 * 64),  // whole 64-byte lines
          base_(static_cast<char*>(std::aligned_alloc(64, bytes_))),
          data_(reinterpret_cast<double*>(base_ + 64) + shift)
    {
        ASAN_POISON_MEMORY_REGION(base_, bytes_);
    }
    ~Arena()
    {
        ASAN_UNPOISON_MEMORY_REGION(base_, bytes_);
        std::free(base_);
    }
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    double* data() const { return data_; }
    void open(index first, index count) { ASAN_UNPOISON_MEMORY_REGION(data_ + first, count * 8); }

private:
    size_t bytes_;
    char* base_;
    double* data_;
};

bool same(double expected, double actual, bool nan_payload_open)
{
    if (std::bit_cast<std::uint64_t>(expected) == std::bit_cast<std::uint64_t>(actual))
        return true;
    return nan_payload_open && std::isnan(expected) && std::isnan(actual);
}

[[noreturn]] void mismatch(const Solver& s, index n, std::int32_t nrhs, unsigned flag,
                           const char* what, long long where, double expected, double actual)
{
    std::fprintf(stderr,
                 "%s n=%td nrhs=%d flag=%u: %s differs at %lld: expected %a (0x%016llx), got "
                 "%a (0x%016llx)\n",
                 s.name, n, nrhs, flag, what, where, expected,
                 static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(expected)), actual,
                 static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(actual)));
    std::abort();
}

void solve_one(const std::uint8_t* data, size_t size)
{
    Reader in{data, size};
    const Solver& s = solvers[in.byte() % 4];
    const unsigned n_raw = in.byte() | (unsigned{in.byte()} << 8);
    const index n = static_cast<index>(n_raw % 300) - 3;
    const std::int32_t nrhs = static_cast<std::int32_t>(in.byte() % 11) - 2;
    const std::uint8_t flag_byte = in.byte();
    const std::uint8_t flag = flag_byte < 128 ? 0 : static_cast<std::uint8_t>(flag_byte - 127);
    const bool unit = flag != 0;
    const std::uint8_t shifts = in.byte();
    const int mode = in.byte() % 3;
    Values gen{{in.byte()}};

    const index order = n > 0 ? n : 0;
    const index columns = nrhs > 0 ? nrhs : 0;
    auto at = [&](index r, index c) { return s.col_major ? c * order + r : r * order + c; };
    auto in_triangle = [&](index r, index c) { return s.lower ? r > c : r < c; };

    // The logical matrix in the solver's storage order, NaN where the solver
    // must not look (the poison catches any read there first).
    std::vector<double> matrix(static_cast<size_t>(order * order), bits(0x7FF8DEAD0000BEEF));
    std::vector<double> rhs(static_cast<size_t>(order * columns));
    for (index r = 0; r < order; ++r)
        for (index c = 0; c < order; ++c)
            if (r == c || in_triangle(r, c))
                matrix[at(r, c)] = gen.value(mode, r == c, order);
    for (double& v : rhs)
        v = mode == 2 ? gen.value(2, false, order) : gen.g.uniform(-8.0, 8.0);

    const index triangle = order * (order - 1) / 2;
    while (in.more()) {
        const std::uint8_t target = in.byte() % 3;
        const unsigned pos = in.byte() | (unsigned{in.byte()} << 8);
        const unsigned choice = in.byte() % (raw_value + 1);
        const double value = choice == raw_value ? bits(in.u64()) : specials[choice];
        if (target == 0 && order > 0) {
            const index i = pos % order;
            matrix[at(i, i)] = value;
        } else if (target == 1 && triangle > 0) {
            // The k-th element of the strict triangle, counted row by row
            // through the lower one and mirrored for the upper one.
            index k = pos % triangle, r = 1;
            while (k >= r) {
                k -= r;
                ++r;
            }
            matrix[s.lower ? at(r, k) : at(k, r)] = value;
        } else if (target == 2 && !rhs.empty()) {
            rhs[pos % rhs.size()] = value;
        }
    }

    // Which elements the call may read, and whether a NaN can meet another
    // in a product (only a NaN from the matrix's triangle can). Pivots are
    // tested in the direction's order up to the first that fails, and only
    // the pivots before it are applied: forward elimination reads column i
    // below the diagonal to apply pivot i, back substitution row i right of
    // the diagonal to compute row i.
    index passing = order;
    if (!unit)
        passing = s.lower ? trisolve::passing_pivots<trisolve::Forward>(matrix.data(), order)
                          : trisolve::passing_pivots<trisolve::Back>(matrix.data(), order);
    auto step = [&](index i) { return s.lower ? i : order - 1 - i; };
    std::vector<char> readable(matrix.size(), 0);
    bool nan_payload_open = false;
    for (index r = 0; r < order; ++r)
        for (index c = 0; c < order; ++c) {
            const bool tested = r == c && !unit && step(r) <= passing;
            const bool applied =
                in_triangle(r, c) && columns > 0 && step(s.lower ? c : r) < passing;
            if (tested || applied) {
                readable[at(r, c)] = true;
                nan_payload_open |= applied && std::isnan(matrix[at(r, c)]);
            }
        }

    Arena matrix_arena(matrix.size(), shifts & 7), rhs_arena(rhs.size(), (shifts >> 3) & 7),
        status_arena(1, 0);
    double* a = matrix_arena.data();
    for (index o = 0; o < static_cast<index>(matrix.size()); ++o)
        if (readable[o]) {
            matrix_arena.open(o, 1);
            a[o] = matrix[o];
        }
    double* x = rhs_arena.data();
    rhs_arena.open(0, static_cast<index>(rhs.size()));
    std::copy(rhs.begin(), rhs.end(), x);
    auto* status = reinterpret_cast<std::int32_t*>(status_arena.data());
    ASAN_UNPOISON_MEMORY_REGION(status, sizeof(std::int32_t));
    *status = 77;

    std::vector<double> want = rhs;
    std::int32_t want_status = 77;
    std::feclearexcept(FE_ALL_EXCEPT);
    s.reference(matrix.data(), want.data(), static_cast<std::int32_t>(n), nrhs, flag, &want_status);
    const int want_flags = std::fetestexcept(FE_ALL_EXCEPT);

    std::feclearexcept(FE_ALL_EXCEPT);
    s.fn(a, x, static_cast<std::int32_t>(n), nrhs, flag, status);
    const int got_flags = std::fetestexcept(FE_ALL_EXCEPT);

    if (*status != want_status)
        mismatch(s, n, nrhs, flag, "status", 0, want_status, *status);
    for (size_t i = 0; i < want.size(); ++i)
        if (!same(want[i], x[i], nan_payload_open))
            mismatch(s, n, nrhs, flag, "right-hand-side element", static_cast<long long>(i),
                     want[i], x[i]);
    for (size_t o = 0; o < matrix.size(); ++o)
        if (readable[o] && std::bit_cast<std::uint64_t>(a[o]) !=
                               std::bit_cast<std::uint64_t>(matrix[o]))
            mismatch(s, n, nrhs, flag, "matrix element (written)", static_cast<long long>(o),
                     matrix[o], a[o]);
    if (got_flags != want_flags)
        mismatch(s, n, nrhs, flag, "floating-point exception flags", 0, want_flags, got_flags);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    solve_one(data, size);
    return 0;
}
