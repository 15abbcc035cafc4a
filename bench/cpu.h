// The CPU the benchmark runs on, as the CPU itself reports it (cpuid), so
// that an emulated CPU is named and treated as what it claims to be.
#pragma once

#include <string>

#include "contenders.h"

namespace bench {

std::string cpu_name();           // the brand string
std::string vector_extensions();  // e.g. "SSE4.2 AVX AVX2 FMA" (what this benchmark asks about)
const Level& widest_level();      // the widest level of bench code the CPU runs

// Pins the process to one CPU: `wanted`, or the last one it may use when
// negative. Returns the CPU.
int pin(int wanted);

}  // namespace bench
