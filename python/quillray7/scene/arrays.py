"""The numeric arrays of a scene file: inline JSON arrays, flat or one inner array per element,
or a string naming a .npy file or a raw file of little-endian float32 (coordinates) or uint32
(indices) values."""

from __future__ import annotations

from pathlib import Path

import numpy as np

from .fields import JsonField, SceneError, SceneFiles, is_index, is_number
from .input_files import read_regular_file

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


_NPY_MAGIC = b"\x93NUMPY"
# NumPy writes headers of a few hundred bytes and itself refuses ones over 10000.
_MAX_NPY_HEADER = 10000
_SIZE_MAX = 2**64 - 1


def _header_value(header: str, key: str, path: Path) -> str:
    """The value of `key` in the header's Python dict literal, up to the next top-level comma or
    brace."""
    key_at = header.find(f"'{key}'")
    colon = -1 if key_at < 0 else header.find(":", key_at)
    if colon < 0:
        raise SceneError(str(path), f"the .npy header has no '{key}'")
    end, depth = colon + 1, 0
    while end < len(header):
        if header[end] == "(":
            depth += 1
        elif header[end] == ")":
            depth -= 1
        elif header[end] in ",}" and depth == 0:
            break
        end += 1
    return header[colon + 1:end].strip(" ")


def _shape(text: str, path: Path) -> list[int]:
    if len(text) < 2 or text[0] != "(" or text[-1] != ")":
        raise SceneError(str(path), f"malformed .npy shape {text}")
    text = text.split("\0", 1)[0]  # qr7-render reads the shape as a C string
    shape, cursor = [], 1
    while cursor < len(text) and text[cursor] == " ":
        cursor += 1
    while cursor < len(text) and text[cursor] != ")":
        end = cursor
        while end < len(text) and "0" <= text[end] <= "9":
            end += 1
        if end == cursor or int(text[cursor:end]) > _SIZE_MAX:
            raise SceneError(str(path), f"malformed .npy shape {text}")
        shape.append(int(text[cursor:end]))
        cursor = end
        while cursor < len(text) and text[cursor] in ", ":
            cursor += 1
    return shape


def _npy(path: Path) -> np.ndarray:
    """The values of a .npy file, checked as qr7-render checks them: the header's length is capped
    and its shape must describe exactly the data the file holds."""
    data = read_regular_file(path)
    if len(data) < 8 or not data.startswith(_NPY_MAGIC):
        raise SceneError(str(path), "not a .npy file")
    if not 1 <= data[6] <= 3:
        raise SceneError(str(path), f"unsupported .npy version {data[6]}")
    length_bytes = 2 if data[6] == 1 else 4  # version 1 stores the header length in 2 bytes
    start = 8 + length_bytes
    if len(data) < start:
        raise SceneError(str(path), "truncated .npy header")
    header_size = int.from_bytes(data[8:start], "little")
    if header_size > _MAX_NPY_HEADER:
        raise SceneError(str(path), f"the .npy header is longer than {_MAX_NPY_HEADER} bytes")
    if len(data) < start + header_size:
        raise SceneError(str(path), "truncated .npy header")
    header = data[start:start + header_size].decode("latin-1")
    if _header_value(header, "fortran_order", path) != "False":
        raise SceneError(str(path), "Fortran-order .npy arrays are not supported (save in C order)")
    descr = _header_value(header, "descr", path)
    if descr not in [f"'{kind}'" for kind in _NPY_TYPES]:
        raise SceneError(str(path), f"unsupported .npy element type {descr} (expected '<f4', '<f8' or '<i4')")
    dtype = descr[1:-1]
    declared = np.dtype(dtype).itemsize
    for extent in _shape(_header_value(header, "shape", path), path):
        if extent != 0 and declared > _SIZE_MAX // extent:
            raise SceneError(str(path), "the .npy shape's size overflows")
        declared *= extent
    held = len(data) - start - header_size
    if declared > held:
        raise SceneError(str(path), "the file holds fewer elements than its shape says")
    if declared < held:
        raise SceneError(str(path), "the file holds more data than its shape says")
    return np.frombuffer(data, dtype=dtype, offset=start + header_size)


def _raw(path: Path, dtype: str) -> np.ndarray:
    data = read_regular_file(path)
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
