// SPDX-License-Identifier: BSD-3-Clause
// Forward elimination after the pivot tests: apply pivots 0 .. count-1 to
// nrhs >= 1 right-hand sides.
//
//   for i < count:  x(i, k) <- x(i, k) / L(i, i)            (not when Unit)
//                   x(e, k) <- x(e, k) - L(e, i)·x(i, k)    for every e > i
//
// Rows 0 .. count-1 end final; rows count .. n-1 hold b less the
// contributions of pivots 0 .. count-1, and row count is not divided.
//
// Order of operations, per element: x(e, k) receives its subtractions in
// pivot order 0, 1, ..., each product L(e, i)·x(i, k) rounded, then the
// difference rounded, then (rows below count, flag clear) one true
// division. Blocking only regroups *which elements* are worked on together;
// it never regroups the chain of one element, and no value is ever
// accumulated from zero and added at the end.
//
// Must not touch: any matrix element outside the lower triangle, the
// diagonal when Unit, columns at or after count, and nothing outside the
// n·nrhs right-hand-side block (prefetch hints may name any address: they
// read nothing and cannot fault). No working memory beyond registers and a
// few scalars; no calls.
//
// Shapes of the work (W = the vector width):
//
//   right-looking, panels of P pivots [j, j+P):
//     diagonal block  rows and pivots [j, j+P), below
//     update          rows [j+P, n) with pivots [j, j+P)
//
//   left-looking, blocks of B rows [j, j+B):
//     update          rows [j, j+B) with pivots [0, j)
//     diagonal block  rows and pivots [j, j+B), below
//
//   diagonal block, in steps of W pivots [s, s+W):
//     triangle  rows and pivots [s, s+W): one element at a time, or with W
//               right-hand sides at once, their W×W block transposed in
//               registers so that the lanes run across right-hand sides
//     update    the block's rows below s+W with pivots [s, s+W)
//
//   update: register tiles of M·W rows × K right-hand sides, given the
//   pivots in order; the rows left below the tiles one element at a time.
//
// Each piece in a file of its own under forward/:
//
//   tiles.h             the register tiles and the update built from them
//   triangle.h          the diagonal blocks
//   right_looking.h     the right-looking shape
//   panel_across.h      a panel's own rows with lanes across right-hand
//                       sides (many of them, column-major, AVX-512)
//   left_looking.h      the left-looking shape
//   rotated.h           right-looking on right-hand sides rotated in place
//                       (many of them, column-major, n a multiple of 512)
//   column_major_one.h  one right-hand side, column-major
//   row_major_one.h     one right-hand side, row-major
//
// Both shapes give every element the same chain: right-looking finishes
// each panel's pivots on all rows before the next panel, left-looking
// gives each row block all earlier pivots in order before its own.
#pragma once

#include <type_traits>

#include "contract.h"
#include "forward/column_major_one.h"
#include "forward/left_looking.h"
#include "forward/right_looking.h"
#include "forward/rotated.h"
#include "forward/transposed.h"
#include "forward/row_major_one.h"
#include "simd.h"

