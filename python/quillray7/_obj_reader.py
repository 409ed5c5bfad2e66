"""Triangle meshes from OBJ files: `v` lines and `f` lines; everything else is skipped."""

from __future__ import annotations

import math
from pathlib import Path

import numpy as np

from ._scene_json import SceneError


class _ObjParser:
    def __init__(self, path: Path) -> None:
        self.path = path
        self.line = 0
        self.vertices: list[list[float]] = []
        self.faces: list[list[int]] = []

    def fail(self, reason: str):
        raise SceneError(f"{self.path}:{self.line}", reason)

    def parse(self) -> tuple[np.ndarray, np.ndarray]:
        with open(self.path, encoding="utf-8", errors="replace") as file:
            for self.line, text in enumerate(file, start=1):
                words = text.split()
                if words and words[0] == "v":
                    self.vertex(words[1:])
                elif words and words[0] == "f":
                    self.face(words[1:])
        return (np.asarray(self.vertices, dtype=np.float32).reshape(-1, 3),
                np.asarray(self.faces, dtype=np.uint32).reshape(-1, 3))

    def vertex(self, words: list[str]) -> None:
        try:
            coordinates = [float(word) for word in words[:3]]
        except ValueError:
            coordinates = []
        if len(coordinates) != 3 or not all(math.isfinite(c) for c in coordinates):
            self.fail("a vertex needs three finite coordinates")
        self.vertices.append(coordinates)

    def face(self, corners: list[str]) -> None:
        indices = [self.vertex_index(corner) for corner in corners]
        if len(indices) < 3:
            self.fail("a face needs at least three corners")
        # More than three corners make a fan around the first.
        self.faces.extend([indices[0], indices[i], indices[i + 1]] for i in range(1, len(indices) - 1))

    def vertex_index(self, corner: str) -> int:
        """Corners are "v", "v/vt", "v//vn" or "v/vt/vn"; negative indices count back from the
        last vertex read so far."""
        try:
            index = int(corner.split("/", 1)[0])
        except ValueError:
            self.fail(f"bad face corner '{corner}'")
        zero_based = len(self.vertices) + index if index < 0 else index - 1
        if index == 0 or not 0 <= zero_based < len(self.vertices):
            self.fail(f"face corner {index} names no vertex defined before it")
        return zero_based


def read_obj(path: Path) -> tuple[np.ndarray, np.ndarray]:
    """The (V, 3) float32 vertices and (F, 3) uint32 vertex indices of the OBJ file at `path`."""
    return _ObjParser(path).parse()
