"""The numeric arrays of a scene file: inline JSON arrays, flat or one inner array per element,
or a string naming a .npy file or a raw file of little-endian float32 (coordinates) or uint32
(indices) values."""

from __future__ import annotations

from pathlib import Path

import numpy as np

from .fields import JsonField, SceneError, SceneFiles, is_index, is_number

# The .npy element types scene files may use, as qr7-render reads them too.
_NPY_TYPES = ("<f4", "<f8", "<i4")


def _inline(field: JsonField, components: int, integral: bool) -> list:
    accepts = is_index if integral else is_number
    scalar = "expected a non-negative integer" if integral else "expected a number"
    if not isinstance(field.value, list):
        field.fail("expected an array of non-negative integers" if integral else "expected an array of numbers")
    values = []
    for element in field.elements():
        if accepts(element.value):
            values.append(element.value)
            continue
        if not isinstance(element.value, list) or components == 1:
            element.fail(scalar)
        if len(element.value) != components:
            element.fail(f"expected an array of {components} " + ("non-negative integers" if integral else "numbers"))
        for component in element.elements():
            if not accepts(component.value):
                component.fail(scalar)
            values.append(component.value)
    return values


def _npy(path: Path) -> np.ndarray:
    try:
        array = np.load(path, allow_pickle=False)
    except ValueError as error:
        raise SceneError(str(path), f"not a readable .npy file ({error})") from None
    if not isinstance(array, np.ndarray) or array.dtype.str not in _NPY_TYPES:
        kind = array.dtype.str if isinstance(array, np.ndarray) else type(array).__name__
        raise SceneError(str(path), f"unsupported .npy element type '{kind}' (expected '<f4', '<f8' or '<i4')")
    if array.ndim > 1 and not array.flags.c_contiguous:
        raise SceneError(str(path), "Fortran-order .npy arrays are not supported (save in C order)")
    return array.reshape(-1)


def _raw(path: Path, dtype: str) -> np.ndarray:
    data = path.read_bytes()
    if len(data) % 4 != 0:
        raise SceneError(str(path), "its size is not a multiple of 4 bytes")
    return np.frombuffer(data, dtype=dtype)


def _file_floats(path: Path) -> np.ndarray:
    values = _npy(path) if path.suffix == ".npy" else _raw(path, "<f4")
    with np.errstate(over="ignore"):
        converted = values.astype(np.float32)
    bad = ~np.isfinite(converted)
    if bad.any():
        raise SceneError(str(path), f"element {int(np.argmax(bad))} is not a finite float")
    return converted


def _file_indices(path: Path) -> np.ndarray:
    if path.suffix != ".npy":
        return _raw(path, "<u4").astype(np.uint32)
    values = _npy(path).astype(np.float64)
    bad = ~((values >= 0) & (values <= 0xFFFFFFFF) & (values == np.floor(values)))
    if bad.any():
        raise SceneError(str(path), f"element {int(np.argmax(bad))} is not a non-negative integer")
    return values.astype(np.uint32)


def _shaped(field: JsonField, values: np.ndarray, components: int) -> np.ndarray:
    if values.size % components != 0:
        field.fail(f"expected a multiple of {components} values, found {values.size}")
    if values.size == 0:
        field.fail("expected at least one element")
    return values.reshape(-1, components) if components > 1 else values


def read_floats(field: JsonField, components: int, files: SceneFiles) -> np.ndarray:
    """(N, components) float32 values (N values for one component), all finite."""
    if isinstance(field.value, str):
        return _shaped(field, files.read(field, _file_floats), components)
    values = np.asarray(_inline(field, components, False), dtype=np.float64)
    with np.errstate(over="ignore"):
        converted = values.astype(np.float32)
    bad = ~np.isfinite(converted)
    if bad.any():
        field.fail(f"value {int(np.argmax(bad))} is not finite")
    return _shaped(field, converted, components)


def read_indices(field: JsonField, components: int, files: SceneFiles) -> np.ndarray:
    """(N, components) uint32 indices (N for one component)."""
    if isinstance(field.value, str):
        return _shaped(field, files.read(field, _file_indices), components)
    return _shaped(field, np.asarray(_inline(field, components, True), dtype=np.uint32), components)
