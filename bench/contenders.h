// What the benchmark compares: the entry points of every contender and the
// kernels that measure the machine's limits. Each is built in its own
// translation unit with its own flags (see CMakeLists.txt).
//
// The four functions are numbered in one order everywhere:
//   0 forward_elimination_cm   1 forward_elimination_rm
//   2 back_substitution_cm     3 back_substitution_rm
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

using index = std::ptrdiff_t;

// The library's own signature, shared by trisolve and the textbook loops.
using solver_fn = void (*)(const double* matrix, double* rhs, std::int32_t n, std::int32_t nrhs,
                           std::uint8_t unit_diagonal, std::int32_t* status);
// A peer solving the same system from the same memory (stored diagonal).
using peer_fn = void (*)(const double* matrix, double* rhs, int n, int nrhs);

// textbook.cpp: the plain loops, compiled with the library's options.
extern const solver_fn textbook_solvers[4];

// eigen_peer.cpp (only when Eigen 3.4 was found).
extern const peer_fn eigen_solvers[4];
const char* eigen_version();

// blas_peers.cpp: a BLAS library loaded on its own (dlopen with RTLD_LOCAL
// and RTLD_DEEPBIND), single-threaded, its dtrsm_/dtrsv_ resolved in it and
// checked with dladdr to come from the file that was asked for.
struct Blas {
    std::string name;       // column label: refblas, openblas, blis
    std::string path;       // the file loaded
    std::string about;      // version and core as the library reports them
    std::string problem;    // why it is not available, when it is not
    void* trsm = nullptr;
    void* trsv = nullptr;
    bool available() const { return trsm && trsv; }
};
Blas load_blas(const std::string& name);
// One call that solves function f's system with this library: dtrsv for one
// right-hand side (unless trsm_always), dtrsm otherwise. Row-major matrices
// are passed as the transposed triangle, column-major.
void blas_solve(const Blas& blas, int f, const double* matrix, double* rhs, int n, int nrhs,
                bool trsm_always);

// bounds_scalar.cpp and bounds_avx512.cpp: the limits. Each returns a value
// that depends on all its work, for the caller to sink.
//
// (a) n(n-1)/2 dependent rounded subtractions and n dependent divisions, in
//     the shape of back substitution's chains, on registers.
double chain_kernel(index n);
// (d) Read U(i, v) of a column-major n×n matrix at v·n + i, for i = n-1 down
//     to 0 and v = i+1 .. n-1: the elements of back substitution's chains in
//     their order, into eight independent sums, with no chain between them.
double row_walk_kernel(const double* matrix, index n);
// (b) One streaming read of `matrix_count` consecutive values from the
//     start of the matrix's memory (as many as the triangle holds), then of
//     `rhs_count` right-hand-side values: the bytes any solver must read, at
//     the best access pattern there is.
double stream_kernel(const double* matrix, index matrix_count, const double* rhs, index rhs_count);
// (c) `iterations` rounds of arithmetic_pairs_per_iteration independent
//     multiply-subtract pairs at the widest vector width, register-resident.
double arithmetic_kernel(index iterations);
extern const index arithmetic_pairs_per_iteration;
const char* arithmetic_width();

}  // namespace bench
