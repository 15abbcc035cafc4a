// SPDX-License-Identifier: BSD-3-Clause
// One instruction-set level's table. Built once per level (see
// CMakeLists.txt), which names the table (BENCH_LEVEL_TABLE) and the level
// (BENCH_LEVEL_NAME) and sets the level's -march; only addresses and
// constants here, so loading the library runs none of its code.
#include "contenders.h"
#include "vector_width.h"

namespace bench {

#ifndef TRISOLVE_BENCH_HAVE_EIGEN
const peer_fn eigen_solvers[4] = {};
const char* eigen_version() { return "not built"; }
#endif

const Level BENCH_LEVEL_TABLE = {
    BENCH_LEVEL_NAME,
    vector_name,
    textbook_solvers,
#ifdef TRISOLVE_BENCH_HAVE_EIGEN
    eigen_solvers,
#else
    nullptr,
#endif
    eigen_version,
#ifdef __FMA__
    BENCH_LEVEL_NAME " -O3, FMA",
#else
    BENCH_LEVEL_NAME " -O3, no FMA",
#endif
    chain_kernel,
    row_walk_kernel,
    stream_kernel,
    arithmetic_kernel,
    arithmetic_chains * lanes,
    tile_stream_kernel,
    read_kernel,
    lanes,
    vector_registers,
};

}  // namespace bench
