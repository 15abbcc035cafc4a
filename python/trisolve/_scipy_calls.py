# SPDX-License-Identifier: BSD-3-Clause
"""solve_triangular and lu_solve with SciPy's signatures, on the library's
four functions.

The arguments are taken as scipy.linalg takes them: anything NumPy turns
into a real array, in any layout, converted to float64 and copied once
where the library cannot read it as it stands. The library then runs on
that buffer, so the result is exactly the bits of forward_elimination_* or
back_substitution_* on the same logical matrix. A transposed solve needs no
copy: a row-major buffer read as column-major is the transpose, so it is
the other storage order's function (of the other direction) on the same
buffer.
"""

from __future__ import annotations

from typing import Any, Tuple

import numpy as np
import numpy.typing as npt

from . import _INT32_MAX, PivotError, _call, _flag

_TRANS = {0: False, 1: True, 2: True, "N": False, "T": True, "C": True}


def _transposed(trans: Any) -> bool:
    """Whether trans asks for the transposed system (for a real matrix, 'C'
    is 'T')."""
    if isinstance(trans, (bool, np.bool_)) or not isinstance(trans, (int, np.integer, str)):
        raise ValueError(f"trans must be 0, 1, 2, 'N', 'T' or 'C', not {trans!r}")
    key = int(trans) if isinstance(trans, (int, np.integer)) else trans
    if key not in _TRANS:
        raise ValueError(f"trans must be 0, 1, 2, 'N', 'T' or 'C', not {trans!r}")
    return _TRANS[key]


def _as_real_array(name: str, x: Any) -> np.ndarray:
    """x as an ndarray (no copy where it is one), refusing what SciPy
    refuses and the complex arrays this library cannot solve."""
    if isinstance(x, np.ma.MaskedArray):
        raise ValueError("masked arrays are not supported")
    a = np.asarray(x)
    if a.dtype.kind == "O":
        raise ValueError("object arrays are not supported")
    if a.dtype.kind == "c":
        raise TypeError(f"{name} is complex ({a.dtype}): trisolve solves real systems only")
    return a


# The dtypes SciPy solves in single precision when every operand is one of
# them; of those, the floating ones. An operand of any other dtype (float64,
# the wider integers) makes SciPy's result float64.
_SINGLE_GROUP = "?bBhHef"
_SINGLE_FLOATS = "ef"


def _single_precision(*arrays: np.ndarray) -> bool:
    """Whether SciPy's result for these operands is float32 and at least one
    of them is floating: integer and bool operands alone give float64."""
    chars = [x.dtype.char for x in arrays]
    return all(c in _SINGLE_GROUP for c in chars) and any(c in _SINGLE_FLOATS for c in chars)


def _rounded(x: np.ndarray) -> np.ndarray:
    """The binary64 solution rounded once to float32, in its own layout;
    beyond float32's range it becomes an infinity, as a float32 solve's would."""
    with np.errstate(over="ignore"):
        return x.astype(np.float32)


def _check_finite(a: np.ndarray) -> None:
    if not np.isfinite(a).all():
        raise ValueError("array must not contain infs or NaNs")


def _usable_as_is(a: np.ndarray) -> bool:
    return a.dtype == np.float64 and a.dtype.isnative and a.flags.aligned


def _matrix(name: str, x: Any, check_finite: bool) -> np.ndarray:
    """A square float64 matrix the library reads as it lies: x itself when it
    is C- or Fortran-contiguous float64, else one copy in the order nearest
    its own."""
    a = _as_real_array(name, x)
    if a.ndim != 2 or a.shape[0] != a.shape[1]:
        raise ValueError("expected square matrix")
    if a.shape[0] > _INT32_MAX:
        raise ValueError(f"matrix order {a.shape[0]} does not fit a 32-bit int")
    if not (_usable_as_is(a) and (a.flags.c_contiguous or a.flags.f_contiguous)):
        a = np.array(a, dtype=np.float64, order="F" if a.flags.f_contiguous else "C")
    if check_finite:
        _check_finite(a)
    return a


