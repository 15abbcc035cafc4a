# SPDX-License-Identifier: BSD-3-Clause
"""Speed-up of the Python binding's threads= at n = 1024, nrhs = 512.

    TRISOLVE_LIBRARY=build/release/libtrisolve.so PYTHONPATH=python \\
        /usr/bin/python3 bench/python_threads.py [--n 1024] [--nrhs 512] [--repeats 5]

For each direction and storage order, the best of --repeats calls with 1
thread and with 2, 4 and 8 (the median is printed too), the speed-up against
1 thread measured in the same run, and a check that every thread count gave
the same bytes. The CPU is named from /proc/cpuinfo. Timings on a shared
machine are noisy: compare the ratios, not the times.
"""

import argparse
import os
import platform
import statistics
import time

import numpy as np

import trisolve


def cpu_name():
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown CPU"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n", type=int, default=1024)
    parser.add_argument("--nrhs", type=int, default=512)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 2, 4, 8])
    args = parser.parse_args()
    n, nrhs = args.n, args.nrhs
    rng = np.random.default_rng(1)
    print(f"{cpu_name()}, {os.cpu_count()} logical CPUs; {trisolve.library_path}")
    print(f"n={n} nrhs={nrhs}, best (median) of {args.repeats} calls; speed-up against 1 thread")
    for direction, lower in (("forward_elimination", True), ("back_substitution", False)):
        solve = getattr(trisolve, direction)
        m = np.tril(rng.uniform(-1, 1, (n, n))) if lower else np.triu(rng.uniform(-1, 1, (n, n)))
        m = m / n + np.diag(rng.uniform(1, 2, n))
        b = np.asfortranarray(rng.uniform(-4, 4, (n, nrhs)))
        for order in ("F", "C"):
            matrix = np.array(m, order=order)
            results, best = {}, {}
            line = [f"{direction}_{'cm' if order == 'F' else 'rm'}:"]
            for threads in args.threads:
                times = []
                for _ in range(args.repeats):
                    x = b.copy(order="F")
                    start = time.perf_counter()
                    solve(matrix, x, threads=threads)
                    times.append(time.perf_counter() - start)
                results[threads] = x.tobytes(order="F")
                best[threads] = min(times)
                line.append(f"{threads} thr {best[threads] * 1e3:7.1f} ms ({statistics.median(times) * 1e3:.1f})"
                            f" x{best[args.threads[0]] / best[threads]:.2f}")
            same = len(set(results.values())) == 1
            line.append("same bytes" if same else "BYTES DIFFER")
            print("  ".join(line))
            if not same:
                raise SystemExit(1)


if __name__ == "__main__":
    main()
