// The systems every contender solves, and the residual check for those
// held to no exact result.
#pragma once

#include <cstdlib>
#include <memory>

#include "contenders.h"

namespace bench {

inline const char* const function_names[4] = {"forward_cm", "forward_rm", "back_cm", "back_rm"};
constexpr bool is_forward(int f) { return f < 2; }
constexpr bool is_col_major(int f) { return f % 2 == 0; }

// Multiply-subtract pairs of one call: the work every solver must do.
inline double pairs(index n, index nrhs) { return 0.5 * double(n) * double(n - 1) * double(nrhs); }

// `count` doubles, 64-byte aligned.
struct Buffer {
    std::unique_ptr<double, decltype(&std::free)> data{nullptr, &std::free};
    explicit Buffer(index count = 0);
    double* get() const { return data.get(); }
};

// A diagonally dominant triangle with full-mantissa values: off-diagonal
// elements uniform in (-1, 1), diagonal elements of magnitude n + (0, 1)
// with random signs, so solutions stay finite and well scaled. Elements
// outside the triangle are NaN: a peer that read them would fail its check.
struct Problem {
    int f = 0;
    index n = 0, nrhs = 0;
    Buffer matrix, rhs;
    index values() const { return n * nrhs; }
    index at(index r, index c) const { return is_col_major(f) ? c * n + r : r * n + c; }
    bool in_triangle(index r, index c) const { return is_forward(f) ? r >= c : r <= c; }
};
Problem make_problem(int f, index n, index nrhs);

// max |b - A·x| / (‖A‖∞·max|x| + max|b|) over all right-hand sides, using
// only the triangle. NaN when x holds a NaN.
double relative_residual(const Problem& p, const double* x);

}  // namespace bench
