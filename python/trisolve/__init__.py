# SPDX-License-Identifier: BSD-3-Clause
"""trisolve from Python: exact, reproducible triangular solves on NumPy arrays.

With SciPy's calling conventions (arguments converted and copied as SciPy
does, a new array returned; see their own help):

    x = trisolve.solve_triangular(a, b, lower=True)     # scipy.linalg.solve_triangular
    x = trisolve.lu_solve(scipy.linalg.lu_factor(A), b) # scipy.linalg.lu_solve

In place, nothing converted and nothing copied:

    x = np.array(b, dtype=np.float64)            # solved in place
    trisolve.forward_elimination(L, x)            # L·x = b, L lower triangular
    trisolve.back_substitution(U, x)              # U·x = b, U upper triangular

Every function calls the shared library through ctypes; nothing is compiled.
The results are the library's bits, whichever function and layout is used.
The rest of this text is about the two in-place functions.

threads
    Keyword-only, 1 by default: the right-hand sides are split into that many
    blocks of whole columns, solved side by side on a thread pool (ctypes
    releases the GIL during each call). Right-hand sides are solved
    independently and every call is bitwise reproducible, so the result is
    the same bytes for every thread count, a failed pivot's partial state
    included. None takes as many as the cores this process may run on
    (os.sched_getaffinity, where the system has it; else os.cpu_count()).
    The library itself starts no thread.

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
    cannot fail. A bool (or the integer 0 or 1): anything else, such as the
    string 'no', raises TypeError rather than being taken for true.

Anything else raises ValueError before the library is called. A diagonal
element with magnitude below 1e-12 raises PivotError, whose ``index`` is the
failed pivot's row, after the library has left rhs in its documented
partial state:
- forward_elimination, pivot i failed: rows 0..i-1 are solved; rows i..n-1
  hold b less the contributions of pivots 0..i-1, row i not divided;
- back_substitution, row i failed: rows i+1..n-1 are solved, rows 0..i hold
  the values passed in.

The library is loaded on import from, in this order: the file named by the
environment variable TRISOLVE_LIBRARY; a trisolve shared library in this
package's folder (where ``pip install`` puts the one it builds; on Windows
trisolve.dll, whose folder is also added with os.add_dll_directory); the
system's loader search (LD_LIBRARY_PATH, the ld.so cache and so on on Linux).
``library_path`` names the one loaded, ``__version__`` is the library's
version (from its header, trisolve.h).
"""

from __future__ import annotations

import concurrent.futures
import ctypes
import ctypes.util
import glob
import os
import re
import sys
from typing import Any, List, Optional, Tuple

import numpy as np
import numpy.typing as npt

__all__ = [
    "solve_triangular", "lu_solve", "forward_elimination", "back_substitution", "PivotError",
    "library_path", "__version__",
]

Float64Array = npt.NDArray[np.float64]


def _header_version() -> str:
    """The version in trisolve.h: from the file written when the package was
    built, else from the header of the source tree this folder sits in."""
    try:
        from ._version import version

        return version
    except ImportError:
        pass
    header = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "include", "trisolve.h")
    try:
        with open(header, encoding="utf-8") as f:
            text = f.read()
        parts = [re.search(rf"#define TRISOLVE_VERSION_{p} (\d+)", text) for p in ("MAJOR", "MINOR", "PATCH")]
        if all(parts):
            return ".".join(m.group(1) for m in parts)  # type: ignore[union-attr]
    except OSError:
        pass
    return "0+unknown"


__version__ = _header_version()


class PivotError(np.linalg.LinAlgError, ArithmeticError):
    """A diagonal element failed the pivot test (|d| < 1e-12).

    ``index`` is the row (and column) of the failed pivot: the first one
    whose magnitude is below 1e-12 in the order the solve takes its pivots
    (ascending for forward elimination, descending for back substitution).
    The library reports only that a pivot failed; the binding finds which
    by looking along the diagonal in that order after the call. ``status``
    is the library's status word (-1). The right-hand sides solved in place
    have been left in the partial state described in the module's
    documentation.
    """

    status: int
    index: Optional[int]

    def __init__(self, function: str, status: int, index: Optional[int] = None) -> None:
        where = "a diagonal element" if index is None else f"diagonal element {index}"
        super().__init__(
            f"{function}: {where} has magnitude below 1e-12 (status {status}); "
            "the right-hand sides hold the partial state"
        )
        self.status = status
        self.index = index


def _library_names() -> List[str]:
    if sys.platform == "win32":
        return ["trisolve.dll", "libtrisolve.dll"]
    if sys.platform == "darwin":
        return ["libtrisolve.dylib"]
    return ["libtrisolve.so"]


# On Windows, the folder added for the DLL beside the package (kept open).
_dll_directory: Any = None


def _load() -> Tuple[ctypes.CDLL, str]:
    global _dll_directory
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
                if sys.platform == "win32" and _dll_directory is None:
                    # Python 3.8+ no longer searches PATH or the current folder
                    # for a DLL's dependencies; this folder is searched again.
                    _dll_directory = os.add_dll_directory(here)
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


def _solver(name: str) -> Any:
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


def _check_float64(name: str, a: Any) -> None:
    if not isinstance(a, np.ndarray):
        raise ValueError(f"{name} must be a numpy.ndarray, not {type(a).__name__}")
    if a.dtype != np.float64:
        raise ValueError(f"{name} must have dtype float64 in native byte order, not {a.dtype}")
    if not a.flags.aligned:
        raise ValueError(f"{name} is not aligned to its element size")


def _storage_order(matrix: Any) -> str:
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


