/* SPDX-License-Identifier: BSD-3-Clause */
/* level_taken LIBRARY SYMBOLS
 *
 * Which level's solver the built library's entry points run, watched from
 * outside, with nothing exported for it: SYMBOLS is the library's `nm`
 * listing, which gives each level's solvers' addresses (their namespaces
 * name the level, trisolve::x86_64_v3::...). The page holding one level's
 * solver is made non-executable, a call is made through the exported entry
 * point, and the fault handler records where execution first entered that
 * page, then makes it executable again.
 *
 *   a small call (n = 8, one right-hand side) must run the baseline solver,
 *   with no question asked;
 *   a large one (n = 512, 64 right-hand sides) the widest level that this
 *   processor has, as the compiler's own processor detection sees it.
 *
 * Built for Linux (dlopen, mprotect, SIGSEGV) and for Windows (LoadLibrary,
 * VirtualProtect, a vectored exception handler), run under Wine there. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

typedef void (*solver_fn)(const double*, double*, int32_t, int32_t, uint8_t, int32_t*);

static const char* const solvers[4] = {"forward_elimination_cm", "forward_elimination_rm",
                                       "back_substitution_cm", "back_substitution_rm"};
/* The levels as their namespaces appear in a mangled name. */
static const char* const levels[3] = {"8baseline", "9x86_64_v3", "9x86_64_v4"};
static const char* const level_names[3] = {"baseline", "x86-64-v3", "x86-64-v4"};

static uintptr_t page_size(void)
{
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
#else
    return (uintptr_t)sysconf(_SC_PAGESIZE);
#endif
}

static volatile uintptr_t armed_page, entered_at;

static void set_executable(uintptr_t page, int executable)
{
#if defined(_WIN32)
    DWORD old;
    VirtualProtect((void*)page, page_size(), executable ? PAGE_EXECUTE_READ : PAGE_READONLY, &old);
#else
    mprotect((void*)page, page_size(), PROT_READ | (executable ? PROT_EXEC : 0));
#endif
}

#if defined(_WIN32)
static LONG CALLBACK on_fault(EXCEPTION_POINTERS* e)
{
    const EXCEPTION_RECORD* r = e->ExceptionRecord;
    if (r->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || r->NumberParameters < 2 || !armed_page)
        return EXCEPTION_CONTINUE_SEARCH;
    entered_at = (uintptr_t)r->ExceptionInformation[1];
    set_executable(armed_page, 1);
    armed_page = 0;
    return EXCEPTION_CONTINUE_EXECUTION;
}
#else
static void on_fault(int sig, siginfo_t* info, void* context)
{
    (void)context;
    if (!armed_page) {
        signal(sig, SIG_DFL);
        return;
    }
    entered_at = (uintptr_t)info->si_addr;
    set_executable(armed_page, 1);
    armed_page = 0;
}
#endif

static int widest_level(void)
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("x86-64-v4") ? 2 : __builtin_cpu_supports("x86-64-v3") ? 1 : 0;
}

/* The address nm gives for a symbol, or 0. */
static uintptr_t listed(const char* listing, const char* name)
{
    const char* p = listing;
    size_t len = strlen(name);
    while ((p = strstr(p, name)) != NULL) {
        if ((p[len] == '\n' || p[len] == '\r' || p[len] == '\0') && p > listing + 2 &&
            p[-1] == ' ' && p[-3] == ' ') {
            const char* line = p - 3;
            while (line > listing && line[-1] != '\n')
                --line;
            return (uintptr_t)strtoull(line, NULL, 16);
        }
        p += len;
    }
    return 0;
}

static char* read_all(const char* path)
{
    FILE* f = fopen(path, "rb");
    char* text;
    long size;
    if (!f)
        return NULL;
    fseek(f, 0, SEEK_END);
    size = ftell(f);
    fseek(f, 0, SEEK_SET);
    text = malloc((size_t)size + 1);
    if (fread(text, 1, (size_t)size, f) != (size_t)size)
        size = 0;
    text[size] = '\0';
    fclose(f);
    return text;
}

