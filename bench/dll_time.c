/* SPDX-License-Identifier: BSD-3-Clause */
/* dll_time DLL...: DLLs of trisolve timed against each other under Windows
 * (or Wine), as a Windows host calls them, on the benchmark's quick table:
 * the four functions, n = 4, 16, 64, 256, 1000, 1024 and 1, 8, 64, 512
 * right-hand sides, up to 2^22 multiply-subtract pairs. Per case, in each
 * of 9 rounds every DLL times one batch of calls in turn (about 0.5 ms,
 * fresh right-hand sides for every call, written before the batch), after
 * a warm-up on its own code; the figure is the median over the rounds. The
 * last column is the first DLL over the faster of the others.
 *
 *   x86_64-w64-mingw32-gcc -O2 -o dll_time.exe bench/dll_time.c
 *   taskset -c 12 wine64 dll_time.exe build/windows/bin/trisolve.dll v3.dll baseline.dll
 */
#include <windows.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef void (*fn)(const double*, double*, int32_t, int32_t, uint8_t, int32_t*);

static const char* const names[4] = {"forward_elimination_cm", "forward_elimination_rm",
                                     "back_substitution_cm", "back_substitution_rm"};

static double now(void)
{
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return (double)c.QuadPart / (double)f.QuadPart;
}

static int compare(const void* a, const void* b)
{
    double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

int main(int argc, char** argv)
{
    enum { rounds = 9, most = 8 };
    static const int ns[6] = {4, 16, 64, 256, 1000, 1024}, counts[4] = {1, 8, 64, 512};
    fn solvers[most][4];
    int dlls = argc - 1, d, f, a, c, r, i, j;
    double log_ratio = 0, worst = 0;
    int cases = 0;
    if (dlls < 1 || dlls > most) {
        fprintf(stderr, "usage: dll_time DLL... (up to %d)\n", most);
        return 2;
    }
    for (d = 0; d < dlls; ++d) {
        HMODULE h = LoadLibraryA(argv[d + 1]);
        for (f = 0; f < 4; ++f)
            if (!h || !(solvers[d][f] = (fn)GetProcAddress(h, names[f]))) {
                fprintf(stderr, "cannot load %s\n", argv[d + 1]);
                return 1;
            }
    }
    printf("%-22s %5s %4s", "function", "n", "nrhs");
    for (d = 0; d < dlls; ++d)
        printf(" %12.12s", strrchr(argv[d + 1], '/') ? strrchr(argv[d + 1], '/') + 1 : argv[d + 1]);
    printf(" %8s\n", "1st/best");
    for (f = 0; f < 4; ++f)
        for (a = 0; a < 6; ++a)
            for (c = 0; c < 4; ++c) {
                const int n = ns[a], nrhs = counts[c];
                const double pairs = (double)n * (n - 1) / 2 * nrhs;
                const size_t values = (size_t)n * nrhs;
                double t[most][rounds], best_other = 1e30, q;
                double* m;
                double* b;
                double* x;
                int batch;
                unsigned s = 1;
                if (pairs > 4194304.0)
                    continue;
                batch = (int)(500.0 / (pairs / 5000.0 + 0.05));
                if (batch < 1)
                    batch = 1;
                if (batch > 1000)
                    batch = 1000;
                if ((size_t)batch * values * 8 > 262144)
                    batch = (int)(262144 / (values * 8)) > 0 ? (int)(262144 / (values * 8)) : 1;
                m = malloc(sizeof(double) * n * n);
                b = malloc(sizeof(double) * values);
                x = malloc(sizeof(double) * values * batch);
                for (i = 0; i < n; ++i)
                    for (j = 0; j < n; ++j) {
                        s = s * 1103515245u + 12345u;
                        m[(size_t)i * n + j] = i == j ? n + 0.5 : (s >> 8) / 8388608.0 - 1.0;
                    }
                for (i = 0; i < (int)values; ++i) {
                    s = s * 1103515245u + 12345u;
                    b[i] = (s >> 8) / 8388608.0 - 1.0;
                }
                for (r = 0; r < rounds; ++r)
                    for (i = 0; i < dlls; ++i) {
                        const int dd = (i + r) % dlls;
                        const fn solve = solvers[dd][f];
                        int32_t status;
                        double t0 = now();
                        while (now() - t0 < 3e-4) {
                            memcpy(x, b, sizeof(double) * values);
                            solve(m, x, n, nrhs, 0, &status);
                        }
                        for (j = 0; j < batch; ++j)
                            memcpy(x + (size_t)j * values, b, sizeof(double) * values);
                        t0 = now();
                        for (j = 0; j < batch; ++j)
                            solve(m, x + (size_t)j * values, n, nrhs, 0, &status);
                        t[dd][r] = (now() - t0) / batch;
                    }
                printf("%-22s %5d %4d", names[f], n, nrhs);
                for (d = 0; d < dlls; ++d) {
                    qsort(t[d], rounds, sizeof(double), compare);
                    printf(" %9.2f us", t[d][rounds / 2] * 1e6);
                    if (d > 0 && t[d][rounds / 2] < best_other)
                        best_other = t[d][rounds / 2];
                }
                q = dlls > 1 ? t[0][rounds / 2] / best_other : 1;
                printf(" %8.3f\n", q);
                log_ratio += log(q);
                worst = q > worst ? q : worst;
                ++cases;
                free(m);
                free(b);
                free(x);
            }
    printf("first over the faster of the others: geometric mean %.3f over %d cases, worst %.3f\n",
           exp(log_ratio / cases), cases, worst);
    return 0;
}
