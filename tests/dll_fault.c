/* SPDX-License-Identifier: BSD-3-Clause */
/* A host's own mistake inside the DLL, as a debugger or a structured
 * exception handler sees it: every solver is called with a null right-hand
 * side pointer (n > 0), once small enough for the floor's solver and once
 * large enough to ask the processor for its widest level. The access
 * violation reaches the host's vectored exception handler, which walks the
 * stack from the faulting instruction with the DLL's unwind tables
 * (RtlLookupFunctionEntry, RtlVirtualUnwind), the way the system's own
 * exception dispatch and debuggers do: every frame inside trisolve.dll must
 * have an unwind entry, and the walk must come out in the host, at the
 * call. The handler then resumes there, with the stack pointer and the
 * callee-saved registers the unwinding restored, as if the solver had
 * returned: a wrong unwind entry would resume on a broken stack or with the
 * host's registers lost. The status word stays as it was (it is written
 * after the last right-hand side), and every solver still solves.
 *
 * The offsets the solvers reach stay below 64 KiB, which Windows never maps.
 * Exits 0 when all is as expected. */
#include <windows.h>

#include <stdint.h>
#include <stdio.h>

typedef void (*solver)(const double*, double*, int32_t, int32_t, uint8_t, int32_t*);

static const char* const names[4] = {"forward_elimination_cm", "forward_elimination_rm",
                                     "back_substitution_cm", "back_substitution_rm"};

/* Sizes that stay under each entry point's threshold for asking the
 * processor, and sizes past it (the offsets of n·nrhs doubles under 64 KiB). */
static const struct {
    int32_t n, nrhs;
} sizes[4][2] = {
    {{8, 1}, {1200, 1}},
    {{8, 1}, {1000, 1}},
    {{8, 1}, {1000, 4}},
    {{8, 1}, {1000, 4}},
};

#define MAX_N 1200
static double matrix[MAX_N * MAX_N];

struct module {
    uintptr_t begin, end;
};

static struct module module_of(HMODULE handle)
{
    const uintptr_t base = (uintptr_t)handle;
    const IMAGE_DOS_HEADER* dos = (const IMAGE_DOS_HEADER*)base;
    const IMAGE_NT_HEADERS64* nt = (const IMAGE_NT_HEADERS64*)(base + dos->e_lfanew);
    struct module m = {base, base + nt->OptionalHeader.SizeOfImage};
    return m;
}

static int inside(struct module m, DWORD64 pc) { return pc >= m.begin && pc < m.end; }

static struct module dll, host;
static volatile LONG faults;
static int frames_in_dll, frames_without_unwind, came_out_in_host;

static LONG CALLBACK on_fault(EXCEPTION_POINTERS* e)
{
    if (e->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION ||
        !inside(dll, e->ContextRecord->Rip))
        return EXCEPTION_CONTINUE_SEARCH;
    ++faults;
    frames_in_dll = frames_without_unwind = came_out_in_host = 0;
    CONTEXT context = *e->ContextRecord;
    for (int depth = 0; depth < 32 && inside(dll, context.Rip); ++depth) {
        DWORD64 image_base = 0, establisher = 0;
        PVOID handler_data = NULL;
        PRUNTIME_FUNCTION entry = RtlLookupFunctionEntry(context.Rip, &image_base, NULL);
        ++frames_in_dll;
        if (entry == NULL) {
            /* A leaf without unwind data: its return address is on top. */
            ++frames_without_unwind;
            context.Rip = *(DWORD64*)context.Rsp;
            context.Rsp += 8;
            continue;
        }
        RtlVirtualUnwind(UNW_FLAG_NHANDLER, image_base, context.Rip, entry, &context,
                         &handler_data, &establisher, NULL);
    }
    if (!inside(host, context.Rip))
        return EXCEPTION_CONTINUE_SEARCH; /* lost: let the process die */
    came_out_in_host = 1;
    *e->ContextRecord = context;
    return EXCEPTION_CONTINUE_EXECUTION;
}

/* The host's frame the solver's is unwound back to. */
static __attribute__((noinline)) int32_t call_with_null_rhs(solver fn, int32_t n, int32_t nrhs)
{
    int32_t status = 12345;
    fn(matrix, NULL, n, nrhs, 0, &status);
    return status;
}

/* The matrix is 2 on its diagonal and 0 elsewhere: x = b / 2, exactly. */
static int still_solves(solver fn, int32_t n)
{
    double x[MAX_N];
    for (int32_t i = 0; i < n; ++i)
        x[i] = (double)(i + 1);
    int32_t status = 12345;
    fn(matrix, x, n, 1, 0, &status);
    for (int32_t i = 0; i < n; ++i)
        if (x[i] != (double)(i + 1) / 2)
            return 0;
    return status == 0;
}

int main(void)
{
    HMODULE library = LoadLibraryA("trisolve.dll");
    if (library == NULL) {
        fprintf(stderr, "LoadLibrary(trisolve.dll) failed: error %lu\n", GetLastError());
        return 1;
    }
    dll = module_of(library);
    host = module_of(GetModuleHandleA(NULL));
    if (AddVectoredExceptionHandler(1, on_fault) == NULL) {
        fprintf(stderr, "AddVectoredExceptionHandler failed\n");
        return 1;
    }

    int failures = 0;
    for (int f = 0; f < 4; ++f) {
        solver fn = (solver)(void (*)(void))GetProcAddress(library, names[f]);
        if (fn == NULL) {
            fprintf(stderr, "trisolve.dll does not export %s\n", names[f]);
            return 1;
        }
        for (int s = 0; s < 2; ++s) {
            const int32_t n = sizes[f][s].n, nrhs = sizes[f][s].nrhs;
            /* The matrix's leading dimension is n: a diagonal of 2 at i·(n+1). */
            for (int32_t i = 0; i < n * n; ++i)
                matrix[i] = i % (n + 1) == 0 ? 2.0 : 0.0;
            const LONG before = faults;
            const int32_t status = call_with_null_rhs(fn, n, nrhs);
            const int ok = faults == before + 1 && came_out_in_host && frames_without_unwind == 0 &&
                           status == 12345 && still_solves(fn, n);
            printf("%s n = %d, nrhs = %d: %s, %d frame(s) in trisolve.dll unwound to the host%s\n",
                   names[f], n, nrhs, ok ? "ok" : "FAIL", frames_in_dll,
                   frames_without_unwind ? " (some without unwind data)" : "");
            failures += !ok;
        }
    }
    FreeLibrary(library);
    return failures == 0 ? 0 : 1;
}