/* One call of the first solver whose level function shares no page with an
 * entry point; returns 0 when execution entered the level's page at the
 * start of its solver. */
static int expect_level(void* library, const char* listing, int level, int32_t n, int32_t nrhs)
{
    const uintptr_t page = page_size();
    uintptr_t entries[4];
    void* exported[4];
    intptr_t load_offset = 0;
    int s, e;
    for (s = 0; s < 4; ++s) {
#if defined(_WIN32)
        exported[s] = (void*)GetProcAddress((HMODULE)library, solvers[s]);
#else
        exported[s] = dlsym(library, solvers[s]);
#endif
        entries[s] = listed(listing, solvers[s]);
        if (!exported[s] || !entries[s]) {
            fprintf(stderr, "FAIL: entry point %s not found\n", solvers[s]);
            return 1;
        }
        load_offset = (intptr_t)((uintptr_t)exported[s] - entries[s]);
    }
    for (s = 0; s < 4; ++s) {
        char name[96];
        uintptr_t target;
        int apart = 1;
        snprintf(name, sizeof name, "_ZN8trisolve%s%u%sEPKdPdiihPi", levels[level],
                 (unsigned)strlen(solvers[s]), solvers[s]);
        target = listed(listing, name);
        if (!target)
            continue;
        for (e = 0; e < 4; ++e)
            apart = apart && target / page != entries[e] / page;
        if (!apart)
            continue;
        target += (uintptr_t)load_offset;
        {
            double* m = calloc((size_t)n * n, sizeof(double));
            double* x = malloc((size_t)n * nrhs * sizeof(double));
            int32_t status = 1, i;
            for (i = 0; i < n; ++i)
                m[(size_t)i * n + i] = 2.0;
            for (i = 0; i < n * nrhs; ++i)
                x[i] = 1.0;
            entered_at = 0;
            armed_page = target / page * page;
            set_executable(armed_page, 0);
            ((solver_fn)exported[s])(m, x, n, nrhs, 0, &status);
            if (armed_page)
                set_executable(armed_page, 1);
            armed_page = 0;
            free(m);
            free(x);
            if (status != 0) {
                fprintf(stderr, "FAIL: %s returned status %d\n", solvers[s], (int)status);
                return 1;
            }
        }
        if (entered_at != target) {
            fprintf(stderr, "FAIL: %s, n=%d nrhs=%d: the %s solver was %s\n", solvers[s], (int)n,
                    (int)nrhs, level_names[level], entered_at ? "not entered at its start" : "not run");
            return 1;
        }
        printf("%s, n=%d nrhs=%d: the %s solver ran\n", solvers[s], (int)n, (int)nrhs,
               level_names[level]);
        return 0;
    }
    fprintf(stderr, "FAIL: no %s solver on a page apart from the entry points\n", level_names[level]);
    return 1;
}

int main(int argc, char** argv)
{
    void* library;
    char* listing;
    int failures;
    if (argc != 3) {
        fprintf(stderr, "usage: level_taken LIBRARY SYMBOLS\n");
        return 2;
    }
    listing = read_all(argv[2]);
#if defined(_WIN32)
    library = LoadLibraryA(argv[1]);
    AddVectoredExceptionHandler(1, on_fault);
#else
    library = dlopen(argv[1], RTLD_NOW);
    {
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_sigaction = on_fault;
        action.sa_flags = SA_SIGINFO;
        sigaction(SIGSEGV, &action, NULL);
    }
#endif
    if (!library || !listing) {
        fprintf(stderr, "FAIL: cannot load %s or read %s\n", argv[1], argv[2]);
        return 1;
    }
    failures = expect_level(library, listing, 0, 8, 1);
    failures += expect_level(library, listing, widest_level(), 512, 64);
    return failures ? 1 : 0;
}
