# SPDX-License-Identifier: BSD-3-Clause
"""The Python binding against the reference loops and SciPy.

Run by CTest with TRISOLVE_LIBRARY (the library under test),
TRISOLVE_REFERENCE_ORACLE (the reference loops as a shared object) and
PYTHONPATH (python/ in the source tree) set. Exits with 77, which CTest
reports as skipped, when this interpreter has no NumPy.
"""

import ctypes
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

try:
    import numpy as np
except ImportError:
    print(f"skipped: {sys.executable} has no numpy (Debian: apt-get install python3-numpy)")
    sys.exit(77)
try:
    import scipy.linalg
except ImportError:
    scipy = None

import trisolve

DIRECTIONS = {
    "forward_elimination": (trisolve.forward_elimination, True),
    "back_substitution": (trisolve.back_substitution, False),
}

_oracle = ctypes.CDLL(os.environ["TRISOLVE_REFERENCE_ORACLE"])


def reference(direction, matrix, b, unit):
    """The reference loop on copies of the logical matrix (column-major) and
    of b (n, nrhs): (the solved block, right-hand side after right-hand side; status)."""
    n, nrhs = b.shape
    a = np.array(matrix, order="F")
    x = np.array(b, order="F").ravel(order="F")
    status = ctypes.c_int32(12345)
    getattr(_oracle, "reference_" + direction + "_cm")(
        ctypes.c_void_p(a.ctypes.data), ctypes.c_void_p(x.ctypes.data), ctypes.c_int32(n),
        ctypes.c_int32(nrhs), ctypes.c_uint8(1 if unit else 0), ctypes.byref(status))
    return x, status.value


def triangular(n, lower, rng, outside=np.nan):
    """Well-conditioned, full mantissas: diagonal magnitude in [1, 2) with
    random signs, off-diagonal in (-1, 1)/n, `outside` in the other triangle."""
    m = np.full((n, n), outside)
    tri = np.tril_indices(n, -1) if lower else np.triu_indices(n, 1)
    m[tri] = rng.uniform(-1.0, 1.0, len(tri[0])) / max(n, 1)
    m[np.diag_indices(n)] = rng.uniform(1.0, 2.0, n) * rng.choice([-1.0, 1.0], n)
    return m


def bits(a):
    """The block as the library sees it (right-hand side after right-hand side), as integers."""
    return np.ascontiguousarray(np.asarray(a).ravel(order="F")).view(np.uint64)


def rhs_forms(b):
    """Fresh copies of b (n, nrhs) in each layout the binding takes: (name, the array to pass)."""
    forms = [("block (n, nrhs), Fortran order", np.array(b, order="F")),
             ("rows of a C-order (nrhs, n), passed as .T", np.array(b.T, order="C").T)]
    if b.shape[1] == 1:
        forms.append(("vector (n,)", np.array(b[:, 0])))
    return forms


class BitwiseAgainstReference(unittest.TestCase):
    def test_every_layout_equals_the_reference_loops(self):
        rng = np.random.default_rng(20261218)
        for direction, (solve, lower) in DIRECTIONS.items():
            for n in (0, 1, 2, 7, 33, 100):
                for nrhs in (1, 3):
                    m = triangular(n, lower, rng)
                    b = rng.uniform(-4.0, 4.0, (n, nrhs))
                    for unit in (False, True):
                        expected, status = reference(direction, m, b, unit)
                        self.assertEqual(status, 0)
                        for order, writeable in (("C", True), ("F", True), ("F", False)):
                            matrix = np.array(m, order=order)
                            matrix.flags.writeable = writeable  # read-only: a slower road
                            for form, rhs in rhs_forms(b):
                                with self.subTest(direction=direction, n=n, nrhs=nrhs, unit=unit,
                                                  matrix_order=order, writeable=writeable, rhs=form):
                                    out = solve(matrix, rhs, unit_diagonal=unit)
                                    self.assertIs(out, rhs, "solved in place and returned")
                                    np.testing.assert_array_equal(bits(rhs), bits(expected))

    def test_failed_pivot_leaves_the_reference_partial_state(self):
        rng = np.random.default_rng(7)
        n = 9
        for direction, (solve, lower) in DIRECTIONS.items():
            for failing in (0, 4, n - 1):
                for nrhs in (0, 2):
                    m = triangular(n, lower, rng)
                    m[failing, failing] = 0.0
                    b = rng.uniform(-4.0, 4.0, (n, nrhs))
                    expected, status = reference(direction, m, b, False)
                    self.assertEqual(status, -1)
                    for order in ("C", "F"):
                        with self.subTest(direction=direction, failing=failing, nrhs=nrhs,
                                          matrix_order=order):
                            x = np.array(b, order="F")
                            with self.assertRaises(trisolve.PivotError) as caught:
                                solve(np.array(m, order=order), x)
                            self.assertEqual(caught.exception.status, -1)
                            self.assertEqual(caught.exception.index, failing)
                            self.assertIsInstance(caught.exception, np.linalg.LinAlgError)
                            np.testing.assert_array_equal(bits(x), bits(expected))
                    # With the unit diagonal the zero is never read.
                    solve(m, np.array(b, order="F"), unit_diagonal=True)


