// The vector width of the level being compiled, as its flags set it: the
// widest registers the level has, and how many of them.
#pragma once

namespace bench {

#if defined(__AVX512F__)
inline constexpr int lanes = 8;  // doubles per vector
inline constexpr int vector_registers = 32;
inline constexpr const char* vector_name = "AVX-512, 8 doubles";
#elif defined(__AVX__)
inline constexpr int lanes = 4;
inline constexpr int vector_registers = 16;
inline constexpr const char* vector_name = "AVX2, 4 doubles";
#else
inline constexpr int lanes = 2;
inline constexpr int vector_registers = 16;
inline constexpr const char* vector_name = "SSE2, 2 doubles";
#endif

// Independent chains in the arithmetic bound: enough to cover the latency of
// a multiply followed by a subtraction on two vector ports, and few enough
// that they, the constant and a temporary stay in registers.
inline constexpr int arithmetic_chains = vector_registers >= 32 ? 16 : 14;

}  // namespace bench
