"""The geometries of a scene file: each kind's fields read, counted and handed to the Renderer
method of that kind."""

from __future__ import annotations

from typing import Callable, NamedTuple

import numpy as np

from .arrays import read_floats, read_indices
from .fields import JsonField, SceneError, SceneFiles
from .mesh_files import read_mesh_file
from .normals import compute_normals, crease_angle
from .obj_reader import TriangleMesh

# The curve kinds and the basis that Renderer.curves takes for each.
_CURVE_BASES = {"curves_linear": "linear", "bspline_quadratic": "quadratic", "bspline_cubic": "cubic"}
_CURVE_DEGREES = {"linear": 1, "quadratic": 2, "cubic": 3}


def _radii(field: JsonField, components: int, files: SceneFiles) -> np.ndarray:
    """Radii of spheres, tubes and curves: a radius of zero or less describes no surface."""
    radii = read_floats(field, components, files)
    if not (radii > 0).all():
        field.fail("radii must be positive")
    return radii


class _Source:
    """One entry of `scene.geometries` being built."""

    def __init__(self, renderer, entry: JsonField, material: int, files: SceneFiles) -> None:
        self.renderer = renderer
        self.entry = entry
        self.material = material
        self.files = files

    def floats(self, name: str, components: int) -> np.ndarray:
        return (_radii if name == "radii" else read_floats)(self.entry.member(name), components, self.files)

    def elements(self, fields: list[tuple[str, int]]) -> list[np.ndarray]:
        """The per-primitive fields (name, floats per element), which must all have as many
        elements as the first."""
        arrays = []
        for name, components in fields:
            array = self.floats(name, components)
            if arrays and len(array) != len(arrays[0]):
                self.entry.member(name).fail(f'has {len(array)} elements, expected {len(arrays[0])} like '
                                             f'"{fields[0][0]}"')
            arrays.append(array)
        return arrays

    def primitives(self, fields: list[tuple[str, int]]) -> tuple[list[np.ndarray], np.ndarray | None]:
        """The fields of a custom-primitive kind, and its "colors" (one RGB per primitive, which
        every material multiplies into its colour) or None."""
        has_colours = self.entry.optional("colors") is not None
        arrays = self.elements(fields + [("colors", 3)] if has_colours else fields)
        return (arrays[:-1], arrays[-1]) if has_colours else (arrays, None)

    def vertex_colours(self, count: int, what: str) -> np.ndarray | None:
        """The "colors" of a mesh or curves: one RGB per vertex or control point, blended across
        each primitive, or None."""
        field = self.entry.optional("colors")
        if field is None:
            return None
        colours = read_floats(field, 3, self.files)
        if len(colours) != count:
            field.fail(f"has {len(colours)} elements, expected one per {what} ({count})")
        return colours

    def add(self, method: Callable, *arguments, **options) -> int:
        """`method`(*arguments, material, color=..., **options); its errors name the entry."""
        color = self.entry.optional("color")
        try:
            return method(*arguments, self.material, color=None if color is None else color.numbers(3), **options)
        except SceneError:
            raise
        except (ValueError, RuntimeError) as error:
            raise SceneError(self.entry.path, str(error)) from None


def _spheres(source: _Source) -> int:
    (centres, radii), colors = source.primitives([("centres", 3), ("radii", 1)])
    return source.add(source.renderer.spheres, centres, radii, colors=colors)


def _spheres_with_axes(source: _Source) -> int:
    (centres, radii, first, second), colors = source.primitives([("centres", 3), ("radii", 1), ("first_axes", 3),
                                                                ("second_axes", 3)])
    return source.add(source.renderer.spheres, centres, radii, axes=(first, second), colors=colors)


def _bezier(source: _Source) -> int:
    (*points, radii), colors = source.primitives([("p0", 3), ("p1", 3), ("p2", 3), ("p3", 3), ("radii", 2)])
    return source.add(source.renderer.bezier_tubes, np.stack(points, axis=1), radii, colors=colors)


def _parallelograms(source: _Source) -> int:
    arrays, colors = source.primitives([("corners", 3), ("u", 3), ("v", 3)])
    return source.add(source.renderer.parallelograms, *arrays, colors=colors)


def _parallelepipeds(source: _Source) -> int:
    arrays, colors = source.primitives([("corners", 3), ("u", 3), ("v", 3), ("w", 3)])
    return source.add(source.renderer.parallelepipeds, *arrays, colors=colors)


def _check_indices(field: JsonField, indices: np.ndarray, limit: int, what: str) -> None:
    """Refuses the first index, in the file's order, that is not below `limit`."""
    flat = indices.reshape(-1)
    beyond = np.flatnonzero(flat >= limit)
    if beyond.size:
        field.fail(f"index {int(flat[beyond[0]])} is out of range ({limit} {what})")


class _CornerAttribute(NamedTuple):
    """Per-corner values of an inline mesh: the field of the values, the field of their own
    triangles of indices, floats per value, and what the values are called in messages."""

    values: str
    faces: str
    components: int
    what: str


_NORMALS = _CornerAttribute("normals", "normal_faces", 3, "normals")
_UVS = _CornerAttribute("uvs", "uv_faces", 2, "texture coordinates")


