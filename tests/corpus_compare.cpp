// SPDX-License-Identifier: BSD-3-Clause
// corpus_compare REFERENCE_LIBRARY OTHER_LIBRARY ISA
//   Loads two builds of the library side by side and runs the corpus through
//   both; any byte that differs fails, naming the case. Exits 77 (skipped)
//   when this CPU cannot run ISA.
// corpus_compare --write LIBRARY FILE
//   Writes the corpus's answers from one build, for comparison elsewhere.
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdio>
#include <cstring>
#include <fstream>

#include "corpus.h"

using namespace trisolve::corpus;

namespace {

struct Library {
    SolverFn fns[4];
};

#if defined(_WIN32)
using Handle = HMODULE;
Handle open_library(const char* path) { return LoadLibraryA(path); }
SolverFn find(Handle h, const char* name)
{
    return reinterpret_cast<SolverFn>(reinterpret_cast<void (*)()>(GetProcAddress(h, name)));
}
std::string load_error() { return "error " + std::to_string(GetLastError()); }
#else
using Handle = void*;
Handle open_library(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
SolverFn find(Handle h, const char* name) { return reinterpret_cast<SolverFn>(dlsym(h, name)); }
std::string load_error() { return dlerror(); }
#endif

bool load(const char* path, Library& lib)
{
    const Handle handle = open_library(path);
    if (handle == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", path, load_error().c_str());
        return false;
    }
    for (int f = 0; f < 4; ++f)
        if ((lib.fns[f] = find(handle, function_names[f])) == nullptr) {
            std::fprintf(stderr, "%s lacks %s\n", path, function_names[f]);
            return false;
        }
    return true;
}

bool cpu_runs(const char* isa)
{
    __builtin_cpu_init();
    if (std::strcmp(isa, "x86-64-v3") == 0)
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
               __builtin_cpu_supports("bmi2");
    if (std::strcmp(isa, "x86-64-v4") == 0)
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
    return true;  // baseline and native run on the build machine
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--write") == 0) {
        Library lib;
        if (!load(argv[2], lib))
            return 1;
        std::vector<unsigned char> out;
        for (const Case& c : cases())
            run(lib.fns[c.function], c, out);
        std::ofstream(argv[3], std::ios::binary)
            .write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
        return 0;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s REFERENCE OTHER ISA | --write LIBRARY FILE\n", argv[0]);
        return 2;
    }
    if (!cpu_runs(argv[3])) {
        std::printf("this CPU cannot run %s code: comparison skipped\n", argv[3]);
        return 77;
    }
    Library a, b;
    if (!load(argv[1], a) || !load(argv[2], b))
        return 1;
    const std::vector<Case> all = cases();
    int mismatches = 0;
    for (const Case& c : all) {
        std::vector<unsigned char> x, y;
        run(a.fns[c.function], c, x);
        run(b.fns[c.function], c, y);
        if (x != y && ++mismatches <= 10)
            std::printf("differs: %s\n", c.describe().c_str());
    }
    std::printf("%zu cases, %d differ (%s vs %s)\n", all.size(), mismatches, argv[1], argv[2]);
    return mismatches == 0 ? 0 : 1;
}
