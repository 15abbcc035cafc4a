/* SPDX-License-Identifier: BSD-3-Clause */
/* A host built the way an MSVC user builds one: compiled for the MSVC ABI
 * (clang --target=x86_64-pc-windows-msvc) and linked by lld-link against the
 * import library trisolve.lib, with no C runtime at all, so the only
 * declarations it uses are its own three from KERNEL32 and those of
 * trisolve.h. The same file builds on Linux as an ordinary C program against
 * libtrisolve.so.
 *
 * It solves a fixed set of systems (every function, orders and counts
 * around the vector widths and tile edges, both flags, a failed pivot,
 * infinities and subnormals) and writes, for each, the status word and the
 * solved right-hand sides as raw bytes to standard output; the two builds'
 * outputs must be the same bytes. Values come from integer arithmetic on
 * their bit patterns only, so both builds feed the library the same input.
 */
#include <stddef.h>
#include <stdint.h>

#include <trisolve.h>

#if defined(_WIN32)
typedef void* HANDLE;
__declspec(dllimport) HANDLE __stdcall GetStdHandle(uint32_t which);
__declspec(dllimport) int __stdcall WriteFile(HANDLE file, const void* data, uint32_t size,
                                              uint32_t* written, void* overlapped);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(uint32_t code);
#define STD_OUTPUT_HANDLE ((uint32_t)-11)

/* What the compiler expects of any MSVC-ABI program that uses floating point
 * or copies memory, and that a C runtime would otherwise provide. */
int _fltused = 0;
void* memset(void* dst, int value, size_t size)
{
    volatile unsigned char* d = (volatile unsigned char*)dst;
    while (size--)
        *d++ = (unsigned char)value;
    return dst;
}
void* memcpy(void* dst, const void* src, size_t size)
{
    volatile unsigned char* d = (volatile unsigned char*)dst;
    const unsigned char* s = (const unsigned char*)src;
    while (size--)
        *d++ = *s++;
    return dst;
}

static int emit(const void* data, size_t size)
{
    uint32_t written = 0;
    return WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), data, (uint32_t)size, &written, 0) &&
           written == size;
}
#else
#include <stdio.h>
static int emit(const void* data, size_t size) { return fwrite(data, 1, size, stdout) == size; }
#endif

typedef void (*solver)(const double*, double*, int32_t, int32_t, uint8_t, int32_t*);

#define MAX_N 129
#define MAX_NRHS 17
static double matrix[MAX_N * MAX_N];
static double rhs[MAX_N * MAX_NRHS];

static uint64_t state;
static uint64_t next(void) /* splitmix64 */
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

static double from_bits(uint64_t bits)
{
    union { uint64_t u; double d; } v;
    v.u = bits;
    return v.d;
}

/* A random sign and full mantissa, magnitude in [2^(e-1023), 2^(e-1022)). */
static double random_value(uint64_t biased_exponent)
{
    const uint64_t r = next();
    return from_bits((r & 0x8000000000000000ull) | biased_exponent << 52 | (r >> 12));
}

enum special { none, failing_pivot, infinite_rhs, subnormal_rhs };

/* Fills the matrix as stored for function f (NaN outside the triangle) and
 * the right-hand sides; solves; writes status and right-hand sides. */
static int run(solver fn, int f, int32_t n, int32_t nrhs, uint8_t flag, enum special special)
{
    const int lower = f < 2, col_major = f % 2 == 0;
    uint64_t off_diagonal = 1022; /* below 1/n: 2^-(bits of n) */
    for (int32_t m = n; m > 0; m >>= 1)
        --off_diagonal;
    state = (uint64_t)f << 48 ^ (uint64_t)n << 24 ^ (uint64_t)nrhs << 8 ^ (uint64_t)special << 1 ^ flag;
    for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c) {
            double v = from_bits(0x7FF8000000000BADull);
            if (r == c)
                v = random_value(1023); /* [1, 2) */
            else if (lower ? r > c : r < c)
                v = random_value(off_diagonal);
            matrix[col_major ? (size_t)c * n + r : (size_t)r * n + c] = v;
        }
    for (int32_t i = 0; i < n * nrhs; ++i)
        rhs[i] = random_value(1021 + next() % 4); /* [0.25, 4) */
    if (special == failing_pivot && n > 0)
        matrix[(size_t)(n / 2) * (n + 1)] = 0.0;
    for (int32_t i = 0; special == infinite_rhs && i < n * nrhs; i += 7)
        rhs[i] = from_bits(i % 2 ? 0xFFF0000000000000ull : 0x7FF0000000000000ull);
    for (int32_t i = 0; special == subnormal_rhs && i < n * nrhs; i += 3)
        rhs[i] = from_bits(next() >> 13);

    int32_t status = 0x5A5A5A5A;
    fn(matrix, rhs, n, nrhs, flag, &status);
    return emit(&status, sizeof status) &&
           emit(rhs, (size_t)(n > 0 && nrhs > 0 ? n * nrhs : 0) * sizeof(double));
}

static int run_all(void)
{
    static const solver fns[4] = {forward_elimination_cm, forward_elimination_rm,
                                  back_substitution_cm, back_substitution_rm};
    static const int32_t orders[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 64, 65, 100, MAX_N};
    static const int32_t counts[] = {0, 1, 2, 3, 4, 5, 8, 9, 16, MAX_NRHS};
    for (int f = 0; f < 4; ++f)
        for (size_t o = 0; o < sizeof orders / sizeof orders[0]; ++o)
            for (size_t k = 0; k < sizeof counts / sizeof counts[0]; ++k)
                for (int s = none; s <= subnormal_rhs; ++s)
                    for (uint8_t flag = 0; flag < 2; ++flag)
                        if (!run(fns[f], f, orders[o], counts[k], flag, (enum special)s))
                            return 1;
    return 0;
}

#if defined(_WIN32)
void mainCRTStartup(void) { ExitProcess((uint32_t)run_all()); }
#else
int main(void) { return run_all(); }
#endif
