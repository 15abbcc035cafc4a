// SPDX-License-Identifier: BSD-3-Clause
// The BLAS peers. All three export the same names (dtrsm_, dtrsv_), so each
// is loaded from its own package's folder with RTLD_LOCAL | RTLD_DEEPBIND:
// the symbols are looked up in that handle only, the library binds its own
// internal calls to itself, and nothing from one library can satisfy another
// or the Debian alternatives link (libblas.so.3). dladdr on every resolved
// symbol confirms that it lives in the file that was asked for.
//
// Threads: the environment asks for one thread before the library is
// loaded (so no pool starts), and the library's own setter is called too.
#include <dlfcn.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "contenders.h"

namespace bench {
namespace {

// Fortran calling convention (gfortran): every argument by address, the
// lengths of the character arguments appended by value.
using dtrsm_t = void (*)(const char* side, const char* uplo, const char* transa,
                         const char* diag, const int* m, const int* n, const double* alpha,
                         const double* a, const int* lda, double* b, const int* ldb, std::size_t,
                         std::size_t, std::size_t, std::size_t);
using dtrsv_t = void (*)(const char* uplo, const char* trans, const char* diag, const int* n,
                         const double* a, const int* lda, double* x, const int* incx,
                         std::size_t, std::size_t, std::size_t);

struct Candidate {
    const char* name;
    const char* files[4];  // tried in order; the first that loads is used
};

// Each package's own folder, never the alternatives symlink. The reference
// library is libblas3's; OpenBLAS and BLIS in whichever threading variant
// is installed.
#define MULTIARCH "/usr/lib/" TRISOLVE_BENCH_MULTIARCH
const Candidate candidates[] = {
    {"refblas", {MULTIARCH "/blas/libblas.so.3"}},
    {"openblas",
     {MULTIARCH "/openblas-pthread/libopenblas.so.0", MULTIARCH "/openblas-serial/libopenblas.so.0",
      MULTIARCH "/openblas-openmp/libopenblas.so.0"}},
    {"blis",
     {MULTIARCH "/blis-pthread/libblis.so.4", MULTIARCH "/blis-serial/libblis.so.4",
      MULTIARCH "/blis-openmp/libblis.so.4"}},
};

std::string real_path(const char* path)
{
    char buffer[PATH_MAX];
    return realpath(path, buffer) ? std::string(buffer) : std::string(path);
}

template <class T>
T symbol(void* handle, const char* name)
{
    return reinterpret_cast<T>(dlsym(handle, name));
}

// Version, core and thread count as the library itself reports them.
std::string describe(const std::string& name, void* handle, std::string& core,
                     std::string& problem)
{
    std::string about;
    if (name == "openblas") {
        if (auto set = symbol<void (*)(int)>(handle, "openblas_set_num_threads"))
            set(1);
        if (auto config = symbol<char* (*)()>(handle, "openblas_get_config"))
            about += config();
        if (auto corename = symbol<char* (*)()>(handle, "openblas_get_corename")) {
            core = corename();
            about += ", core " + core;
        }
        if (auto threads = symbol<int (*)()>(handle, "openblas_get_num_threads")) {
            const int t = threads();
            about += ", threads " + std::to_string(t);
            if (t != 1)
                problem = "runs " + std::to_string(t) + " threads";
        }
    } else if (name == "blis") {
        if (auto set = symbol<void (*)(long)>(handle, "bli_thread_set_num_threads"))
            set(1);
        if (auto version = symbol<const char* (*)()>(handle, "bli_info_get_version_str"))
            about += std::string("BLIS ") + version();
        auto arch_id = symbol<int (*)()>(handle, "bli_arch_query_id");
        auto arch_name = symbol<const char* (*)(int)>(handle, "bli_arch_string");
        if (arch_id && arch_name) {
            core = arch_name(arch_id());
            about += ", arch " + core;
        }
        if (auto threads = symbol<long (*)()>(handle, "bli_thread_get_num_threads")) {
            const long t = threads();
            about += ", threads " + std::to_string(t);
            if (t != 1)
                problem = "runs " + std::to_string(t) + " threads";
        }
    } else {
        about = "Netlib reference BLAS (libblas3)";
    }
    return about;
}

// OPENBLAS_CORETYPE makes OpenBLAS take one core's kernels whatever the
// CPU (some hosts set it, since older builds misdetect their processor).
// Under an emulated older CPU those kernels fault on their first call, so a
// core whose instructions this CPU lacks leaves OpenBLAS out of the run.
std::string forced_core_beyond_cpu()
{
    const char* forced = std::getenv("OPENBLAS_CORETYPE");
    if (!forced || !*forced)
        return {};
    std::string core(forced);
    for (char& c : core)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    static const struct {
        const char* core;
        const char* feature;
        bool (*has)();
    } needs[] = {
        {"sandybridge", "AVX", [] { return bool(__builtin_cpu_supports("avx")); }},
        {"bulldozer", "AVX", [] { return bool(__builtin_cpu_supports("avx")); }},
        {"piledriver", "AVX", [] { return bool(__builtin_cpu_supports("avx")); }},
        {"steamroller", "AVX", [] { return bool(__builtin_cpu_supports("avx")); }},
        {"haswell", "AVX2", [] { return bool(__builtin_cpu_supports("avx2")); }},
        {"zen", "AVX2", [] { return bool(__builtin_cpu_supports("avx2")); }},
        {"excavator", "AVX2", [] { return bool(__builtin_cpu_supports("avx2")); }},
        {"skylakex", "AVX-512", [] { return bool(__builtin_cpu_supports("avx512f")); }},
        {"cooperlake", "AVX-512", [] { return bool(__builtin_cpu_supports("avx512f")); }},
        {"sapphirerapids", "AVX-512", [] { return bool(__builtin_cpu_supports("avx512f")); }},
    };
    for (const auto& n : needs)
        if (core == n.core && !n.has())
            return std::string("OPENBLAS_CORETYPE=") + forced + " forces kernels that need " +
                   n.feature + ", which this CPU lacks";
    return {};
}

}  // namespace

Blas load_blas(const std::string& name)
{
    setenv("OPENBLAS_NUM_THREADS", "1", 1);
    setenv("BLIS_NUM_THREADS", "1", 1);
    setenv("OMP_NUM_THREADS", "1", 1);
    Blas blas;
    blas.name = name;
    for (const Candidate& c : candidates) {
        if (name != c.name)
            continue;
        for (const char* file : c.files) {
            if (!file)
                break;
            void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
            if (!handle)
                continue;
            blas.path = file;
            void* trsm = dlsym(handle, "dtrsm_");
            void* trsv = dlsym(handle, "dtrsv_");
            const std::string want = real_path(file);
            for (void* f : {trsm, trsv}) {
                Dl_info info{};
                if (!f || !dladdr(f, &info) || real_path(info.dli_fname) != want) {
                    blas.problem = "dtrsm_/dtrsv_ do not resolve inside " + want;
                    return blas;
                }
            }
            blas.about = describe(name, handle, blas.core, blas.problem);
            if (name == "openblas" && blas.problem.empty()) {
                blas.problem = forced_core_beyond_cpu();
                blas.excused = !blas.problem.empty();
            }
            if (blas.problem.empty()) {
                blas.trsm = trsm;
                blas.trsv = trsv;
            }
            return blas;
        }
        blas.problem = std::string("not installed (tried ") + c.files[0] + " ...)";
    }
    return blas;
}

void blas_solve(const Blas& blas, int f, const double* matrix, double* rhs, int n, int nrhs,
                bool trsm_always)
{
    // Column-major: the triangle as stored. Row-major: memory holds the
    // transpose of the triangle, column-major, so solve with op = transpose.
    static const char uplo[4] = {'L', 'U', 'U', 'L'};
    static const char trans[4] = {'N', 'T', 'N', 'T'};
    const char diag = 'N';
    if (nrhs == 1 && !trsm_always) {
        const int inc = 1;
        reinterpret_cast<dtrsv_t>(blas.trsv)(&uplo[f], &trans[f], &diag, &n, matrix, &n, rhs,
                                             &inc, 1, 1, 1);
    } else {
        const char side = 'L';
        const double one = 1.0;
        reinterpret_cast<dtrsm_t>(blas.trsm)(&side, &uplo[f], &trans[f], &diag, &n, &nrhs, &one,
                                             matrix, &n, rhs, &n, 1, 1, 1, 1);
    }
}

}  // namespace bench
