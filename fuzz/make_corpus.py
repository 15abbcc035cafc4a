#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""Writes the fuzzer's seed corpus (fuzz/corpus/): every function at small
orders around the vector widths and block edges, both flags, no right-hand
sides, and edits that put special values on the diagonal, in the triangle
and in the right-hand sides; and the large shapes: orders around 512, 768,
1024, 1536 and 2048 with few and with 24-64 right-hand sides, failing
pivots on block edges, arrays against a faulting page. The input layout is
described in fuzz_solvers.cpp."""
import os
import struct

# Indices into the fuzzer's table of special values.
ZERO, NEG_ZERO, DENORM_MIN, INF, NEG_INF, QNAN, QNAN_PAYLOAD, SNAN = 0, 1, 2, 7, 8, 9, 11, 13
TOLERANCE, BELOW_TOLERANCE, DBL_MAX = 15, 17, 20
DIAGONAL, TRIANGLE, RHS = 0, 1, 2
RAW = 29
EVERY_SOLVER, ENTRY_POINT, BASELINE, V3, V4 = 0, 1, 2, 3, 4
LARGE = 224
ORDERS = [512, 768, 1024, 1536, 2048]
# Indices into the fuzzer's pivot_edges: 4, 8, 16, 24, 32, 48, 64, 96, 128,
# 192, 256, 512, 576, 1024, 1536.
EDGE = {4: 1, 8: 2, 16: 3, 24: 4, 32: 5, 48: 6, 64: 7, 96: 8, 128: 9, 192: 10, 256: 11,
        512: 12, 576: 13, 1024: 14, 1536: 15}
GUARD_RHS, GUARD_MATRIX = 64, 128


def edits_bytes(edits):
    return b"".join(struct.pack("<BHBB", target, pos & 0xFFFF, pos >> 16, choice) + extra
                    for target, pos, choice, extra in edits)


def small(function, callee, n, nrhs, flag, placement, mode, rng_seed, edits):
    flag_byte = 0 if flag == 0 else flag + 127
    head = struct.pack("<BBHBBBBBB", function | callee << 2, 0, n + 3, nrhs + 2, 0,
                       flag_byte, placement, mode, rng_seed)
    return head + edits_bytes(edits)


def large(function, callee, order, delta, nrhs, fail, flag, placement, rng_seed, edits=()):
    """fail: None, or (edge, multiple, offset, value index 0-3)."""
    if nrhs <= 8:
        rhs_byte = nrhs - 1
    elif all(abs(nrhs - b) > 1 for b in [24, 32, 48, 64]):
        rhs_byte = 192 + nrhs - 9
    else:
        base = next(b for b in range(4) if abs(nrhs - [24, 32, 48, 64][b]) <= 1)
        rhs_byte = 128 | base << 2 | (nrhs - [24, 32, 48, 64][base] + 1)
    edge_byte = multiple_byte = 0
    if fail is not None:
        edge, multiple, offset, value = fail
        edge_byte = EDGE[edge] | value << 4
        multiple_byte = multiple << 3 | (offset + 3)
    flag_byte = 0 if flag == 0 else flag + 127
    head = struct.pack("<BBBBBBBBBB", function | callee << 2, LARGE + ORDERS.index(order),
                       delta + 4, rhs_byte, edge_byte, multiple_byte, flag_byte, placement, 0,
                       rng_seed)
    return head + edits_bytes(edits)


seeds = {}
orders = [-3, 0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 129, 257, 296]
edit_sets = [
    [],
    [(DIAGONAL, 1, NEG_ZERO, b"")],
    [(DIAGONAL, 2, BELOW_TOLERANCE, b""), (RHS, 0, INF, b"")],
    [(DIAGONAL, 0, TOLERANCE, b""), (TRIANGLE, 5, QNAN, b"")],
    [(RHS, 3, NEG_ZERO, b""), (RHS, 4, DENORM_MIN, b""), (TRIANGLE, 1, DBL_MAX, b"")],
    [(DIAGONAL, 7, QNAN_PAYLOAD, b""), (RHS, 9, SNAN, b"")],
    [(TRIANGLE, 11, NEG_INF, b""), (RHS, 2, RAW, struct.pack("<Q", 0x7FF4000000000001))],
]
for function in range(4):
    for i, n in enumerate(orders):
        nrhs = [1, 3, 0, 2, -1, 8, 5][(i + function) % 7]
        flag = [0, 1, 0, 255 - 127][(i + 2 * function) % 4]
        placement = (i * 5 + function) % 64 | (GUARD_RHS if i % 5 == 2 else 0)
        edits = edit_sets[(i + function) % len(edit_sets)]
        seeds[f"seed-{function}-{i:02d}"] = small(function, EVERY_SOLVER, n, nrhs, flag, placement,
                                                  (i + function) % 3, i, edits)

# The large shapes, each with one solver so that an execution stays short;
# which level runs where: the widest levels at the many-right-hand-side
# shapes, every level at one right-hand side.
levels = [BASELINE, V3, V4, ENTRY_POINT]
for function in range(4):
    forward = function < 2
    for o, order in enumerate(ORDERS):
        name = f"large-{function}-{order}"
        seeds[f"{name}-one"] = large(function, EVERY_SOLVER, order, (o + function) % 9 - 4, 1, None,
                                     0, GUARD_RHS, o)
        for j, nrhs in enumerate([24, 32, 48, 64]):
            delta = [0, 0, -1, 1][(j + o) % 4]
            level = levels[(j + o + function) % 4]
            seeds[f"{name}-{nrhs}"] = large(function, level, order, delta, nrhs, None,
                                            j % 2 * 128, (j * 9 + o) % 64, o * 4 + j)
        # A failing pivot on an edge: forward elimination stops early, back
        # substitution solves a tile's or a super-block's rows.
        edge = [64, 256, 576, 1024, 1536][o] if not forward else [32, 48, 512, 24, 128][o]
        seeds[f"{name}-fail"] = large(function, levels[(o + 1) % 4], order, 0, 33,
                                      (edge, 1, [0, 1, -1, 2, -2][o], o % 4), 0,
                                      GUARD_MATRIX | GUARD_RHS, 40 + o)
        # Right-hand-side counts whose last tile is narrower than the others.
        seeds[f"{name}-odd"] = large(function, levels[(o + 2) % 4] if forward else BASELINE, order,
                                     0, [11, 13, 21, 27, 42][o],
                                     None, 0, o, 60 + o)
        seeds[f"{name}-few"] = large(function, levels[o % 4], order, 4 - o, 5, None, 0,
                                     GUARD_MATRIX | (o * 3) % 8 << 3, 50 + o,
                                     [(RHS, 3 * order + 7, QNAN, b"")])

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
os.makedirs(out, exist_ok=True)
for name in os.listdir(out):
    os.remove(os.path.join(out, name))
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
print(f"{len(seeds)} seeds in {out}")
