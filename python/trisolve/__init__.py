"""trisolve from Python: exact, reproducible triangular solves on NumPy arrays.

    import numpy as np, trisolve
    x = np.array(b, dtype=np.float64)            # solved in place
    trisolve.forward_elimination(L, x)            # L·x = b, L lower triangular
    trisolve.back_substitution(U, x)              # U·x = b, U upper triangular

Both functions call the shared library through ctypes; nothing is compiled
and nothing is copied.

matrix
    A square 2-D float64 array, C-contiguous (row-major: the library's ``_rm``
    function is called) or Fortran-contiguous (column-major: ``_cm``). Only
    the triangle being solved with is read, and the diagonal only when
    unit_diagonal is false; the other triangle may hold anything. Never
    written. The two orders give the same bits.
rhs
    float64, writeable, solved in place and returned:
    - a 1-D contiguous array of length n: one right-hand side;
    - a 2-D Fortran-contiguous array of shape (n, nrhs): column k is
      right-hand side k (the layout of ``scipy.linalg.solve_triangular``'s b).
      Right-hand sides kept as the rows of a C-contiguous (nrhs, n) array
      are passed as ``rhs.T``, which is such an array, without a copy.
unit_diagonal
    True takes the diagonal as all ones; it is then never read, and the call
    cannot fail.

Anything else raises ValueError before the library is called. A diagonal
element with magnitude below 1e-12 raises PivotError, after the library has
left rhs in its documented partial state:
- forward_elimination, pivot i failed: rows 0..i-1 are solved; rows i..n-1
  hold b less the contributions of pivots 0..i-1, row i not divided;
- back_substitution, row i failed: rows i+1..n-1 are solved, rows 0..i hold
  the values passed in.

The library is loaded on import from, in this order: the file named by the
environment variable TRISOLVE_LIBRARY; a trisolve shared library in this
package's folder; the system's loader search (LD_LIBRARY_PATH, the ld.so
cache and so on on Linux).
"""

import ctypes
import ctypes.util
import glob
import os
import sys

import numpy as np

__all__ = ["forward_elimination", "back_substitution", "PivotError", "library_path"]


class PivotError(np.linalg.LinAlgError, ArithmeticError):
    """A diagonal element failed the pivot test (|d| < 1e-12).

    ``status`` is the library's status word (-1). The right-hand sides have
    been left in the partial state described in the module's documentation.
    """

    def __init__(self, function, status):
        super().__init__(
            f"{function}: a diagonal element has magnitude below 1e-12 (status {status}); "
            "the right-hand sides hold the partial state"
        )
        self.status = status


def _library_names():
    if sys.platform == "win32":
        return ["trisolve.dll", "libtrisolve.dll"]
    if sys.platform == "darwin":
        return ["libtrisolve.dylib"]
    return ["libtrisolve.so"]


def _load():
    path = os.environ.get("TRISOLVE_LIBRARY")
    if path:
        try:
            return ctypes.CDLL(path), path
        except OSError as e:
            raise ImportError(f"trisolve: cannot load TRISOLVE_LIBRARY={path!r}: {e}") from e

    here = os.path.dirname(os.path.abspath(__file__))
    for name in _library_names():
        # The development name first, then versioned files (libtrisolve.so.0).
        for candidate in [os.path.join(here, name)] + sorted(glob.glob(os.path.join(here, name + ".*"))):
            if os.path.isfile(candidate):
                return ctypes.CDLL(candidate), candidate

    tried = []
    for name in _library_names() + [ctypes.util.find_library("trisolve")]:
        if not name:
            continue
        try:
            return ctypes.CDLL(name), name
        except OSError as e:
            tried.append(str(e))
    raise ImportError(
        "trisolve: shared library not found. Set TRISOLVE_LIBRARY to its path, put it in "
        f"{here}, or install it where the system's loader finds it. Tried: " + "; ".join(tried)
    )


_library, library_path = _load()

_SOLVER_ARGS = [
    ctypes.c_void_p,  # matrix
    ctypes.c_void_p,  # rhs
    ctypes.c_int32,  # n
    ctypes.c_int32,  # nrhs
    ctypes.c_uint8,  # unit_diagonal
    ctypes.POINTER(ctypes.c_int32),  # status
]


