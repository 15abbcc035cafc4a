#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""Writes the fuzzer's seed corpus (fuzz/corpus/): every function at orders
around the vector widths and block edges, both flags, no right-hand sides,
and edits that put special values on the diagonal, in the triangle and in
the right-hand sides. The input layout is described in fuzz_solvers.cpp."""
import os
import struct

# Indices into the fuzzer's table of special values.
ZERO, NEG_ZERO, DENORM_MIN, INF, NEG_INF, QNAN, QNAN_PAYLOAD, SNAN = 0, 1, 2, 7, 8, 9, 11, 13
TOLERANCE, BELOW_TOLERANCE, DBL_MAX = 15, 17, 20
DIAGONAL, TRIANGLE, RHS = 0, 1, 2
RAW = 29


def seed(function, n, nrhs, flag, shifts, mode, rng_seed, edits):
    flag_byte = 0 if flag == 0 else flag + 127
    head = struct.pack("<BHBBBBB", function, n + 3, nrhs + 2, flag_byte, shifts, mode, rng_seed)
    body = b"".join(struct.pack("<BHB", target, pos, choice) + extra
                    for target, pos, choice, extra in edits)
    return head + body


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
out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
os.makedirs(out, exist_ok=True)
count = 0
for function in range(4):
    for i, n in enumerate(orders):
        nrhs = [1, 3, 0, 2, -1, 8, 5][(i + function) % 7]
        flag = [0, 1, 0, 255 - 127][(i + 2 * function) % 4]
        shifts = (i * 5 + function) % 64
        edits = edit_sets[(i + function) % len(edit_sets)]
        data = seed(function, n, nrhs, flag, shifts, (i + function) % 3, i, edits)
        with open(os.path.join(out, f"seed-{function}-{i:02d}"), "wb") as f:
            f.write(data)
        count += 1
print(f"{count} seeds in {out}")