def _rhs(x: Any, n: int, overwrite_b: bool, check_finite: bool, avoid: np.ndarray) -> np.ndarray:
    """The right-hand sides as the library's (n, nrhs) block, Fortran order
    (or a contiguous vector): b itself when overwrite_b allows and b can be
    solved where it lies, else one float64 copy."""
    b = _as_real_array("b", x)
    if b.ndim not in (1, 2):
        raise ValueError(f"b must be 1-D (n,) or 2-D (n, nrhs), not {b.ndim}-D")
    if b.shape[0] != n:
        raise ValueError(f"shapes of a {(n, n)} and b {b.shape} are incompatible")
    if b.ndim == 2 and b.shape[1] > _INT32_MAX:
        raise ValueError(f"{b.shape[1]} right-hand sides do not fit a 32-bit int")
    in_place = (overwrite_b and _usable_as_is(b) and b.flags.writeable and b.flags.f_contiguous
                and not np.may_share_memory(b, avoid))
    if not in_place:
        b = np.array(b, dtype=np.float64, order="F")
    if check_finite:
        _check_finite(b)
    return b


def _solve_on(direction: str, a: np.ndarray, transposed: bool, x: np.ndarray, flag: int) -> None:
    """The library's function of this direction on a's buffer: the storage
    order a lies in, or the other one when a's transpose is wanted."""
    row_major = a.flags.c_contiguous
    order = "rm" if row_major != transposed else "cm"
    nrhs = 1 if x.ndim == 1 else x.shape[1]
    _call(direction, order, a, x, nrhs, flag)


def solve_triangular(a: npt.ArrayLike, b: npt.ArrayLike, trans: Any = 0, lower: bool = False,
                     unit_diagonal: bool = False, overwrite_b: bool = False,
                     check_finite: bool = True) -> np.ndarray:
    """Solve a x = b for x, a triangular: scipy.linalg.solve_triangular's
    signature, with trisolve's bits.

    a : (M, M) array_like
        The triangular matrix. Only the triangle named by ``lower`` is read,
        and its diagonal only without ``unit_diagonal``.
    b : (M,) or (M, N) array_like
        Right-hand side(s); the result has b's shape.
    trans : {0, 1, 2, 'N', 'T', 'C'}
        0 or 'N': a x = b; 1 or 'T': a^T x = b; 2 or 'C': a^H x = b,
        which for a real matrix is a^T x = b.
    lower : bool
        Use the lower triangle of ``a`` (default: the upper).
    unit_diagonal : bool
        Take the diagonal of ``a`` as all ones; it is then never read.
    overwrite_b : bool
        Allow b to be solved in place (when it is a writeable float64 array
        in Fortran order, or a contiguous vector); it is then returned.
    check_finite : bool
        Raise ValueError when a (both triangles, as SciPy checks) or b
        holds an infinity or NaN. Without the check they propagate by
        IEEE 754 (an infinite pivot gives 0, a NaN pivot NaN).

    Returns x, a new array (or b, see overwrite_b), of SciPy's dtype: float32
    when a or b is float32 (or float16) and the other is too, or is a bool
    or an integer of at most 16 bits; float64 otherwise, integer and bool
    input included. The solve itself is always binary64, the library's only
    precision: every operand is converted exactly to float64, and a float32
    result is the binary64 solution rounded once at the end (where SciPy
    solves in single precision). So the binary64 bits are the library's
    whatever the dtype.

    What differs from SciPy:

    - The pivot test is trisolve's: PivotError (a numpy.linalg.LinAlgError,
      as SciPy raises) when a diagonal element has magnitude below 1e-12,
      an absolute tolerance, where SciPy fails only on an exact zero. So
      a diagonal element of 1e-13 raises here and is divided by in SciPy.
      ``PivotError.index`` is the failed row: the first failing pivot in
      the order the solve takes them (ascending when the system solved is
      lower triangular, descending when it is upper), where SciPy names
      the lowest zero.
    - A float32 result is more accurate than SciPy's single-precision one
      (one rounding of the binary64 solution). Integer and bool operands
      alone give float64, where SciPy 1.10 gives float32 for bool and the
      integers of 8 and 16 bits. Complex a or b raise TypeError.
    - M = 0 returns an empty result; lower and unit_diagonal take a bool
      (or 0 or 1) and raise TypeError for anything else; trans raises
      ValueError for a value outside the six above, and b must be 1-D or
      2-D.

    The result is exactly forward_elimination (lower triangular system) or
    back_substitution (upper) on the same logical matrix, in either layout
    of a and for every trans: a transposed solve calls the other storage
    order's function on a's own buffer.
    """
    lower_flag = _flag("lower", lower)
    unit = _flag("unit_diagonal", unit_diagonal)
    transposed = _transposed(trans)
    a0, b0 = _as_real_array("a", a), _as_real_array("b", b)
    single = _single_precision(a0, b0)
    a1 = _matrix("a", a0, check_finite)
    x = _rhs(b0, a1.shape[0], overwrite_b, check_finite, a1)
    solves_lower = bool(lower_flag) != transposed
    _solve_on("forward_elimination" if solves_lower else "back_substitution", a1, transposed, x,
              unit)
    return _rounded(x) if single else x


