"""Renderer methods for geometry: every kind the library's programs know, from numpy arrays.

Arrays of any integer or float dtype and memory order are converted once to the dense float32 /
uint32 layouts of the library's buffers (see quillray7.h and records.h) and validated first, so a
bad argument raises ValueError naming it before anything reaches the library. The library copies
the data: the arrays may be reused when a call returns.
"""

from __future__ import annotations

import contextlib
import ctypes
from dataclasses import dataclass

import numpy as np

from . import _arrays, colors as _colors
from ._errortext import ErrorText, check
from ._native import QR7Float3, lib

NO_GEOMETRY = 0xFFFFFFFF

KIND_PARTICLES = 1
KIND_PARTICLES_WITH_AXES = 4
KIND_BEZIER = 5
KIND_PARALLELOGRAMS = 7
KIND_PARALLELEPIPEDS = 8
KIND_MESH = 10
# B-spline bases of curves: kind code and degree (control points per segment - 1).
CURVE_BASES = {"linear": (11, 1), "quadratic": (12, 2), "cubic": (13, 3)}

SPHERE = "primitives.cu::__intersection__sphere"
SPHERE_AXES = "primitives.cu::__intersection__sphere_axes"
PARALLELOGRAM = "primitives.cu::__intersection__parallelogram"
PARALLELEPIPED = "primitives.cu::__intersection__parallelepiped"
BEZIER = "primitives.cu::__intersection__bezier"

_FLOAT3_SIZE = 12
_INDEX3_SIZE = 12


@dataclass
class Buffer:
    """One of a geometry's data buffers (ids 0 to 6): a dense array, one element per row."""

    id: int
    array: np.ndarray

    @property
    def element_size(self) -> int:
        return self.array.nbytes // len(self.array)


def _u32s(values: list[int]):
    return (ctypes.c_uint32 * len(values))(*values)


def _positive(name: str, values: np.ndarray) -> np.ndarray:
    if (values <= 0).any():
        raise ValueError(f"{name} must be positive")
    return values


def _mesh_attribute(name: str, values, width: int, faces_name: str, faces, vertex_count: int, face_count: int):
    """Per-vertex normals or texture coordinates, with their own triangles or the mesh's."""
    if values is None:
        if faces is not None:
            raise ValueError(f"{faces_name} is given without {name}")
        return None, None
    if faces is None:
        return _arrays.vectors(name, values, width, vertex_count), None
    array = _arrays.vectors(name, values, width)
    return array, _arrays.indices(faces_name, faces, (3,), len(array), name, face_count)


def _untied(per_vertex: list[np.ndarray], primitive_count: int) -> list[np.ndarray]:
    """The library reads a buffer 1 with as many colours as vertices as one colour per vertex
    unless there are as many primitives too, when it is one per primitive: a copy of the last
    vertex that no primitive uses (with its colour) tells the two apart."""
    if len(per_vertex[0]) != primitive_count:
        return per_vertex
    return [np.concatenate([array, array[-1:]]) for array in per_vertex]


def _strand_of_segments(segments: np.ndarray) -> np.ndarray:
    """The strand of each segment, numbered from 0: a strand ends where the next segment does not
    start one point after it."""
    breaks = np.diff(segments.astype(np.int64)) != 1
    return np.concatenate([[0], np.cumsum(breaks)])


def _curve_colors(colors, scalars, cmap, clim, segments: np.ndarray, degree: int, count: int) -> np.ndarray | None:
    """A colour per control point from `colors` or `scalars` given per point, or per strand and
    then repeated on every point of the strand's segments."""
    given = colors if scalars is None else scalars
    both = colors is not None and scalars is not None  # refused by primitive_colors
    if given is None or both or np.ndim(given) == 0 or len(given) == count:
        return _colors.primitive_colors(colors, scalars, cmap, clim, count, "control point")
    strands = _strand_of_segments(segments)
    strand_count = int(strands[-1]) + 1
    if len(given) != strand_count:
        name = "colors" if scalars is None else "scalars"
        raise ValueError(f"{name} has {len(given)} elements: curves take one per control point ({count}) or one "
                         f"per strand ({strand_count})")
    per_strand = _colors.primitive_colors(colors, scalars, cmap, clim, strand_count, "strand")
    per_point = np.zeros((count, 3), dtype=np.float32)  # points outside every segment are never seen
    per_point[segments[:, np.newaxis] + np.arange(degree + 1)] = per_strand[strands][:, np.newaxis]
    return per_point