class Threads(unittest.TestCase):
    """threads= splits the right-hand sides into column blocks solved side by
    side: every count gives the reference loops' bytes, a failed pivot's
    partial state included."""

    def test_every_thread_count_gives_the_same_bytes(self):
        rng = np.random.default_rng(31)
        n = 70
        for direction, (solve, lower) in DIRECTIONS.items():
            for nrhs, failing in ((37, None), (2, None), (11, n // 3), (0, n // 3)):
                m = triangular(n, lower, rng)
                if failing is not None:
                    m[failing, failing] = 0.0
                b = rng.uniform(-4.0, 4.0, (n, nrhs))
                expected, status = reference(direction, m, b, False)
                for order in ("C", "F"):
                    matrix = np.array(m, order=order)
                    for threads in (1, 2, 3, 8, None):
                        with self.subTest(direction=direction, nrhs=nrhs, failing=failing,
                                          matrix_order=order, threads=threads):
                            x = np.array(b, order="F")
                            if status == 0:
                                self.assertIs(solve(matrix, x, threads=threads), x)
                            else:
                                with self.assertRaises(trisolve.PivotError):
                                    solve(matrix, x, threads=threads)
                            np.testing.assert_array_equal(bits(x), bits(expected))

    def test_thread_count_must_be_positive(self):
        for threads in (0, -1, 1.5, True, "2"):
            with self.subTest(threads=threads):
                x = np.ones(2)
                with self.assertRaises(ValueError):
                    trisolve.back_substitution(2.0 * np.eye(2), x, threads=threads)
                np.testing.assert_array_equal(x, np.ones(2))


@unittest.skipIf(scipy is None, "scipy is not installed (Debian: apt-get install python3-scipy)")
class CloseToScipy(unittest.TestCase):
    def test_matches_solve_triangular(self):
        rng = np.random.default_rng(99)
        for direction, (solve, lower) in DIRECTIONS.items():
            for n in (1, 5, 64, 200):
                for unit in (False, True):
                    with self.subTest(direction=direction, n=n, unit=unit):
                        m = triangular(n, lower, rng, outside=0.0)
                        b = rng.uniform(-4.0, 4.0, (n, 4))
                        want = scipy.linalg.solve_triangular(m, b, lower=lower, unit_diagonal=unit)
                        got = solve(m, np.array(b, order="F"), unit_diagonal=unit)
                        np.testing.assert_allclose(got, want, rtol=1e-12, atol=1e-13)


class Rejected(unittest.TestCase):
    def test_bad_arguments_raise_value_error_and_touch_nothing(self):
        n = 4
        good = 2.0 * np.eye(n)                    # a call would halve the right-hand sides
        c3 = np.ones((n, 3))                      # C order, 3 right-hand sides
        readonly = np.ones(n)
        readonly.flags.writeable = False
        unaligned = np.frombuffer(bytearray(8 * n + 1), dtype=np.float64, offset=1, count=n)
        overlapping = np.zeros(n * n + n)
        cases = [
            ("matrix not square", np.zeros((n, n + 1)), np.ones(n)),
            ("matrix 1-D", np.ones(n * n), np.ones(n)),
            ("matrix 3-D", np.ones((1, n, n)), np.ones(n)),
            ("matrix float32", np.eye(n, dtype=np.float32), np.ones(n)),
            ("matrix int", np.eye(n, dtype=np.int64), np.ones(n)),
            ("matrix big-endian", np.eye(n).astype(">f8"), np.ones(n)),
            ("matrix a list", [[1.0, 0.0], [0.0, 1.0]], np.ones(2)),
            ("matrix strided", np.eye(2 * n)[::2, ::2], np.ones(n)),
            ("matrix unaligned", np.frombuffer(bytearray(8 * n * n + 1), dtype=np.float64, offset=1,
                                               count=n * n).reshape(n, n), np.ones(n)),
            ("rhs wrong length", good, np.ones(n + 1)),
            ("rhs strided vector", good, np.ones(2 * n)[::2]),
            ("rhs reversed vector", good, np.ones(n)[::-1]),
            ("rhs block in C order", good, c3),
            ("rhs rows not transposed", good, np.ones((3, n))),
            ("rhs 3-D", good, np.ones((n, 1, 1))),
            ("rhs float32", good, np.ones(n, dtype=np.float32)),
            ("rhs read-only", good, readonly),
            ("rhs unaligned", good, unaligned),
            ("rhs a list", good, [1.0] * n),
            ("rhs inside the matrix", overlapping[:n * n].reshape(n, n), overlapping[n * n - 1:-1]),
        ]
        for name, matrix, rhs in cases:
            for solve, _ in DIRECTIONS.values():
                with self.subTest(name, solve=solve.__name__):
                    before = np.array(rhs, dtype=np.float64)
                    with self.assertRaises(ValueError):
                        solve(matrix, rhs)
                    np.testing.assert_array_equal(np.asarray(rhs, dtype=np.float64), before)

    def test_the_message_names_what_is_wrong(self):
        for rhs, says, never in ((np.ones(12)[::2], "stride of 16 bytes", "length"),
                                 (np.ones(7), "length n = 6, not 7", "contiguous")):
            with self.subTest(says), self.assertRaises(ValueError) as caught:
                trisolve.forward_elimination(np.eye(6), rhs)
            self.assertIn(says, str(caught.exception))
            self.assertNotIn(never, str(caught.exception))


@unittest.skipUnless(sys.platform.startswith("linux"), "library file names and loader search of Linux")
class Loading(unittest.TestCase):
    """Where the module finds the library: TRISOLVE_LIBRARY, beside the
    package, the system's loader search."""

    package = os.path.dirname(trisolve.__file__)
    library = os.environ["TRISOLVE_LIBRARY"]

    def run_python(self, code, pythonpath, **env_overrides):
        env = {k: v for k, v in os.environ.items()
               if k not in ("TRISOLVE_LIBRARY", "LD_LIBRARY_PATH")}
        env["PYTHONPATH"] = pythonpath
        env.update(env_overrides)
        return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                              text=True, cwd=pythonpath)

    def copy_package(self, into):
        shutil.copytree(self.package, os.path.join(into, "trisolve"),
                        ignore=shutil.ignore_patterns("__pycache__", "*.so*"))
        return os.path.join(into, "trisolve")

    solve_and_report = ("import numpy as np, trisolve; x = np.array([6.0]);"
                        "trisolve.back_substitution(np.array([[3.0]]), x);"
                        "print(trisolve.library_path, x[0])")

    def test_beside_the_package(self):
        with tempfile.TemporaryDirectory() as tmp:
            package = self.copy_package(tmp)
            beside = os.path.join(package, "libtrisolve.so.0")
            shutil.copy(self.library, beside)
            r = self.run_python(self.solve_and_report, tmp)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout.split(), [beside, "2.0"])

    def test_system_loader(self):
        with tempfile.TemporaryDirectory() as tmp:
            self.copy_package(tmp)
            libdir = os.path.join(tmp, "lib")
            os.mkdir(libdir)
            shutil.copy(self.library, os.path.join(libdir, "libtrisolve.so"))
            r = self.run_python(self.solve_and_report, tmp, LD_LIBRARY_PATH=libdir)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout.split(), ["libtrisolve.so", "2.0"])

    def test_windows_dll_beside_the_package(self):
        # As on Windows: trisolve.dll beside the module, its folder added
        # with os.add_dll_directory (stood in for here) before it is loaded.
        with tempfile.TemporaryDirectory() as tmp:
            package = self.copy_package(tmp)
            dll = os.path.join(package, "trisolve.dll")
            shutil.copy(self.library, dll)
            code = ("import os, sys, numpy; added = [];"
                    "os.add_dll_directory = lambda d: added.append(d) or d; sys.platform = 'win32';"
                    "import trisolve; print(trisolve.library_path, *added)")
            r = self.run_python(code, tmp)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout.split(), [dll, package])

    def test_environment_variable_wins_and_a_bad_one_is_named(self):
        with tempfile.TemporaryDirectory() as tmp:
            package = self.copy_package(tmp)
            shutil.copy(self.library, os.path.join(package, "libtrisolve.so"))
            r = self.run_python(self.solve_and_report, tmp, TRISOLVE_LIBRARY=self.library)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout.split(), [self.library, "2.0"])
            missing = os.path.join(tmp, "no-such-library.so")
            r = self.run_python("import trisolve", tmp, TRISOLVE_LIBRARY=missing)
            self.assertNotEqual(r.returncode, 0)
            self.assertIn("TRISOLVE_LIBRARY=" + repr(missing), r.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
