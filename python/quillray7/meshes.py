"""Triangle meshes from files, as numpy arrays: ``load_mesh`` reads what a scene file's mesh
``file`` may name (OBJ, PLY, STL) with the scene reader's checks and messages, and VTK / VTU
files through meshio (python3-meshio), with the same bounds. ``Renderer.add_mesh`` takes the
result."""

from __future__ import annotations

import os
from pathlib import Path
from typing import NamedTuple

import numpy as np

from .scene.errors import SceneError
from .scene.input_files import cannot_open, errno_reason, require_regular_file
from .scene.mesh_files import MAX_MESH_FILE_BYTES, check_element_count, check_mesh, read_mesh_bytes, read_mesh_file
from .scene.normals import compute_normals, crease_angle
from .scene.obj_reader import TriangleMesh

_MESHIO_EXTENSIONS = (".vtk", ".vtu")


class Mesh(NamedTuple):
    """Triangles of vertex indices; normals and texture coordinates, when the file has them (or
    normals were computed), come with triangles of their own indices, as Renderer.mesh takes
    them."""

    vertices: np.ndarray  # (V, 3) float32
    faces: np.ndarray  # (F, 3) uint32
    normals: np.ndarray | None = None  # (N, 3) float32
    normal_faces: np.ndarray | None = None  # (F, 3) uint32
    uvs: np.ndarray | None = None  # (T, 2) float32; v = 0 is the texture's top row
    uv_faces: np.ndarray | None = None  # (F, 3) uint32


def _fan(cells: np.ndarray) -> np.ndarray:
    """Polygons of k corners, (C, k), as a fan of triangles around each first corner."""
    k = cells.shape[1]
    return np.stack([np.repeat(cells[:, :1], k - 2, axis=1), cells[:, 1:-1], cells[:, 2:]], axis=2).reshape(-1, 3)


def _read_meshio(path: Path) -> TriangleMesh:
    """The surface cells (triangles, quads, polygons) of a VTK or VTU file, polygons cut into
    fans; point data "Normals" (or "normals") of one normal per point are the normals."""
    try:
        import meshio
    except ImportError:
        raise SceneError(str(path), "reading VTK and VTU files needs meshio (python3-meshio)") from None
    require_regular_file(path)
    size = path.stat().st_size
    if size > MAX_MESH_FILE_BYTES:
        raise SceneError(str(path), f"the file is {size} bytes, more than a mesh file may be ({MAX_MESH_FILE_BYTES})")
    if path.suffix.lower() == ".vtu" and b"compressor=" in read_mesh_bytes(path):
        raise SceneError(str(path), "compressed VTU files are not read: their arrays inflate without a bound")
    try:
        data = meshio.read(path)
    except Exception as error:  # meshio raises whatever its parsers raise
        raise SceneError(str(path), f"cannot read the mesh: {error}") from None
    check_element_count(path, len(data.points), "vertices")
    polygons = [block.data for block in data.cells
                if block.data.ndim == 2 and block.data.shape[1] >= 3 and block.type in ("triangle", "quad", "polygon")]
    faces = np.concatenate([_fan(np.asarray(p, dtype=np.int64)) for p in polygons]) if polygons else np.empty((0, 3))
    check_element_count(path, len(faces), "triangles")
    if (faces < 0).any():
        raise SceneError(str(path), "a cell names a negative vertex index")
    points = np.asarray(data.points, dtype=np.float64)
    if points.ndim != 2 or points.shape[1] not in (2, 3):
        raise SceneError(str(path), "the points are not 2 or 3 coordinates each")
    vertices = np.zeros((len(points), 3), dtype=np.float32)
    with np.errstate(over="ignore"):
        vertices[:, :points.shape[1]] = points
    mesh = TriangleMesh(vertices, faces.astype(np.uint32).reshape(-1, 3))
    normals = data.point_data.get("Normals", data.point_data.get("normals"))
    if normals is not None and np.shape(normals) == (len(points), 3):
        mesh.normals, mesh.normal_faces = np.asarray(normals, dtype=np.float32), mesh.faces
    check_mesh(path, mesh)
    return mesh


def load_mesh(path: str | os.PathLike, normals=None) -> Mesh:
    """The triangle mesh in an OBJ, PLY, STL, VTK or VTU file (by its extension; any other is
    read as OBJ, as scene files do). `normals`: "flat", "smooth" or a crease angle in degrees
    computes normals for a mesh that has none (a mesh with normals keeps its own); None leaves
    them out. Raises SceneError naming the file for a file that cannot be read."""
    path = Path(path)
    reader = _read_meshio if path.suffix.lower() in _MESHIO_EXTENSIONS else read_mesh_file
    try:
        mesh = reader(path)
    except OSError as error:
        raise SceneError("", cannot_open("file", path, errno_reason(error.errno))) from None
    if normals is not None:
        try:
            crease_angle(normals)
            if mesh.normals is None:
                mesh.normals, mesh.normal_faces = compute_normals(mesh.vertices, mesh.faces, normals)
        except ValueError as error:
            raise SceneError(str(path), str(error)) from None
    return Mesh(mesh.vertices, mesh.faces, mesh.normals, mesh.normal_faces, mesh.uvs, mesh.uv_faces)
