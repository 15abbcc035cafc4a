# SPDX-License-Identifier: BSD-3-Clause
"""A pytest plugin that runs SciPy's own tests of solve_triangular and
lu_solve on trisolve's functions.

SciPy's test modules import the functions they test by name (``from
scipy.linalg import solve_triangular, lu_solve``). Once pytest has collected
them, this plugin puts trisolve's functions in those names, in the test
modules alone: SciPy's code stays SciPy's, and the rest of SciPy (lu_factor,
solve, which the tests use to make and check their cases) is untouched.
Each call is counted, and the run fails when SciPy's tests never called
trisolve, so a run that quietly tested SciPy cannot pass.

Tests of complex dtypes are skipped: trisolve solves real systems only
(complex a or b raise TypeError). They are found by name ("complex") or
by a complex dtype among their parameters.

run_scipy_tests.py finds SciPy's test modules and runs pytest with this
plugin; by hand, from this folder:

    PYTHONPATH=../../python:. python3 -m pytest -p scipy_through_trisolve -p no:cacheprovider \\
        .../scipy/linalg/tests/test_basic.py::TestSolveTriangular ...
"""

import numpy as np
import pytest

import trisolve

SWAPPED = ("solve_triangular", "lu_solve")
COMPLEX_REASON = "trisolve solves real systems only: complex a or b raise TypeError"
calls = {name: 0 for name in SWAPPED}


def counted(name):
    ours = getattr(trisolve, name)

    def call(*args, **kwargs):
        calls[name] += 1
        return ours(*args, **kwargs)

    call.__name__ = call.__qualname__ = name
    call.__doc__ = ours.__doc__
    return call


STAND_INS = {name: counted(name) for name in SWAPPED}


def is_complex_dtype(value):
    try:
        return np.issubdtype(np.dtype(value), np.complexfloating)
    except TypeError:
        return False


def has_complex_dtype(item):
    if "complex" in item.name.lower():
        return True
    params = getattr(getattr(item, "callspec", None), "params", {})
    return any(is_complex_dtype(v) for v in params.values()
               if isinstance(v, (type, np.dtype, str)))


def pytest_collection_modifyitems(session, config, items):
    for item in items:
        module = getattr(item, "module", None)
        for name in SWAPPED:
            if module is not None and hasattr(module, name):
                setattr(module, name, STAND_INS[name])
        if has_complex_dtype(item):
            item.add_marker(pytest.mark.skip(reason=COMPLEX_REASON))


def pytest_terminal_summary(terminalreporter):
    line = ", ".join(f"{name} {count} times" for name, count in calls.items())
    terminalreporter.write_line(f"trisolve through SciPy's tests: {line}")


def pytest_sessionfinish(session, exitstatus):
    if exitstatus == 0 and not all(calls.values()):
        print(f"\nFAIL: SciPy's tests did not call every trisolve function: {calls}")
        session.exitstatus = 1