namespace trisolve::inline TRISOLVE_LEVEL {

// The shapes. With 32 registers (AVX-512), chosen by measurement on a
// Skylake server (every shape timed against its neighbours in one process);
// with 16, on an AMD EPYC (Zen 3, AVX2), against BLIS and OpenBLAS dtrsm.
// NEON has 32 registers of two lanes and takes the 32-register shapes, but
// with tiles that fit its registers: it has no multiply by a value straight
// from memory, as AVX-512 has, so each right-hand side's pivot value takes a
// register of its own. The AVX-512 tiles (3 vectors of rows × 8 right-hand
// sides column-major, 1 × 16 row-major) compiled with 40 and 100 vector
// loads and stores on the stack; 2 × 8 and 1 × 8 with 6 and none. Chosen by
// that count, not timed on ARM hardware.
//
//   one right-hand side, column-major: right-looking, panels of 16 pivots
//     (16 column streams: more defeat the prefetchers at n = 4096), tiles
//     of 4 vectors of rows. With AVX-512: right_looking_one (below) with
//     panels of 8, 0.77 - 0.90 of the time of panels of 16 at n = 17 - 512
//     and 0.88 - 0.99 at n = 1000 - 4096 on the AMD EPYC (Zen 4); hints
//     ahead down the columns were slower there at every distance tried,
//     into L1 and into L2. With 16 registers and n a multiple of 512,
//     panels of 8: the columns are then 4 KiB apart, all in one L1 set of
//     8 ways, and 16 streams ran at half the speed of 8 (n = 512 - 4096).
//     With 16 registers up to n = 512: panels of 8 with one panel of
//     look-ahead (right_looking_one), 20% faster at n = 256 on Zen 3 and
//     no faster at n = 1000, where reading the matrix binds; the next
//     panel solved woven into the update, tiles of 4 vectors of rows (16
//     rows with AVX, 8 with SSE2: with the panel's 8 values in registers,
//     8 SSE2 vectors would spill);
//   one right-hand side, row-major: left-looking, blocks of W rows, each
//     row read from column 0 with its chain in one vector lane. With 32
//     registers (AVX-512), left_looking_one: blocks of 2·W rows (two
//     chains per lane), of W rows at n a multiple of 512, the diagonal
//     block solved in registers: 0.64 - 0.93 of the time of the general
//     shape's blocks of W rows at n = 64 - 1048 and 2048 on the AMD EPYC
//     (Zen 4), the same from n = 1500 on, where memory binds; the products
//     transposed rather than the matrix (row_major_one.h). With 16
//     registers, left_looking_one: blocks of 3·W rows with AVX (three
//     chains per lane hide the subtraction's latency), the diagonal block
//     solved in registers, no hints (slower on Zen 3 at every distance
//     tried); AVX transposes from 128-bit broadcasts and blends. SSE2:
//     blocks of 4·W rows, 4 columns per visit of a row, the products
//     transposed (rows_one); 3·W rows ran 1.15 times as long at n = 256
//     and 5·W or 6·W rows no faster. With AVX and n a multiple of 512,
//     2·W rows: 12 rows 4 KiB apart share one L1 set of 8 ways, and ran
//     at two thirds of the speed of 8;
//   many right-hand sides, column-major: right-looking; 32 registers:
//     panels of 64, tiles of 3 vectors of rows × 8 right-hand sides; 16
//     registers: panels of 32, tiles of 2 vectors of rows × 6 right-hand
//     sides (15 registers), each group of 6 walking down all rows, about
//     2.5 times as fast as the 32-register order with 2 × 4 tiles. With 16
//     registers the tiles of columns of 256 rows or more start on the
//     matrix's cache lines (tile_column_lines), and at n a multiple of
//     512 and at least 32 right-hand sides, the right-hand sides are
//     rotated in place for the solve (right_looking_rotated): 5-20 %
//     faster at n = 512 - 1024 on Zen 3, more when the right-hand sides
//     and the matrix share their offset within 4 KiB; panels of 8 and 16
//     were slower there. With fewer right-hand sides the rotation did not
//     pay: 8 took 1.12 (n = 1024) and 1.16 (n = 512) times as long, 16
//     1.04 at n = 512;
//     With 32 registers (AVX-512), from 32 right-hand sides on, groups of
//     64 right-hand sides one after the other, each solved in panels of
//     96 whose own rows go 32 right-hand sides at a time with lanes across
//     them (panel_across): the group's block then stays in L2 from one
//     panel to the next, and each panel's own rows cost about a third less
//     than in column tiles; together 0.84 - 0.93 of the time of one block
//     in panels of 64 at n = 1000, 1048 and 2000 with 512 right-hand sides
//     and at 1000 and 1048 with 64, as fast at 2000 with 64 (the AMD EPYC,
//     Zen 4, medians of six paired runs). Tiles of 5 × 5, 6 × 4, 4 × 6 and
//     4 × 7 vectors × right-hand sides were no faster than 3 × 8 there,
//     groups of 32 slower, and panels of 128 as fast;
//     With 32 registers (AVX-512) and n a multiple of 512, from 32
//     right-hand sides on, rotated too, in panels of 32: 0.82 - 0.93 of
//     the time of the plain order at n = 1024 and 2048 with 64 and 512
//     right-hand sides on the AMD EPYC (Zen 4). Lanes across the
//     right-hand sides (transposed_tiles, below, with L read down its
//     columns) were as fast at n = 1000 and took twice as long at 1024;
//   many right-hand sides, row-major, AVX2 and AVX-512: groups of C·W
//     right-hand sides transposed in place, so that lanes run across them,
//     and tiles of M rows × C vectors given every earlier pivot, L read
//     along its rows (transposed_tiles; C × M = 4 × 6 with 32 registers,
//     3 × 3 with 16). On the AMD EPYC (Zen 4), 512 right-hand sides, this
//     took 0.51 - 0.73 of the time of the tiles below with AVX-512 at
//     n = 1000 - 2048, and 0.62 - 0.87 with AVX2, where it is as fast as
//     column-major at n = 1024 and 2048 and within 1.16 of it at 1000 and
//     2000; 2 × 10 and 3 × 8 (AVX-512), 4 × 2 and 2 × 4 (AVX2) were no
//     faster. The right-hand sides left over, fewer than one group, and
//     SSE2 take the tiles below;
//   many right-hand sides, row-major: left-looking, tiles of one vector of
//     rows × 16 right-hand sides (× 8 with 16 registers), so that each
//     transposed block serves many right-hand sides; with two vectors of
//     rows the compiler keeps every broadcast for the second one and
//     spills. With 16 registers and n a multiple of 512, × 4: the W rows
//     of L and the right-hand sides' rows are then all 4 KiB apart, one L1
//     set of 8 ways for W + K streams, and × 8 is half as fast.
//
// Up to 16 unknowns the frame takes the plain loop instead (see frame.h).
template <class Layout, bool Unit>
TRISOLVE_KERNEL void forward_pivots(const double* matrix, double* rhs, index n, index nrhs,
                                    index count)
{
    using V = simd::Wide;
    namespace fk = forward_kernels;
    constexpr bool wide_file = fk::vector_registers == 32;
    constexpr bool neon = wide_file && V::width == 2;
    constexpr int cm_rows = wide_file && !neon ? 3 : 2, cm_rhs = wide_file ? 8 : 6;
    constexpr index cm_panel = wide_file ? 64 : 32;
    constexpr int rm_rhs = wide_file && !neon ? 16 : 8;
    constexpr bool sse2 = V::width == 2;
    if constexpr (!wide_file && std::is_same_v<Layout, ColMajor>) {
        if (nrhs == 1 && n <= 512)
            return fk::right_looking_one<V, Unit, 4, 8>(matrix, rhs, n, count);
        if (nrhs >= 32 && n % 512 == 0)
            return fk::right_looking_rotated<V, Unit, cm_rows, cm_rhs, cm_panel>(matrix, rhs, n,
                                                                                 nrhs, count);
    }
    if constexpr (wide_file && !neon && std::is_same_v<Layout, ColMajor>) {
        if (nrhs == 1)
            return fk::right_looking_one<V, Unit, 4, 8>(matrix, rhs, n, count);
        if (nrhs >= 32 && n % 512 == 0)
            return fk::right_looking_rotated<V, Unit, cm_rows, cm_rhs, 32>(matrix, rhs, n, nrhs,
                                                                           count);
    }
    if constexpr (!wide_file && std::is_same_v<Layout, RowMajor>) {
        if (nrhs == 1 && sse2)
            return fk::left_looking_one<V, Unit, 4, 2>(matrix, rhs, n, count);
        if (nrhs == 1 && n % 512 != 0)
            return fk::left_looking_one<V, Unit, 3, 1>(matrix, rhs, n, count);
        if (nrhs == 1)
            return fk::left_looking_one<V, Unit, 2, 1>(matrix, rhs, n, count);
    }
    if constexpr (std::is_same_v<Layout, RowMajor> && !sse2) {
        constexpr int rm_vectors = wide_file ? 4 : 3, rm_rows = wide_file ? 6 : 3;
        if (nrhs >= rm_vectors * V::width) {
            const index k = fk::transposed_tiles<V, Layout, Unit, rm_vectors, rm_rows>(matrix, rhs, n,
                                                                               nrhs, count);
            rhs += k * n;
            nrhs -= k;
            if (nrhs == 0)
                return;
        }
    }
    if constexpr (wide_file && !neon && std::is_same_v<Layout, ColMajor>) {
        if (nrhs >= fk::across_rhs * V::width) {
            constexpr index G = fk::across_group;
            for (index k = 0; k < nrhs; k += G)
                fk::right_looking<V, Layout, Unit, cm_rows, cm_rhs, fk::across_panel>(
                    matrix, rhs + k * n, n, nrhs - k < G ? nrhs - k : G, count);
            return;
        }
    }
    if constexpr (std::is_same_v<Layout, ColMajor>) {
        if (nrhs == 1 && !wide_file && n % 512 == 0)
            fk::right_looking<V, Layout, Unit, 4, 1, 8>(matrix, rhs, n, nrhs, count);
        else if (nrhs == 1)
            fk::right_looking<V, Layout, Unit, 4, 1, 16>(matrix, rhs, n, nrhs, count);
        else
            fk::right_looking<V, Layout, Unit, cm_rows, cm_rhs, cm_panel>(matrix, rhs, n, nrhs,
                                                                         count);
    } else {
        if (wide_file && !neon && nrhs == 1 && n % 512 != 0)
            fk::left_looking_one<V, Unit, 2, 1>(matrix, rhs, n, count);
        else if (wide_file && !neon && nrhs == 1)
            fk::left_looking_one<V, Unit, 1, 1>(matrix, rhs, n, count);
        else if (nrhs == 1)
            fk::left_looking<V, Layout, Unit, 1, 1, V::width>(matrix, rhs, n, nrhs, count);
        else if (!wide_file && n % 512 == 0)
            fk::left_looking<V, Layout, Unit, 1, 4, V::width>(matrix, rhs, n, nrhs, count);
        else
            fk::left_looking<V, Layout, Unit, 1, rm_rhs, V::width>(matrix, rhs, n, nrhs, count);
    }
}

#undef TRISOLVE_KERNEL

}  // namespace trisolve