def _corner_attribute(source: _Source, attribute: _CornerAttribute, vertices: np.ndarray,
                      faces: np.ndarray) -> tuple[np.ndarray | None, np.ndarray | None]:
    """The values with their own triangles, or one value per vertex indexed by the mesh's faces;
    None and None when the mesh has none."""
    value_field, face_field = source.entry.optional(attribute.values), source.entry.optional(attribute.faces)
    if value_field is None:
        if face_field is not None:
            face_field.fail(f'needs "{attribute.values}"')
        return None, None
    values = read_floats(value_field, attribute.components, source.files)
    if face_field is None:
        if len(values) != len(vertices):
            value_field.fail(f'has {len(values)} elements, expected one per vertex ({len(vertices)}) or '
                             f'"{attribute.faces}"')
        return values, faces
    value_faces = read_indices(face_field, 3, source.files)
    if len(value_faces) != len(faces):
        face_field.fail(f'has {len(value_faces)} triangles, expected {len(faces)} like "faces"')
    _check_indices(face_field, value_faces, len(values), attribute.what)
    return values, value_faces


def _mesh_of(source: _Source) -> TriangleMesh:
    file = source.entry.optional("file")
    if file is not None:
        mesh = source.files.read(file, read_mesh_file)
        if len(mesh.vertices) == 0 or len(mesh.faces) == 0:
            file.fail("the OBJ file has no vertices or no faces")
        return mesh
    vertices = source.floats("vertices", 3)
    faces_field = source.entry.member("faces")
    faces = read_indices(faces_field, 3, source.files)
    _check_indices(faces_field, faces, len(vertices), "vertices")
    mesh = TriangleMesh(vertices, faces)
    mesh.normals, mesh.normal_faces = _corner_attribute(source, _NORMALS, vertices, faces)
    mesh.uvs, mesh.uv_faces = _corner_attribute(source, _UVS, vertices, faces)
    return mesh


def _compute_normals(source: _Source, mesh: TriangleMesh) -> None:
    """"compute_normals": "flat", "smooth" or a crease angle in degrees, for a mesh without
    normals; a bad rule is refused even where the mesh's own normals leave it unused."""
    field = source.entry.optional("compute_normals")
    if field is None:
        return
    try:
        crease_angle(field.value)
        if mesh.normals is None:
            mesh.normals, mesh.normal_faces = compute_normals(mesh.vertices, mesh.faces, field.value)
    except ValueError as error:
        field.fail(str(error))


def _mesh(source: _Source) -> int:
    mesh = _mesh_of(source)
    _compute_normals(source, mesh)
    colors = source.vertex_colours(len(mesh.vertices), "vertex")
    return source.add(source.renderer.mesh, mesh.vertices, mesh.faces, normals=mesh.normals,
                      normal_faces=mesh.normal_faces, uvs=mesh.uvs, uv_faces=mesh.uv_faces, colors=colors)


def _curve_segments(source: _Source, point_count: int, degree: int) -> np.ndarray | None:
    """The segments' first control points; None when the field is left out: every run of
    degree + 1 consecutive points is then one."""
    field = source.entry.optional("segments")
    if field is None:
        if point_count <= degree:
            source.entry.member("points").fail(f"expected at least {degree + 1} points")
        return None
    segments = read_indices(field, 1, source.files)
    beyond = np.flatnonzero(segments.astype(np.int64) + degree >= point_count)
    if beyond.size:
        first = int(segments[beyond[0]])
        field.fail(f"segment at point {first} needs points up to {first + degree}, but there are {point_count}")
    return segments


def _curves(basis: str) -> Callable[[_Source], int]:
    def build(source: _Source) -> int:
        points = source.floats("points", 3)
        radii_field = source.entry.member("radii")
        radii = _radii(radii_field, 1, source.files)
        if len(radii) != len(points):
            radii_field.fail(f"has {len(radii)} radii, expected one per point ({len(points)})")
        segments = _curve_segments(source, len(points), _CURVE_DEGREES[basis])
        colors = source.vertex_colours(len(points), "point")
        return source.add(source.renderer.curves, points, radii, basis=basis, segments=segments, colors=colors)

    return build


_KINDS: dict[str, Callable[[_Source], int]] = {
    "spheres": _spheres,
    "spheres_with_axes": _spheres_with_axes,
    "bezier": _bezier,
    "parallelograms": _parallelograms,
    "parallelepipeds": _parallelepipeds,
    "mesh": _mesh,
    **{kind: _curves(basis) for kind, basis in _CURVE_BASES.items()},
}


def build_geometry(renderer, entry: JsonField, material_of: Callable[[JsonField], int], files: SceneFiles) -> int:
    """The id of the geometry that the entry of `scene.geometries` describes; `material_of` gives
    the material id its `material` field names."""
    kind = entry.member("kind")
    build = _KINDS.get(kind.string())
    if build is None:
        kind.fail(f'unknown geometry kind "{kind.value}" (expected one of {", ".join(sorted(_KINDS))})')
    return build(_Source(renderer, entry, material_of(entry.member("material")), files))
