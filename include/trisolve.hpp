/* SPDX-License-Identifier: BSD-3-Clause */
/*
 * trisolve.hpp: the four solvers of trisolve.h for C++20, on std::span.
 *
 *   std::vector<double> lu(n * n), x(n * nrhs);   // row-major matrix; right-hand sides one after another
 *   if (trisolve::back_substitution_rm(lu, x, n) != trisolve::status::success) ...
 *
 * Header-only: each function checks the sizes, then calls the C function of
 * the same name, whose results (bit for bit), partial state after a failed
 * pivot and memory accesses are documented in trisolve.h. No exceptions, no
 * allocation, nothing copied.
 *
 * matrix holds the n×n matrix (n·n values), rhs the right-hand sides, each
 * one a contiguous vector of n values (rhs.size() / n of them). Anything
 * else returns status::invalid_size before the library is called, and so
 * does a count past the C interface's int32_t, and spans that overlap.
 * n = 0 is an empty system: status::success, nothing touched.
 */
#ifndef TRISOLVE_HPP
#define TRISOLVE_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "trisolve.h"

namespace trisolve {

// What a call reports: the library's status word, or a size it cannot take.
enum class [[nodiscard]] status : std::int32_t {
    success = TRISOLVE_SUCCESS,            // every right-hand side solved
    pivot_failed = TRISOLVE_PIVOT_FAILED,  // a diagonal element below 1e-12: rhs partly solved
    invalid_size = -2,                     // sizes rejected here; the library was not called
};

// Whether the diagonal is read (stored) or taken as all ones (unit).
enum class diagonal : std::uint8_t { stored = 0, unit = 1 };

namespace detail {

using c_solver = void (*)(const double*, double*, std::int32_t, std::int32_t, std::uint8_t,
                          std::int32_t*);

[[nodiscard]] inline status call(c_solver fn, std::span<const double> matrix, std::span<double> rhs,
                                 std::size_t n, diagonal d) noexcept
{
    constexpr std::size_t int32_max = 2147483647;
    if (n == 0)
        return status::success;
    if (n > int32_max || matrix.size() / n != n || matrix.size() % n != 0 || rhs.size() % n != 0 ||
        rhs.size() / n > int32_max)
        return status::invalid_size;
    const std::less<const double*> before;
    if (!rhs.empty() && before(rhs.data(), matrix.data() + matrix.size()) &&
        before(matrix.data(), rhs.data() + rhs.size()))
        return status::invalid_size;
    std::int32_t word = TRISOLVE_SUCCESS;
    fn(matrix.data(), rhs.data(), static_cast<std::int32_t>(n),
       static_cast<std::int32_t>(rhs.size() / n), static_cast<std::uint8_t>(d), &word);
    return word == TRISOLVE_SUCCESS ? status::success : status::pivot_failed;
}

}  // namespace detail

// forward_elimination_cm / _rm: solve L·X = B in place for a lower
// triangular L stored column-major (_cm) or row-major (_rm).
[[nodiscard]] inline status forward_elimination_cm(std::span<const double> matrix,
                                                   std::span<double> rhs, std::size_t n,
                                                   diagonal d = diagonal::stored) noexcept
{
    return detail::call(::forward_elimination_cm, matrix, rhs, n, d);
}

[[nodiscard]] inline status forward_elimination_rm(std::span<const double> matrix,
                                                   std::span<double> rhs, std::size_t n,
                                                   diagonal d = diagonal::stored) noexcept
{
    return detail::call(::forward_elimination_rm, matrix, rhs, n, d);
}

// back_substitution_cm / _rm: solve U·X = B in place for an upper
// triangular U stored column-major (_cm) or row-major (_rm).
[[nodiscard]] inline status back_substitution_cm(std::span<const double> matrix,
                                                 std::span<double> rhs, std::size_t n,
                                                 diagonal d = diagonal::stored) noexcept
{
    return detail::call(::back_substitution_cm, matrix, rhs, n, d);
}

[[nodiscard]] inline status back_substitution_rm(std::span<const double> matrix,
                                                 std::span<double> rhs, std::size_t n,
                                                 diagonal d = diagonal::stored) noexcept
{
    return detail::call(::back_substitution_rm, matrix, rhs, n, d);
}

}  // namespace trisolve

#endif /* TRISOLVE_HPP */
