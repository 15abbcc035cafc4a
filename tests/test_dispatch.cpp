// SPDX-License-Identifier: BSD-3-Clause
// The level the entry points choose: the widest whose instructions this
// processor has and whose registers the operating system saves, read from
// cpuid and XCR0 by the library itself, held here against the compiler's
// own processor detection. Under an emulated processor the level it must
// take is also named by TRISOLVE_EXPECT_LEVEL.
#include <cstdlib>
#include <string>

#include "support.h"

namespace trisolve::test {
namespace {

const char* level_name(Level level)
{
    switch (level) {
    case Level::baseline: return "baseline";
    case Level::x86_64_v3: return "x86-64-v3";
    case Level::x86_64_v4: return "x86-64-v4";
    }
    return "?";
}

Level level_the_compiler_sees()
{
    __builtin_cpu_init();
#if defined(__clang__) && __clang_major__ < 18
    // Clang before 18 knows no level names here: the extensions that set
    // the library's levels apart, each with the registers the operating
    // system saves for it (which the compiler's runtime checks as well).
    const bool v3 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                    __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
                    __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("sse4.2");
    const bool v4 = v3 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                    __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx512dq") &&
                    __builtin_cpu_supports("avx512vl");
    return v4 ? Level::x86_64_v4 : v3 ? Level::x86_64_v3 : Level::baseline;
#else
    return __builtin_cpu_supports("x86-64-v4")   ? Level::x86_64_v4
           : __builtin_cpu_supports("x86-64-v3") ? Level::x86_64_v3
                                                  : Level::baseline;
#endif
}

TEST(Dispatch, WidestLevelIsWhatTheProcessorReports)
{
    const Level widest = widest_level();
    EXPECT_STREQ(level_name(widest), level_name(level_the_compiler_sees()));
    if (const char* expected = std::getenv("TRISOLVE_EXPECT_LEVEL"))
        EXPECT_STREQ(level_name(widest), expected);
}

}  // namespace
}  // namespace trisolve::test
