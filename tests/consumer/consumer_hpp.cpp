// SPDX-License-Identifier: BSD-3-Clause
// A user's C++20 program on the installed trisolve.hpp: the four overloads
// on std::span solve exactly (small binary fractions), a failed pivot comes
// back with its row and a rejected size as its status value, and neither
// touches what it must not.
#include <trisolve.hpp>

#include <array>
#include <cstdio>
#include <limits>
#include <type_traits>
#include <vector>

static_assert(std::is_same_v<std::underlying_type_t<trisolve::status>, std::int32_t>);
static_assert(noexcept(trisolve::back_substitution_rm(std::span<const double>{}, std::span<double>{}, 0)));

namespace {

int failures = 0;

void expect(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "FAIL: %s\n", what);
        ++failures;
    }
}

using solver = trisolve::result (*)(std::span<const double>, std::span<double>, std::size_t,
                                    trisolve::diagonal) noexcept;

}  // namespace

int main()
{
    // L = [2 0 0; 1 4 0; 3 -2 1] and U = Lᵀ, 99 in the triangle never read;
    // U row-major is the same memory as L column-major.
    const std::array<double, 9> lower_rm = {2, 99, 99, 1, 4, 99, 3, -2, 1};
    const std::array<double, 9> lower_cm = {2, 1, 3, 99, 4, -2, 99, 99, 1};
    const std::vector<double> b_lower = {2, 5, 2, 4, 9, 9}, x_lower = {1, 1, 1, 2, 1.75, 6.5};
    const std::vector<double> b_upper = {6, 2, 1, 14.75, 5, 3}, x_upper = {1, 1, 1, 1.5, 2.75, 3};
    const struct {
        const char* name;
        solver fn;
        const std::array<double, 9>& matrix;
        const std::vector<double>& b;
        const std::vector<double>& x;
    } cases[] = {
        {"forward_elimination_rm", trisolve::forward_elimination_rm, lower_rm, b_lower, x_lower},
        {"forward_elimination_cm", trisolve::forward_elimination_cm, lower_cm, b_lower, x_lower},
        {"back_substitution_rm", trisolve::back_substitution_rm, lower_cm, b_upper, x_upper},
        {"back_substitution_cm", trisolve::back_substitution_cm, lower_rm, b_upper, x_upper},
    };
    for (const auto& c : cases) {
        std::vector<double> x = c.b;
        expect(c.fn(c.matrix, x, 3, trisolve::diagonal::stored) == trisolve::status::success &&
                   x == c.x,
               c.name);
    }

    // The unit diagonal is never read: a zero there solves.
    const std::array<double, 4> unit_lower = {0, 0, 3, 0};
    std::array<double, 2> y = {1, 5};
    expect(trisolve::forward_elimination_rm(unit_lower, y, 2, trisolve::diagonal::unit) ==
                   trisolve::status::success &&
               y == std::array<double, 2>{1, 2},
           "unit diagonal");

    // Forward elimination stops at the zero pivot of row 1: row 0 solved,
    // row 1 reduced but not divided.
    const std::array<double, 4> singular_rm = {1, 0, 5, 0};
    std::array<double, 2> z = {3, 7};
    const trisolve::result stopped = trisolve::forward_elimination_rm(singular_rm, z, 2);
    expect(stopped == trisolve::result{trisolve::status::pivot_failed, 1} && !stopped &&
               z == std::array<double, 2>{3, -8},
           "failed pivot");

    // The pivot named is the first that fails in the function's order:
    // back substitution takes row 1 before row 0, forward elimination row 0
    // first; below 1e-12 in magnitude fails, 1e-12 itself and NaN pass.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        std::array<double, 4> matrix;  // row-major
        bool forward;
        std::size_t pivot;
    } pivots[] = {
        {"back, both zero", {0, 1, 1, 0}, false, 1},
        {"back, row 0 zero", {0, 1, 1, 2}, false, 0},
        {"back, -0.0 and 1e-13", {-0.0, 1, 1, 1e-13}, false, 1},
        {"back, 1e-12 passes", {1e-13, 1, 1, 1e-12}, false, 0},
        {"forward, both zero", {0, 1, 1, 0}, true, 0},
        {"forward, NaN passes", {nan, 1, 1, -1e-300}, true, 1},
    };
    for (const auto& p : pivots) {
        std::array<double, 2> w = {1, 1};
        const trisolve::result r = p.forward ? trisolve::forward_elimination_rm(p.matrix, w, 2)
                                             : trisolve::back_substitution_rm(p.matrix, w, 2);
        expect(r.status == trisolve::status::pivot_failed && r.pivot == p.pivot, p.name);
    }

    // Sizes the library cannot take are refused before it is called.
    std::vector<double> block(9, 5.0);
    const std::vector<double> untouched = block;
    std::span<const double> matrix(lower_rm);
    const struct {
        const char* name;
        std::span<const double> matrix;
        std::span<double> rhs;
        std::size_t n;
    } refused[] = {
        {"matrix too short", matrix.first(8), std::span(block).first(3), 3},
        {"matrix too long", matrix, std::span(block).first(2), 2},
        {"rhs not whole vectors", matrix, std::span(block).first(4), 3},
        {"rhs inside the matrix", std::span<const double>(block), std::span(block).subspan(6), 3},
    };
    for (const auto& r : refused)
        expect(trisolve::back_substitution_rm(r.matrix, r.rhs, r.n) == trisolve::status::invalid_size &&
                   block == untouched,
               r.name);
    expect(trisolve::back_substitution_cm({}, {}, 0) == trisolve::status::success, "empty system");

    if (failures != 0)
        return 1;
    std::printf("trisolve.hpp from C++20: ok\n");
    return 0;
}
