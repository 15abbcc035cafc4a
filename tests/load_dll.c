/* SPDX-License-Identifier: BSD-3-Clause */
/* A Windows host as most are written: it loads trisolve.dll by name at run
 * time, looks the four entry points up by their plain names, and solves
 * L·U·X = B kept in one array, with two right-hand sides, in both storage
 * orders. Then a zero pivot: status -1, and the rows above it untouched.
 *
 * Then the same 10^4 times over, each time with the DLL loaded afresh and
 * unloaded again (nothing of it stays mapped in between), and once more
 * with its preferred address taken, so that the loader has to place it
 * elsewhere.
 *
 * All values are small integers and every division is exact, so the
 * solution must come back exactly. Exits 0 when all is as expected.
 */
#include <windows.h>

#include <stdint.h>
#include <stdio.h>

typedef void (*solver)(const double*, double*, int32_t, int32_t, uint8_t, int32_t*);

enum { forward_cm, forward_rm, back_cm, back_rm };
static const char* const names[4] = {"forward_elimination_cm", "forward_elimination_rm",
                                     "back_substitution_cm", "back_substitution_rm"};

#define N 4
#define NRHS 2

/* The unit lower factor below the diagonal, the upper factor on and above. */
static const double lu_rows[N][N] = {
    {2.0, 3.0, -1.0, 4.0},
    {1.0, -4.0, 2.0, 1.0},
    {-2.0, 3.0, 8.0, -3.0},
    {1.0, -1.0, 2.0, -1.0},
};
static const double x_expected[NRHS][N] = {{1.0, -2.0, 3.0, 5.0}, {-7.0, 0.0, 2.0, -1.0}};

static int failures = 0;

static void check(int ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "FAIL: %s\n", what);
        ++failures;
    }
}

/* b = L·U·x, exactly (small integers). */
static void right_hand_sides(double b[NRHS][N])
{
    for (int k = 0; k < NRHS; ++k) {
        double y[N];
        for (int r = 0; r < N; ++r) {
            y[r] = 0.0;
            for (int c = r; c < N; ++c)
                y[r] += lu_rows[r][c] * x_expected[k][c];
        }
        for (int r = 0; r < N; ++r) {
            b[k][r] = y[r];
            for (int c = 0; c < r; ++c)
                b[k][r] += lu_rows[r][c] * y[c];
        }
    }
}

static void solve_lu(solver fn[4], int col_major)
{
    double lu[N * N], x[NRHS][N];
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c)
            lu[col_major ? c * N + r : r * N + c] = lu_rows[r][c];
    right_hand_sides(x);

    int32_t status = 12345;
    fn[col_major ? forward_cm : forward_rm](lu, &x[0][0], N, NRHS, 1, &status);
    check(status == 0, col_major ? "forward_elimination_cm status" : "forward_elimination_rm status");
    status = 12345;
    fn[col_major ? back_cm : back_rm](lu, &x[0][0], N, NRHS, 0, &status);
    check(status == 0, col_major ? "back_substitution_cm status" : "back_substitution_rm status");
    for (int k = 0; k < NRHS; ++k)
        for (int i = 0; i < N; ++i)
            if (x[k][i] != x_expected[k][i]) {
                fprintf(stderr, "FAIL: %s order, x(%d, %d) = %.17g, expected %.17g\n",
                        col_major ? "column-major" : "row-major", i, k, x[k][i],
                        x_expected[k][i]);
                ++failures;
            }
}

/* U(2,2) = 0: back substitution solves row 3, then stops at row 2. */
static void failing_pivot(solver back)
{
    double lu[N * N], x[N] = {1.0, 2.0, 3.0, -4.0};
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c)
            lu[r * N + c] = r == 2 && c == 2 ? 0.0 : lu_rows[r][c];
    int32_t status = 12345;
    back(lu, x, N, 1, 0, &status);
    check(status == -1, "zero pivot: status -1");
    check(x[3] == 4.0, "zero pivot: row below it solved");
    check(x[0] == 1.0 && x[1] == 2.0 && x[2] == 3.0, "zero pivot: rows above untouched");
}

/* Loads trisolve.dll and looks up its entry points; NULL if either fails. */
static HMODULE load(solver fn[4])
{
    HMODULE dll = LoadLibraryA("trisolve.dll");
    if (dll == NULL) {
        fprintf(stderr, "LoadLibrary(trisolve.dll) failed: error %lu\n", GetLastError());
        return NULL;
    }
    for (int f = 0; f < 4; ++f) {
        fn[f] = (solver)(void (*)(void))GetProcAddress(dll, names[f]);
        if (fn[f] == NULL) {
            fprintf(stderr, "trisolve.dll does not export %s\n", names[f]);
            FreeLibrary(dll);
            return NULL;
        }
    }
    return dll;
}

static void solve_all(solver fn[4])
{
    solve_lu(fn, 0);
    solve_lu(fn, 1);
    failing_pivot(fn[back_rm]);
}

enum { reloads = 10000 };

int main(void)
{
    solver fn[4];
    HMODULE dll = load(fn);
    if (dll == NULL)
        return 1;
    solve_all(fn);
    const IMAGE_DOS_HEADER* dos = (const IMAGE_DOS_HEADER*)dll;
    const IMAGE_NT_HEADERS64* nt = (const IMAGE_NT_HEADERS64*)((const char*)dll + dos->e_lfanew);
    void* const preferred = (void*)(uintptr_t)nt->OptionalHeader.ImageBase;
    const SIZE_T image_size = nt->OptionalHeader.SizeOfImage;
    check(FreeLibrary(dll) != 0, "FreeLibrary");

    for (int i = 0; i < reloads && failures == 0; ++i) {
        dll = load(fn);
        if (dll == NULL)
            return 1;
        solve_all(fn);
        check(FreeLibrary(dll) != 0, "FreeLibrary");
        check(GetModuleHandleA("trisolve.dll") == NULL, "trisolve.dll still loaded after FreeLibrary");
    }

    /* Its preferred address taken: the loader must move it. */
    void* taken = VirtualAlloc(preferred, image_size, MEM_RESERVE, PAGE_NOACCESS);
    check(taken != NULL, "reserving the DLL's preferred address");
    dll = load(fn);
    if (dll == NULL)
        return 1;
    check((void*)dll != preferred, "trisolve.dll loaded at its taken preferred address");
    solve_all(fn);
    check(FreeLibrary(dll) != 0, "FreeLibrary");
    if (taken != NULL)
        VirtualFree(taken, 0, MEM_RELEASE);

    if (failures == 0)
        printf("trisolve.dll: four entry points found, LU solved exactly in both orders, "
               "loaded and freed %d times, and moved from its preferred address %p to %p\n",
               reloads + 2, preferred, (void*)dll);
    return failures == 0 ? 0 : 1;
}
