# SPDX-License-Identifier: BSD-3-Clause
"""SciPy's own TestSolveTriangular and TestLUSolve, from the SciPy that this
Python has installed, run on trisolve's functions by the pytest plugin
scipy_through_trisolve (beside this file).

The classes are found in SciPy's installed test modules (TestLUSolve is in
test_decomp.py up to SciPy 1.10 and in test_decomp_lu.py after), and run
as they are; complex-dtype tests are skipped, with the reason. Exits with
77 (skipped) when this Python has no pytest or its SciPy ships no tests.
Run by CTest like test_scipy_calls.py.
"""

import glob
import os
import re
import sys

try:
    import pytest
    import scipy.linalg
except ImportError as e:
    print(f"skipped: {sys.executable} lacks {e.name} (Debian: apt-get install python3-pytest python3-scipy)")
    sys.exit(77)

CLASSES = ("TestSolveTriangular", "TestLUSolve")


def node_ids():
    tests = os.path.join(os.path.dirname(scipy.linalg.__file__), "tests")
    ids = []
    for path in sorted(glob.glob(os.path.join(tests, "test_*.py"))):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        ids += [f"{path}::{c}" for c in CLASSES if re.search(rf"^class {c}\b", text, re.M)]
    return ids


def main():
    ids = node_ids()
    found = {i.rsplit("::", 1)[1] for i in ids}
    if found != set(CLASSES):
        print(f"skipped: SciPy {scipy.__version__} ships no test module with {set(CLASSES) - found}")
        return 77
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    print(f"SciPy {scipy.__version__}'s tests on trisolve {__import__('trisolve').__version__}: "
          + " ".join(ids), flush=True)
    # No cache and no bytecode written into SciPy's installed folders.
    sys.dont_write_bytecode = True
    return pytest.main(["-p", "scipy_through_trisolve", "-p", "no:cacheprovider",
                        "-p", "no:hypothesispytest", "-rs", "-v",
                        *ids])


if __name__ == "__main__":
    sys.exit(main())