def _solver(name):
    fn = getattr(_library, name)
    fn.argtypes = _SOLVER_ARGS
    fn.restype = None
    return fn


_SOLVERS = {
    (direction, order): _solver(f"{direction}_{order}")
    for direction in ("forward_elimination", "back_substitution")
    for order in ("cm", "rm")
}

_INT32_MAX = 2**31 - 1


def _check_float64(name, a):
    if not isinstance(a, np.ndarray):
        raise ValueError(f"{name} must be a numpy.ndarray, not {type(a).__name__}")
    if a.dtype != np.float64:
        raise ValueError(f"{name} must have dtype float64 in native byte order, not {a.dtype}")
    if not a.flags.aligned:
        raise ValueError(f"{name} is not aligned to its element size")


def _storage_order(matrix):
    """'rm' or 'cm', whichever names the matrix's memory order."""
    _check_float64("matrix", matrix)
    if matrix.ndim != 2 or matrix.shape[0] != matrix.shape[1]:
        raise ValueError(f"matrix must be square and 2-D, not of shape {matrix.shape}")
    if matrix.shape[0] > _INT32_MAX:
        raise ValueError(f"matrix order {matrix.shape[0]} does not fit a 32-bit int")
    # A matrix of order 0 or 1 is both; either function gives the same bits.
    if matrix.flags.c_contiguous:
        return "rm"
    if matrix.flags.f_contiguous:
        return "cm"
    raise ValueError(
        "matrix must be C-contiguous (row-major) or Fortran-contiguous (column-major); "
        "np.ascontiguousarray(matrix) makes a row-major copy"
    )


def _rhs_count(rhs, n):
    """The number of right-hand sides in rhs, once its layout is checked."""
    _check_float64("rhs", rhs)
    if not rhs.flags.writeable:
        raise ValueError("rhs must be writeable: it is solved in place")
    if rhs.ndim == 1:
        if rhs.shape[0] != n or not rhs.flags.c_contiguous:
            raise ValueError(f"a 1-D rhs must be contiguous with length {n}, not {rhs.shape}")
        return 1
    if rhs.ndim == 2:
        if rhs.shape[0] != n:
            raise ValueError(
                f"a 2-D rhs must have shape (n, nrhs) = ({n}, nrhs), not {rhs.shape}; "
                "right-hand sides kept as rows are passed as rhs.T"
            )
        if not rhs.flags.f_contiguous:
            raise ValueError(
                "a 2-D rhs must be Fortran-contiguous, each column one right-hand side; "
                "for a C-contiguous (nrhs, n) array of rows pass rhs.T"
            )
        if rhs.shape[1] > _INT32_MAX:
            raise ValueError(f"{rhs.shape[1]} right-hand sides do not fit a 32-bit int")
        return rhs.shape[1]
    raise ValueError(f"rhs must be 1-D (n,) or 2-D (n, nrhs), not {rhs.ndim}-D")


def _solve(direction, matrix, rhs, unit_diagonal):
    order = _storage_order(matrix)
    n = matrix.shape[0]
    nrhs = _rhs_count(rhs, n)
    if np.may_share_memory(matrix, rhs):
        raise ValueError("matrix and rhs must not overlap")
    status = ctypes.c_int32(0)
    _SOLVERS[direction, order](
        matrix.ctypes.data, rhs.ctypes.data, n, nrhs, 1 if unit_diagonal else 0, ctypes.byref(status)
    )
    if status.value != 0:
        raise PivotError(f"{direction}_{order}", status.value)
    return rhs


def forward_elimination(matrix, rhs, unit_diagonal=False):
    """Solve L·X = B in place for a lower triangular matrix; return rhs.

    Reads the strict lower triangle, and the diagonal unless unit_diagonal.
    Raises ValueError for a matrix or rhs the library cannot take as they
    are, and PivotError (rhs partly solved) when a pivot fails.
    """
    return _solve("forward_elimination", matrix, rhs, unit_diagonal)


def back_substitution(matrix, rhs, unit_diagonal=False):
    """Solve U·X = B in place for an upper triangular matrix; return rhs.

    Reads the strict upper triangle, and the diagonal unless unit_diagonal.
    Raises ValueError for a matrix or rhs the library cannot take as they
    are, and PivotError (rhs partly solved) when a pivot fails.
    """
    return _solve("back_substitution", matrix, rhs, unit_diagonal)
