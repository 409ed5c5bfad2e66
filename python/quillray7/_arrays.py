"""Turning the caller's arrays into the dense arrays the library reads, once, with ValueErrors
that name the argument.

Any integer or float dtype and any memory order is accepted; the result is C-contiguous float32
(coordinates) or uint32 (indices), copied only when the input is not that already.
"""

from __future__ import annotations

import numpy as np

_NUMERIC_KINDS = "iuf"


def _numeric(name: str, value) -> np.ndarray:
    try:
        array = np.asarray(value)
    except (TypeError, ValueError) as error:
        raise ValueError(f"{name} is not a numeric array: {error}") from None
    if array.dtype.kind not in _NUMERIC_KINDS:
        raise ValueError(f"{name} must hold integers or floats, not {array.dtype}")
    return array


def _shape_text(row_shape: tuple[int, ...]) -> str:
    return "(" + ", ".join(["N", *map(str, row_shape)]) + ("," if not row_shape else "") + ")"


def _check_rows(name: str, array: np.ndarray, row_shape: tuple[int, ...], count: int | None) -> None:
    if array.ndim != 1 + len(row_shape) or array.shape[1:] != row_shape:
        raise ValueError(f"{name} must have shape {_shape_text(row_shape)}, not {array.shape}")
    if array.shape[0] == 0:
        raise ValueError(f"{name} is empty")
    if count is not None and array.shape[0] != count:
        raise ValueError(f"{name} has {array.shape[0]} elements where {count} are needed")


def floats(name: str, value, row_shape: tuple[int, ...] = (), count: int | None = None) -> np.ndarray:
    """An (N, *row_shape) float32 array of finite values; a scalar is repeated `count` times."""
    array = _numeric(name, value)
    if array.ndim == 0 and row_shape == () and count is not None:
        array = np.full(count, array, dtype=np.float32)
    _check_rows(name, array, row_shape, count)
    with np.errstate(over="ignore"):  # values beyond float32 become infinite and are reported
        converted = np.ascontiguousarray(array, dtype=np.float32)
    finite = np.isfinite(converted)
    if not finite.all():
        where = np.unravel_index(np.argmin(finite), finite.shape)[0]
        raise ValueError(f"{name} holds a NaN or infinite value (element {where}, or beyond float32's range)")
    return converted


def vectors(name: str, value, width: int, count: int | None = None) -> np.ndarray:
    """An (N, width) float32 array: N points or vectors."""
    return floats(name, value, (width,), count)


def indices(name: str, value, row_shape: tuple[int, ...], limit: int, target: str,
            count: int | None = None) -> np.ndarray:
    """An (N, *row_shape) uint32 array of indices into `target`, each below `limit`."""
    array = _numeric(name, value)
    if array.dtype.kind == "f":
        raise ValueError(f"{name} must hold integers, not {array.dtype}")
    _check_rows(name, array, row_shape, count)
    low, high = array.min(), array.max()
    if low < 0:
        raise ValueError(f"{name} holds a negative index ({low})")
    if high >= limit:
        raise ValueError(f"{name} refers to element {high} of {target}, which has {limit}")
    return np.ascontiguousarray(array, dtype=np.uint32)


def vector(name: str, value, width: int) -> np.ndarray:
    """One vector of `width` finite floats, as float32."""
    array = _numeric(name, value)
    if array.shape != (width,):
        raise ValueError(f"{name} must be {width} numbers, not an array of shape {array.shape}")
    return floats(name, array[np.newaxis], (width,), 1)[0]

