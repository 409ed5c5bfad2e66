"""Triangle meshes from the files a scene names, as qr7-render reads them: OBJ by its own reader,
PLY, STL and glTF by theirs. Meshes from these files are bounded (file size, vertex and triangle
counts) and checked (finite values, indices within the vertices) before they reach the library."""

from __future__ import annotations

import re
from pathlib import Path

import numpy as np

from .errors import SceneError
from .input_files import read_regular_file, require_regular_file
from .obj_reader import TriangleMesh, read_obj

MAX_MESH_FILE_BYTES = 1 << 28  # 256 MiB
MAX_MESH_ELEMENTS = 1 << 26  # vertices, and triangles

# Numbers in ASCII PLY and STL files, as qr7-render takes them: no hexadecimal, no underscores.
_NUMBER = re.compile(r"[-+]?(([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?|nan|inf|infinity)", re.IGNORECASE)


def number_text(word: str) -> float | None:
    """The value of a number written as text, or None when it is not one."""
    return float(word) if _NUMBER.fullmatch(word) else None


def read_mesh_bytes(path: Path) -> bytes:
    """The bytes of a mesh file, refused beyond MAX_MESH_FILE_BYTES."""
    require_regular_file(path)
    size = path.stat().st_size if path.exists() else 0
    if size > MAX_MESH_FILE_BYTES:
        raise SceneError(str(path), f"the file is {size} bytes, more than a mesh file may be ({MAX_MESH_FILE_BYTES})")
    return read_regular_file(path)


def check_element_count(path: Path, count: int, what: str) -> None:
    if count > MAX_MESH_ELEMENTS:
        raise SceneError(str(path), f"more than {MAX_MESH_ELEMENTS} {what}")


def _check_finite(path: Path, values: np.ndarray | None, what: str) -> None:
    if values is None:
        return
    bad = np.flatnonzero(~np.isfinite(values).all(axis=1))
    if bad.size:
        raise SceneError(str(path), f"{what} {int(bad[0])} is not finite")


def check_mesh(path: Path, mesh: TriangleMesh) -> None:
    """Refuses a mesh without triangles, non-finite values and indices beyond the vertices."""
    if len(mesh.faces) == 0:
        raise SceneError(str(path), "the mesh has no triangles")
    _check_finite(path, mesh.vertices, "vertex")
    _check_finite(path, mesh.normals, "normal")
    _check_finite(path, mesh.uvs, "texture coordinate")
    flat = mesh.faces.reshape(-1)
    beyond = np.flatnonzero(flat >= len(mesh.vertices))
    if beyond.size:
        first = int(beyond[0])
        raise SceneError(str(path), f"triangle {first // 3} names vertex {int(flat[first])}, but there are "
                                    f"{len(mesh.vertices)} vertices")


def read_mesh_file(path: Path) -> TriangleMesh:
    """The mesh in the file, read by the reader its extension names (.ply, .stl, .gltf, .glb, in
    any case); any other name is read as an OBJ file."""
    from .gltf_reader import read_gltf
    from .ply_reader import read_ply
    from .stl_reader import read_stl

    reader = {".ply": read_ply, ".stl": read_stl, ".gltf": read_gltf, ".glb": read_gltf}.get(path.suffix.lower())
    if reader is None:
        return read_obj(path)
    mesh = reader(path)
    check_mesh(path, mesh)
    return mesh