def _row_order(piv: Any, n: int) -> np.ndarray:
    """LAPACK's pivot indices (row i was interchanged with row piv[i], in
    turn for i = 0, 1, ...) as the one permutation they make: P^T b is
    b[order]."""
    p = np.asarray(piv)
    if p.ndim != 1 or p.shape[0] != n:
        raise ValueError(f"piv must be 1-D with length {n}, not of shape {p.shape}")
    if n == 0 and p.dtype.kind in "biufc":
        # np.array([]) is float64: an empty piv of any numeric dtype holds no index.
        return np.zeros(0, dtype=np.intp)
    if p.dtype.kind not in "iu":
        raise ValueError(f"piv must hold integers (lu_factor's pivot indices), not {p.dtype}")
    if n and (p.min() < 0 or p.max() >= n):
        raise ValueError(f"piv's indices must lie in [0, {n})")
    order = list(range(n))
    for i, j in enumerate(p.tolist()):
        order[i], order[j] = order[j], order[i]
    return np.array(order, dtype=np.intp)


def lu_solve(lu_and_piv: Tuple[npt.ArrayLike, npt.ArrayLike], b: npt.ArrayLike, trans: Any = 0,
             overwrite_b: bool = False, check_finite: bool = True) -> np.ndarray:
    """Solve a x = b from a's LU factorisation: scipy.linalg.lu_solve's
    signature, with trisolve's bits.

    (lu, piv)
        scipy.linalg.lu_factor's output: lu holds U on and above its
        diagonal and the unit lower factor L below it; piv LAPACK's
        0-based pivot indices (row i was interchanged with row piv[i]).
    b : (M,) or (M, N) array_like
        Right-hand side(s); the result has b's shape.
    trans : {0, 1, 2, 'N', 'T', 'C'}
        0: a x = b; 1: a^T x = b; 2: a^H x = b, for a real matrix a^T x = b.
        (SciPy takes the integers only; the letters are accepted as in
        solve_triangular.)
    overwrite_b : bool
        Allow b to be solved in place (when it is a writeable float64 array
        in Fortran order, or a contiguous vector); it is then returned.
    check_finite : bool
        Raise ValueError when b holds an infinity or NaN (lu is not looked
        at, as in SciPy).

    Returns x, a new array (or b, see overwrite_b), its dtype chosen from
    lu and b as solve_triangular chooses it from a and b: float32 for
    float32 operands, computed in binary64 and rounded once at the end;
    float64 otherwise, integer and bool input included.

    trans = 0 moves the rows of b by piv, then runs forward elimination
    with the unit diagonal and back substitution on lu's buffer; trans = 1
    or 2 runs forward elimination on U^T and back substitution on the unit
    L^T (lu's buffer read in the other storage order), then moves the rows
    back. Moving rows is exact, so the result is exactly the two functions'
    bits on P^T b (or before P).

    What differs from SciPy: a diagonal element of U with magnitude below
    1e-12 (an absolute tolerance) raises PivotError, a
    numpy.linalg.LinAlgError, with ``index`` its row (the first failing
    pivot in the solve's order: descending for trans = 0, ascending for
    the transposed solve); SciPy tests nothing here and divides, giving
    infinities or NaN. piv is checked (length, integers, range) where
    SciPy trusts it (with M = 0 an empty piv of any numeric dtype, such
    as np.array([]), is taken); complex input raises TypeError; M = 0
    returns an empty result.
    """
    lu, piv = lu_and_piv
    transposed = _transposed(trans)
    lu0, b0 = _as_real_array("lu", lu), _as_real_array("b", b)
    single = _single_precision(lu0, b0)
    lu1 = _matrix("lu", lu0, False)
    n = lu1.shape[0]
    order = _row_order(piv, n)
    x = _rhs(b0, n, overwrite_b, check_finite, lu1)
    if not transposed:
        x[...] = x[order]
        _solve_on("forward_elimination", lu1, False, x, 1)
        _solve_on("back_substitution", lu1, False, x, 0)
    else:
        _solve_on("forward_elimination", lu1, True, x, 0)
        _solve_on("back_substitution", lu1, True, x, 1)
        x[order] = x.copy()
    return _rounded(x) if single else x
