"""Triangle meshes from OBJ files, read as qr7-render reads them: `v`, `vn`, `vt` and `f` lines;
everything else is skipped."""

from __future__ import annotations

import re
from dataclasses import dataclass
from pathlib import Path

import numpy as np

from .errors import SceneError
from .input_files import require_regular_file

_INDEX = re.compile(r"[+-]?[0-9]+")
_INT64 = (-(2**63), 2**63 - 1)


@dataclass
class TriangleMesh:
    """Normals and texture coordinates come with their own triangles of indices, as OBJ corners
    name them; both are None unless every corner of every face names one."""

    vertices: np.ndarray  # (V, 3) float32
    faces: np.ndarray  # (F, 3) uint32 vertex indices
    normals: np.ndarray | None = None  # (N, 3) float32
    normal_faces: np.ndarray | None = None  # (F, 3) uint32
    uvs: np.ndarray | None = None  # (T, 2) float32; v = 0 is the texture's first (top) row
    uv_faces: np.ndarray | None = None  # (F, 3) uint32


def _floats(values: list, width: int) -> np.ndarray:
    return np.asarray(values, dtype=np.float32).reshape(-1, width)


def _indices(values: list) -> np.ndarray:
    return np.asarray(values, dtype=np.uint32).reshape(-1, 3)


class _ObjParser:
    def __init__(self, path: Path) -> None:
        self.path = path
        self.line = 0
        self.vertices: list[np.ndarray] = []
        self.normals: list[np.ndarray] = []
        self.uvs: list[list[np.float32]] = []
        self.faces: list[list[int]] = []
        self.normal_faces: list[list[int]] = []
        self.uv_faces: list[list[int]] = []
        self.every_corner_has_normal = True
        self.every_corner_has_uv = True

    def fail(self, reason: str):
        raise SceneError(f"{self.path}:{self.line}", reason)

    def parse(self) -> TriangleMesh:
        require_regular_file(self.path)
        with open(self.path, encoding="utf-8", errors="replace", newline="\n") as file:  # lines end at \n only
            for self.line, text in enumerate(file, start=1):
                self.parse_line(text.split())
        mesh = TriangleMesh(_floats(self.vertices, 3), _indices(self.faces))
        if self.every_corner_has_normal and self.normals:
            mesh.normals, mesh.normal_faces = _floats(self.normals, 3), _indices(self.normal_faces)
        if self.every_corner_has_uv and self.uvs:
            mesh.uvs, mesh.uv_faces = _floats(self.uvs, 2), _indices(self.uv_faces)
        return mesh

    def parse_line(self, words: list[str]) -> None:
        keyword = words[0] if words else ""
        if keyword == "v":
            self.vertices.append(self.numbers(words[1:], 3, "a vertex needs three finite coordinates"))
        elif keyword == "vn":
            self.normals.append(self.numbers(words[1:], 3, "a normal needs three finite coordinates"))
        elif keyword == "vt":
            u, v = self.numbers(words[1:], 2, "a texture coordinate needs two finite numbers")
            self.uvs.append([u, np.float32(1.0) - v])  # OBJ counts v up from the image's bottom row
        elif keyword == "f":
            self.face(words[1:])

    def numbers(self, words: list[str], count: int, reason: str) -> np.ndarray:
        """The first `count` words as float32 numbers, each finite in that type."""
        try:
            values = np.asarray([float(word) for word in words[:count]])
        except ValueError:
            values = np.empty(0)
        with np.errstate(over="ignore"):
            values = values.astype(np.float32)
        if len(values) != count or not np.isfinite(values).all():
            self.fail(reason)
        return values

    def face(self, words: list[str]) -> None:
        corners = [self.corner(word) for word in words]
        if len(corners) < 3:
            self.fail("a face needs at least three corners")
        # More than three corners make a fan around the first.
        for i in range(1, len(corners) - 1):
            self.triangle(corners[0], corners[i], corners[i + 1])

    def triangle(self, *corners: tuple[int, int | None, int | None]) -> None:
        vertices, uvs, normals = zip(*corners)
        self.faces.append(list(vertices))
        self.every_corner_has_normal = self.every_corner_has_normal and None not in normals
        self.every_corner_has_uv = self.every_corner_has_uv and None not in uvs
        if self.every_corner_has_normal:
            self.normal_faces.append(list(normals))
        if self.every_corner_has_uv:
            self.uv_faces.append(list(uvs))

    def corner(self, corner: str) -> tuple[int, int | None, int | None]:
        """The zero-based vertex, texture-coordinate and normal indices of a corner "v", "v/vt",
        "v//vn" or "v/vt/vn". A texture coordinate or normal that was not defined before leaves
        the corner without one (the mesh then has none), as older files had."""
        vertex, *rest = corner.split("/", 2)
        uv, normal = (rest + ["", ""])[:2]
        vertex_index = self.index(corner, vertex, len(self.vertices))
        if vertex_index is None:
            self.fail(f"face corner {corner} names no vertex defined before it")
        return (vertex_index, self.index(corner, uv, len(self.uvs)) if uv else None,
                self.index(corner, normal, len(self.normals)) if normal else None)

    def index(self, corner: str, text: str, defined: int) -> int | None:
        """One index of a corner among `defined` entries, zero-based; negative indices count back
        from the last entry defined so far."""
        # Longer texts are beyond 64 bits anyway, and int() refuses thousands of digits.
        if not _INDEX.fullmatch(text) or len(text) > 20 or not _INT64[0] <= int(text) <= _INT64[1]:
            self.fail(f"bad face corner '{corner}'")
        index = int(text)
        zero_based = defined + index if index < 0 else index - 1
        return zero_based if index != 0 and 0 <= zero_based < defined else None


def read_obj(path: Path) -> TriangleMesh:
    """The triangles of the OBJ file at `path`."""
    return _ObjParser(path).parse()
