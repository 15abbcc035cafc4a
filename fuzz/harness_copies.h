// SPDX-License-Identifier: BSD-3-Clause
// What the fuzzer needs of the library's own headers, compiled into a
// namespace of the harness's (harness_copies.cpp): the reference loops, the
// pivot test and the processor check. The library's baseline objects hold
// copies of the same inline functions under the library's names; if the
// harness instantiated those names too, the linker would keep one copy of
// each, maybe the harness's, which carries no coverage counters.
#pragma once

#include <cstdint>

namespace fuzz {

enum class Function : int {
    forward_elimination_cm,
    forward_elimination_rm,
    back_substitution_cm,
    back_substitution_rm,
};

// The plain loop of `function`.
void reference(Function function, const double* matrix, double* rhs, std::int32_t n,
               std::int32_t nrhs, std::uint8_t unit_diagonal, std::int32_t* status);

// The library's pivot test: true when the diagonal element is unusable.
bool pivot_fails(double diagonal);

// The widest level this processor and OS run: 0 baseline, 1 x86-64-v3,
// 2 x86-64-v4.
int widest_level();

}  // namespace fuzz