def _rhs_count(rhs: Any, n: int) -> int:
    """The number of right-hand sides in rhs, once its layout is checked."""
    _check_float64("rhs", rhs)
    if not rhs.flags.writeable:
        raise ValueError("rhs must be writeable: it is solved in place")
    if rhs.ndim == 1:
        if rhs.shape[0] != n:
            raise ValueError(f"a 1-D rhs must have length n = {n}, not {rhs.shape[0]}")
        if not rhs.flags.c_contiguous:
            raise ValueError(
                f"a 1-D rhs must be contiguous (a stride of 8 bytes), not a view with a stride of "
                f"{rhs.strides[0]} bytes; np.ascontiguousarray(rhs) makes a contiguous copy"
            )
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


def _usable_cores() -> int:
    """The cores this process may run on (its affinity mask, where the
    system keeps one), which taskset or a container may keep below the
    machine's count."""
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0)) or 1
    return os.cpu_count() or 1


def _thread_count(threads: Optional[int]) -> int:
    if threads is None:
        return _usable_cores()
    if isinstance(threads, bool) or not isinstance(threads, int) or threads < 1:
        raise ValueError(f"threads must be a positive int or None, not {threads!r}")
    return threads


def _flag(name: str, value: Any) -> int:
    """A flag that changes the answer: a bool, or the integer 0 or 1. Python
    would take any non-empty string (even 'no') for true, so anything else
    is refused rather than guessed at."""
    if isinstance(value, (bool, np.bool_)):
        return 1 if value else 0
    if isinstance(value, (int, np.integer)) and value in (0, 1):
        return int(value)
    raise TypeError(f"{name} must be a bool, not {value!r}")


def _column_blocks(nrhs: int, threads: int) -> List[Tuple[int, int]]:
    """[first, end) column ranges: threads blocks as even as whole columns allow."""
    blocks = min(threads, nrhs)
    if blocks <= 1:
        return [(0, nrhs)]
    base, extra = divmod(nrhs, blocks)
    ranges, first = [], 0
    for b in range(blocks):
        end = first + base + (1 if b < extra else 0)
        ranges.append((first, end))
        first = end
    return ranges


_PIVOT_TOLERANCE = 1e-12


def _failed_pivot(direction: str, matrix: Any) -> Optional[int]:
    """The pivot the library stopped at: the first diagonal element, in the
    direction's order, that fails its test (magnitude below 1e-12; NaN
    passes). The diagonal is the same whether the matrix is read in its own
    storage order or as its transpose."""
    with np.errstate(invalid="ignore"):
        failing = np.flatnonzero(np.abs(matrix.diagonal()) < _PIVOT_TOLERANCE)
    if failing.size == 0:
        return None
    return int(failing[0] if direction == "forward_elimination" else failing[-1])


def _call(direction: str, order: str, matrix: Any, rhs: Any, nrhs: int, flag: int,
          threads: int = 1) -> None:
    """One solve of the (n, nrhs) block rhs, Fortran-contiguous (or a
    contiguous vector), with the library's function of that direction and
    storage order on matrix's buffer; raises PivotError on a failed pivot."""
    n = matrix.shape[0]
    blocks = _column_blocks(nrhs, threads)
    solver = _SOLVERS[direction, order]

    def solve_block(block: Tuple[int, int]) -> int:
        # Column k of the (n, nrhs) block starts k * n doubles in.
        first, end = block
        status = ctypes.c_int32(0)
        solver(matrix.ctypes.data, rhs.ctypes.data + first * n * 8, n, end - first, flag,
               ctypes.byref(status))
        return status.value

    if len(blocks) == 1:
        statuses = [solve_block(blocks[0])]
    else:
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(blocks)) as pool:
            statuses = list(pool.map(solve_block, blocks))
    for status in statuses:
        if status != 0:
            raise PivotError(f"{direction}_{order}", status, _failed_pivot(direction, matrix))


def _solve(direction: str, matrix: Any, rhs: Any, unit_diagonal: Any, threads: Optional[int]) -> Any:
    order = _storage_order(matrix)
    n = matrix.shape[0]
    nrhs = _rhs_count(rhs, n)
    if np.may_share_memory(matrix, rhs):
        raise ValueError("matrix and rhs must not overlap")
    flag = _flag("unit_diagonal", unit_diagonal)
    _call(direction, order, matrix, rhs, nrhs, flag, _thread_count(threads))
    return rhs


def forward_elimination(
    matrix: Float64Array, rhs: Float64Array, unit_diagonal: bool = False, *, threads: Optional[int] = 1
) -> Float64Array:
    """Solve L·X = B in place for a lower triangular matrix; return rhs.

    Reads the strict lower triangle, and the diagonal unless unit_diagonal.
    threads splits the right-hand sides into that many column blocks
    solved side by side, with the same bytes as one call. Raises ValueError
    for a matrix or rhs the library cannot take as they are, and PivotError
    (rhs partly solved) when a pivot fails.
    """
    return _solve("forward_elimination", matrix, rhs, unit_diagonal, threads)


def back_substitution(
    matrix: Float64Array, rhs: Float64Array, unit_diagonal: bool = False, *, threads: Optional[int] = 1
) -> Float64Array:
    """Solve U·X = B in place for an upper triangular matrix; return rhs.

    Reads the strict upper triangle, and the diagonal unless unit_diagonal.
    threads splits the right-hand sides into that many column blocks
    solved side by side, with the same bytes as one call. Raises ValueError
    for a matrix or rhs the library cannot take as they are, and PivotError
    (rhs partly solved) when a pivot fails.
    """
    return _solve("back_substitution", matrix, rhs, unit_diagonal, threads)


# SciPy's calling conventions, on the functions above.
from ._scipy_calls import lu_solve, solve_triangular  # noqa: E402
