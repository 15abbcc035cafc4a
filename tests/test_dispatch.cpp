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
    return __builtin_cpu_supports("x86-64-v4")   ? Level::x86_64_v4
           : __builtin_cpu_supports("x86-64-v3") ? Level::x86_64_v3
                                                  : Level::baseline;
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
