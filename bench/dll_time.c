/* dll_time DLL...: DLLs of trisolve timed against each other under Windows
 * (or Wine), as a Windows host calls them: forward elimination, n = 1024, 64
 * right-hand sides, both orders. In each of 15 rounds every DLL is loaded
 * and timed in turn (best of 5 calls, fresh right-hand sides each); the
 * figure is the median over the rounds.
 *
 *   x86_64-w64-mingw32-gcc -O2 -o dll_time.exe bench/dll_time.c
 *   taskset -c 2 wine64 dll_time.exe old/trisolve.dll build/windows/bin/trisolve.dll
 */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <stdint.h>
#include <string.h>
typedef void (*fn)(const double*, double*, int32_t, int32_t, uint8_t, int32_t*);
static double now(void) { LARGE_INTEGER f, c; QueryPerformanceFrequency(&f); QueryPerformanceCounter(&c); return (double)c.QuadPart / f.QuadPart; }
static int cmp(const void* a, const void* b) { double x = *(const double*)a, y = *(const double*)b; return x < y ? -1 : x > y; }
int main(int argc, char** argv) {
    const int n = 1024, nrhs = 64, rounds = 15, reps = 5;
    int d, o, r, k, i, j;
    double* m = malloc(sizeof(double) * n * n);
    double* b = malloc(sizeof(double) * n * nrhs);
    double* x = malloc(sizeof(double) * n * nrhs);
    unsigned s = 1;
    for (i = 0; i < n; ++i) for (j = 0; j < n; ++j) { s = s * 1103515245u + 12345u;
        m[(size_t)i * n + j] = i == j ? 1.5 : ((s >> 8) / 16777216.0 - 0.5) / n; }
    for (i = 0; i < n * nrhs; ++i) { s = s * 1103515245u + 12345u; b[i] = (s >> 8) / 16777216.0 - 0.5; }
    for (o = 0; o < 2; ++o) {
        double t[8][15];
        for (r = 0; r < rounds; ++r)
            for (d = 1; d < argc; ++d) {
                HMODULE h = LoadLibraryA(argv[d]);
                fn f = (fn)GetProcAddress(h, o ? "forward_elimination_rm" : "forward_elimination_cm");
                double best = 1e30;
                int32_t st;
                for (k = 0; k < reps; ++k) {
                    double t0, t1;
                    memcpy(x, b, sizeof(double) * n * nrhs);
                    t0 = now(); f(m, x, n, nrhs, 0, &st); t1 = now();
                    if (t1 - t0 < best) best = t1 - t0;
                }
                t[d - 1][r] = best;
            }
        for (d = 1; d < argc; ++d) {
            qsort(t[d - 1], rounds, sizeof(double), cmp);
            printf("forward_elimination_%s n=1024 nrhs=64  %-40s %8.2f ms\n", o ? "rm" : "cm", argv[d], t[d - 1][rounds / 2] * 1e3);
        }
    }
    return 0;
}