def _address_and_count(array: np.ndarray | None) -> tuple[int | None, int]:
    return (None, 0) if array is None else (array.ctypes.data, len(array))


def _corner_points(corners: np.ndarray, *edges: np.ndarray) -> np.ndarray:
    """Every corner of the boxes spanned by `edges` from `corners`."""
    points = [corners]
    for edge in edges:
        points = points + [p + edge for p in points]
    return np.concatenate(points)


class GeometryMixin:
    """Part of Renderer. Every method returns the new geometry's id (process-wide).

    Colours (see quillray7.colors for what the values mean: floats linear, 0-255 integers 8-bit
    sRGB, RGB or RGBA): `color` is the geometry's constant colour, which the library's materials
    multiply with their base colour. Custom primitives (spheres, parallelograms, parallelepipeds,
    Bezier tubes) also take one colour per primitive on top: `colors`, (N, 3) or (N, 4), or
    `scalars`, N numbers mapped through the colormap `cmap` (a matplotlib name or object, or a
    built-in map; default viridis) between the limits `clim` = (lo, hi) (default their range).
    Meshes and curves take `colors` or `scalars` (with `cmap` and `clim`) per vertex or control
    point instead, interpolated across each triangle and along each segment; curves also take
    one per strand.
    """

    # ---- custom primitives ----------------------------------------------------------------------

    def spheres(self, centres, radii, material: int, *, axes=None, color=None, colors=None, scalars=None,
                cmap=None, clim=None, intersection: str | None = None) -> int:
        """Particles: (N, 3) centres, N radii (or one for all). `axes`: two (N, 3) arrays of
        orthonormal axes that orient each sphere's surface coordinates."""
        centres = _arrays.vectors("centres", centres, 3)
        count = len(centres)
        radii = _positive("radii", _arrays.floats("radii", radii, count=count))
        buffers = [Buffer(0, centres), Buffer(4, radii)]
        bounds = (centres - radii[:, np.newaxis], centres + radii[:, np.newaxis])
        colors = _colors.primitive_colors(colors, scalars, cmap, clim, count)
        if axes is None:
            return self._primitives(KIND_PARTICLES, intersection or SPHERE, buffers, material, color, colors, bounds)
        if len(axes) != 2:
            raise ValueError("axes must be two (N, 3) arrays")
        buffers += [Buffer(2, _arrays.vectors("axes[0]", axes[0], 3, count)),
                    Buffer(3, _arrays.vectors("axes[1]", axes[1], 3, count))]
        return self._primitives(KIND_PARTICLES_WITH_AXES, intersection or SPHERE_AXES, buffers, material, color,
                                colors, bounds)

    def parallelograms(self, corners, u, v, material: int, *, color=None, colors=None, scalars=None, cmap=None,
                       clim=None, intersection: str | None = None) -> int:
        """(N, 3) corners and edges u, v; the front faces the side u x v points to."""
        corners = _arrays.vectors("corners", corners, 3)
        count = len(corners)
        buffers = [Buffer(0, corners), Buffer(2, _arrays.vectors("u", u, 3, count)),
                   Buffer(3, _arrays.vectors("v", v, 3, count))]
        points = _corner_points(*(buffer.array for buffer in buffers))
        colors = _colors.primitive_colors(colors, scalars, cmap, clim, count)
        return self._primitives(KIND_PARALLELOGRAMS, intersection or PARALLELOGRAM, buffers, material, color, colors,
                                (points, points))

    def parallelepipeds(self, corners, u, v, w, material: int, *, color=None, colors=None, scalars=None, cmap=None,
                        clim=None, intersection: str | None = None) -> int:
        """(N, 3) corners and edges u, v, w (the library turns w to the side of u x v)."""
        corners = _arrays.vectors("corners", corners, 3)
        count = len(corners)
        buffers = [Buffer(0, corners), Buffer(2, _arrays.vectors("u", u, 3, count)),
                   Buffer(3, _arrays.vectors("v", v, 3, count)), Buffer(4, _arrays.vectors("w", w, 3, count))]
        points = _corner_points(*(buffer.array for buffer in buffers))
        colors = _colors.primitive_colors(colors, scalars, cmap, clim, count)
        return self._primitives(KIND_PARALLELEPIPEDS, intersection or PARALLELEPIPED, buffers, material, color,
                                colors, (points, points))

    def bezier_tubes(self, control_points, radii, material: int, *, color=None, colors=None, scalars=None,
                     cmap=None, clim=None, intersection: str | None = None) -> int:
        """Cubic Bezier tubes: (N, 4, 3) control points, radii at both ends as (N, 2) (or one
        radius for all); the radius varies linearly along each segment."""
        points = _arrays.floats("control_points", control_points, (4, 3))
        count = len(points)
        if np.ndim(radii) == 0:
            radii = np.full((count, 2), radii)
        radii = _positive("radii", _arrays.floats("radii", radii, (2,), count))
        buffers = [Buffer(buffer, np.ascontiguousarray(points[:, k])) for k, buffer in enumerate((0, 3, 5, 6))]
        reach = radii.max(axis=1)[:, np.newaxis, np.newaxis]  # the curve lies in its control points' hull
        bounds = ((points - reach).reshape(-1, 3), (points + reach).reshape(-1, 3))
        colors = _colors.primitive_colors(colors, scalars, cmap, clim, count)
        return self._primitives(KIND_BEZIER, intersection or BEZIER, buffers + [Buffer(4, radii)], material, color,
                                colors, bounds)

    # ---- meshes and curves ----------------------------------------------------------------------

    def mesh(self, vertices, faces, material: int, *, normals=None, normal_faces=None, uvs=None, uv_faces=None,
             color=None, colors=None, scalars=None, cmap=None, clim=None) -> int:
        """A triangle mesh: (V, 3) vertices and (F, 3) vertex indices. `normals` (3 floats) and
        `uvs` (2 floats) are per vertex, or indexed by their own (F, 3) `normal_faces` /
        `uv_faces`. `colors`: (V, 3) or (V, 4), a colour per vertex, or `scalars`: V numbers
        through `cmap` between `clim`, blended across each triangle."""
        vertices = _arrays.vectors("vertices", vertices, 3)
        faces = _arrays.indices("faces", faces, (3,), len(vertices), "vertices")
        normals, normal_faces = _mesh_attribute("normals", normals, 3, "normal_faces", normal_faces, len(vertices),
                                                len(faces))
        uvs, uv_faces = _mesh_attribute("uvs", uvs, 2, "uv_faces", uv_faces, len(vertices), len(faces))
        colors = _colors.primitive_colors(colors, scalars, cmap, clim, len(vertices), "vertex")
        if colors is not None:
            vertices, colors = _untied([vertices, colors], len(faces))
        attributes = [(lib.ApiUploadGeometryMeshNormals, "normals", normals, normal_faces),
                      (lib.ApiUploadGeometryMeshTexCoords, "uvs", uvs, uv_faces)]
        declared = [(0, _FLOAT3_SIZE), (2, _INDEX3_SIZE)]
        for buffer, size, array in ((1, _FLOAT3_SIZE, colors), (3, _FLOAT3_SIZE, normals),
                                    (4, _INDEX3_SIZE, normal_faces), (5, 8, uvs), (6, _INDEX3_SIZE, uv_faces)):
            if array is not None:
                declared.append((buffer, size))
        ids, sizes = zip(*declared)
        tracer = self._tracer()
        error = ErrorText()
        geometry = lib.ApiSetupTrianglesGeometry(tracer, KIND_MESH, _u32s(ids), _u32s(sizes), len(ids),
                                                 self._library_material(material), error.buffer)
        check(geometry != NO_GEOMETRY, "creating a mesh", error)
        with self._deleted_on_failure(geometry):
            error = ErrorText()
            ok = lib.ApiUploadGeometryMeshFaces(tracer, geometry, vertices.ctypes.data, len(vertices),
                                                faces.ctypes.data, len(faces), error.buffer) == 1
            check(ok, "uploading the mesh's vertices and faces", error)
            for upload, what, values, indices in attributes:
                if values is not None:
                    error = ErrorText()
                    ok = upload(tracer, geometry, *_address_and_count(values), *_address_and_count(indices),
                                error.buffer) == 1
                    check(ok, f"uploading the mesh's {what}", error)
            if colors is not None:
                self._upload(geometry, [Buffer(1, colors)])
            self._set_color(geometry, color)
        self._bounds.add(geometry, vertices, vertices)
        self._geometry_materials[geometry] = int(material)
        return geometry

    def add_mesh(self, mesh, material: int, *, color=None, colors=None, scalars=None, cmap=None, clim=None) -> int:
        """A mesh from quillray7.load_mesh (or anything with its fields), as `mesh` takes it."""
        return self.mesh(mesh.vertices, mesh.faces, material, normals=mesh.normals, normal_faces=mesh.normal_faces,
                         uvs=mesh.uvs, uv_faces=mesh.uv_faces, color=color, colors=colors, scalars=scalars,
                         cmap=cmap, clim=clim)

    def curves(self, points, radii, material: int, *, basis: str = "cubic", segments=None, color=None,
               colors=None, scalars=None, cmap=None, clim=None) -> int:
        """Round curves through (P, 3) control points with one radius each (or one for all).
        `basis`: linear, quadratic or cubic (B-splines). `segments`: the first control point of
        each segment; by default one strand through all points. A strand is a run of segments
        each starting one point after the one before. `colors` ((P, 3) or (P, 4)) or `scalars`
        (P numbers, through `cmap` between `clim`): one per control point, blended along each
        segment by its basis; or one per strand, given to every point of the strand."""
        if basis not in CURVE_BASES:
            raise ValueError(f"basis must be one of {', '.join(CURVE_BASES)}, not {basis!r}")
        kind, degree = CURVE_BASES[basis]
        points = _arrays.vectors("points", points, 3)
        count = len(points)
        if count <= degree:
            raise ValueError(f"points: a {basis} curve needs at least {degree + 1} control points, not {count}")
        radii = _positive("radii", _arrays.floats("radii", radii, count=count))
        if segments is None:
            segments = np.arange(count - degree, dtype=np.uint32)
        segments = _arrays.indices("segments", segments, (), count, "points")
        if int(segments.max()) + degree >= count:
            raise ValueError(f"segments: a {basis} segment starting at point {segments.max()} needs "
                             f"{degree + 1} control points, but points has {count}")
        per_point = [Buffer(0, points), Buffer(4, radii)]
        colors = _curve_colors(colors, scalars, cmap, clim, segments, degree, count)
        if colors is not None:
            arrays = _untied([points, radii, colors], len(segments))
            per_point = [Buffer(buffer, array) for buffer, array in zip((0, 4, 1), arrays)]
        ids = [buffer.id for buffer in per_point] + [2]
        sizes = [buffer.element_size for buffer in per_point] + [4]
        tracer = self._tracer()
        error = ErrorText()
        geometry = lib.ApiSetupBSplinesGeometry(tracer, kind, _u32s(ids), _u32s(sizes), len(ids),
                                                self._library_material(material), error.buffer)
        check(geometry != NO_GEOMETRY, "creating curves", error)
        with self._deleted_on_failure(geometry):
            self._upload(geometry, per_point)
            error = ErrorText()
            ok = lib.ApiUploadGeometryBSplineIdx(tracer, geometry, segments.ctypes.data, len(segments),
                                                 error.buffer) == 1
            check(ok, "uploading the curves' segments", error)
            self._set_color(geometry, color)
        self._bounds.add(geometry, points - radii[:, np.newaxis], points + radii[:, np.newaxis])
        self._geometry_materials[geometry] = int(material)
        return geometry

    # ---- changing and removing geometry ---------------------------------------------------------

    def set_geometry_color(self, geometry: int, color) -> None:
        self._set_color(geometry, color)

    def set_geometry_material(self, geometry: int, material: int) -> None:
        """Checked when the scene is next compiled."""
        check(lib.ApiSetupGeometryMaterial(self._tracer(), int(geometry), self._library_material(material)) == 1,
              f"setting the material of geometry {geometry}")
        self._geometry_materials[int(geometry)] = int(material)

    def set_displacement_texture(self, geometry: int, texture: int) -> None:
        check(lib.ApiSetupDisplacementTexture(self._tracer(), int(geometry), int(texture)) == 1,
              f"setting displacement texture {texture} of geometry {geometry}")

    def download_buffer(self, geometry: int, buffer: int) -> np.ndarray:
        """A copy of a custom-primitive geometry's buffer as the library holds it (axes of
        particles normalised, edges w of parallelepipeds turned)."""
        layout = self._primitive_layouts.get(geometry, {}).get(buffer)
        if layout is None:
            raise ValueError(f"geometry {geometry} of this renderer has no custom-primitive buffer {buffer}")
        dtype, shape = layout
        out = np.empty(shape, dtype=dtype)
        error = ErrorText()
        ok = lib.ApiDownloadGeometryBuffer(self._tracer(), int(geometry), 0, int(buffer), out.ctypes.data,
                                           error.buffer) == 1
        check(ok, f"downloading buffer {buffer} of geometry {geometry}", error)
        return out

    def delete_geometry(self, geometry: int) -> None:
        check(lib.ApiDeleteGeometry(self._tracer(), int(geometry), None) == 1, f"deleting geometry {geometry}")
        self._primitive_layouts.pop(geometry, None)
        self._bounds.remove(geometry)
        self._geometry_materials.pop(geometry, None)

    # ---- calls ----------------------------------------------------------------------------------

    def _primitives(self, kind: int, program: str, buffers: list[Buffer], material: int, color, colors,
                    bounds: tuple[np.ndarray, np.ndarray]) -> int:
        if colors is not None:
            buffers = buffers + [Buffer(1, _arrays.vectors("colors", colors, 3, len(buffers[0].array)))]
        ids = _u32s([buffer.id for buffer in buffers])
        sizes = _u32s([buffer.element_size for buffer in buffers])
        error = ErrorText()
        geometry = lib.ApiSetupPrimitivesGeometry(self._tracer(), kind, program.encode(), ids, sizes, len(buffers),
                                                  self._library_material(material), error.buffer)
        check(geometry != NO_GEOMETRY, f"creating primitives of '{program}'", error)
        with self._deleted_on_failure(geometry):
            self._upload(geometry, buffers)
            self._set_color(geometry, color)
        self._primitive_layouts[geometry] = {buffer.id: (buffer.array.dtype, buffer.array.shape) for buffer in buffers}
        self._bounds.add(geometry, *bounds)
        self._geometry_materials[geometry] = int(material)
        return geometry

    def _upload(self, geometry: int, buffers: list[Buffer]) -> None:
        ids = _u32s([buffer.id for buffer in buffers])
        data = (ctypes.c_void_p * len(buffers))(*(buffer.array.ctypes.data for buffer in buffers))
        error = ErrorText()
        ok = lib.ApiUploadGeometryBuffers(self._tracer(), geometry, len(buffers[0].array), ids, data, len(buffers),
                                          error.buffer) == 1
        check(ok, f"uploading the buffers of geometry {geometry}", error)

    def _set_color(self, geometry: int, color) -> None:
        if color is None:
            return
        rgb = QR7Float3(*_arrays.vector("color", _colors.linear_colors("color", color)[0], 3).tolist())
        ok = lib.ApiSetupConstColor(self._tracer(), int(geometry), rgb) == 1
        check(ok, f"setting the colour of geometry {geometry}")

    @contextlib.contextmanager
    def _deleted_on_failure(self, geometry: int):
        """Removes a geometry whose set-up fails half-way, so no half-uploaded geometry renders."""
        try:
            yield
        except BaseException:
            lib.ApiDeleteGeometry(self._tracer(), geometry, None)
            raise
