"""STL files, binary or ASCII, read as qr7-render reads them. A binary file is one whose size is
that of the triangle count in its header (84 + 50 bytes a triangle); any other file that starts
with "solid" is ASCII. Facet normals are not read: they are the triangles' own, which the geometry
gives, and many writers leave them zero. Corners at the same position become one vertex, in the
order they first appear."""

from __future__ import annotations

from pathlib import Path

import numpy as np

from .errors import SceneError
from .mesh_files import check_element_count, number_text, read_mesh_bytes
from .obj_reader import TriangleMesh

_HEADER_BYTES = 84
_TRIANGLE = np.dtype([("normal", "<f4", 3), ("corners", "<f4", (3, 3)), ("attributes", "<u2")])


def _welded(path: Path, corners: np.ndarray) -> TriangleMesh:
    """(T, 3, 3) corner positions as vertices, each position once in the order of first
    appearance, and triangles of their indices."""
    check_element_count(path, len(corners), "triangles")
    flat = corners.reshape(-1, 3) + np.float32(0.0)  # -0 and +0 are the same position
    bad = np.flatnonzero(~np.isfinite(flat).all(axis=1))
    if bad.size:
        # The vertex the first non-finite corner would have become.
        _, seen = np.unique(flat[:bad[0]], axis=0, return_index=True) if bad[0] else (None, np.empty(0))
        raise SceneError(str(path), f"vertex {len(seen)} is not finite")
    unique, first, inverse = np.unique(flat, axis=0, return_index=True, return_inverse=True)
    order = np.argsort(first)
    rank = np.empty_like(order)
    rank[order] = np.arange(len(order))
    return TriangleMesh(np.ascontiguousarray(unique[order], dtype=np.float32),
                        rank[inverse.reshape(-1)].astype(np.uint32).reshape(-1, 3))


def _ascii(path: Path, data: bytes) -> TriangleMesh:
    """"vertex x y z" lines between "outer loop" and "endloop"; facets of more than three
    vertices become a fan. Everything else is skipped."""
    words = data.split()
    triangles: list[list[list[float]]] = []
    facet: list[list[float]] = []
    i = 0
    while i < len(words):
        word = words[i]
        i += 1
        if word == b"vertex":
            position = []
            for text in words[i:i + 3] + [b""] * (3 - len(words[i:i + 3])):
                value = number_text(text.decode("latin-1"))
                if value is None:
                    raise SceneError(str(path), f"bad STL vertex coordinate '{text.decode('latin-1')}'")
                position.append(value)
            i += 3
            facet.append(position)
        elif word == b"endloop":
            if len(facet) < 3:
                raise SceneError(str(path), "an STL facet needs at least three vertices")
            triangles += [[facet[0], facet[k], facet[k + 1]] for k in range(1, len(facet) - 1)]
            check_element_count(path, len(triangles), "triangles")
            facet = []
    with np.errstate(over="ignore"):
        corners = np.asarray(triangles, dtype=np.float64).astype(np.float32).reshape(-1, 3, 3)
    return _welded(path, corners)


def read_stl(path: Path) -> TriangleMesh:
    data = read_mesh_bytes(path)
    if len(data) >= _HEADER_BYTES:
        count = int(np.frombuffer(data, "<u4", 1, 80)[0])
        if len(data) == _HEADER_BYTES + count * _TRIANGLE.itemsize:
            return _welded(path, np.frombuffer(data, _TRIANGLE, count, _HEADER_BYTES)["corners"])
    if not data.startswith(b"solid"):
        raise SceneError(str(path), "not an STL file: binary STL files are 84 bytes and 50 a triangle, and ASCII "
                                    "ones start with 'solid'")
    return _ascii(path, data)
