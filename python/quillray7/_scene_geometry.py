"""The geometries of a scene file: each kind's fields read, counted and handed to the Renderer
method of that kind."""

from __future__ import annotations

from typing import Callable

import numpy as np

from ._obj_reader import read_obj
from ._scene_arrays import read_floats, read_indices
from ._scene_json import JsonField, SceneError, SceneFiles

# The curve kinds and the basis that Renderer.curves takes for each.
_CURVE_BASES = {"curves_linear": "linear", "bspline_quadratic": "quadratic", "bspline_cubic": "cubic"}
_CURVE_DEGREES = {"linear": 1, "quadratic": 2, "cubic": 3}


class _Source:
    """One entry of `scene.geometries` being built."""

    def __init__(self, renderer, entry: JsonField, material: int, files: SceneFiles) -> None:
        self.renderer = renderer
        self.entry = entry
        self.material = material
        self.files = files

    def floats(self, name: str, components: int) -> np.ndarray:
        return read_floats(self.entry.member(name), components, self.files)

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
    centres, radii = source.elements([("centres", 3), ("radii", 1)])
    return source.add(source.renderer.spheres, centres, radii)


def _spheres_with_axes(source: _Source) -> int:
    centres, radii, first, second = source.elements([("centres", 3), ("radii", 1), ("first_axes", 3),
                                                     ("second_axes", 3)])
    return source.add(source.renderer.spheres, centres, radii, axes=(first, second))


def _bezier(source: _Source) -> int:
    *points, radii = source.elements([("p0", 3), ("p1", 3), ("p2", 3), ("p3", 3), ("radii", 2)])
    return source.add(source.renderer.bezier_tubes, np.stack(points, axis=1), radii)


def _parallelograms(source: _Source) -> int:
    return source.add(source.renderer.parallelograms, *source.elements([("corners", 3), ("u", 3), ("v", 3)]))


def _parallelepipeds(source: _Source) -> int:
    return source.add(source.renderer.parallelepipeds,
                      *source.elements([("corners", 3), ("u", 3), ("v", 3), ("w", 3)]))


def _check_indices(field: JsonField, indices: np.ndarray, limit: int, what: str) -> None:
    if indices.size and int(indices.max()) >= limit:
        field.fail(f"index {int(indices.max())} is out of range ({limit} {what})")


def _mesh(source: _Source) -> int:
    file = source.entry.optional("file")
    if file is not None:
        vertices, faces = source.files.read(file, read_obj)
        if len(vertices) == 0 or len(faces) == 0:
            file.fail("the OBJ file has no vertices or no faces")
    else:
        vertices = source.floats("vertices", 3)
        faces_field = source.entry.member("faces")
        faces = read_indices(faces_field, 3, source.files)
        _check_indices(faces_field, faces, len(vertices), "vertices")
    return source.add(source.renderer.mesh, vertices, faces)


def _curve_segments(source: _Source, point_count: int, degree: int) -> np.ndarray | None:
    """The segments' first control points; None when the field is left out: every run of
    degree + 1 consecutive points is then one."""
    field = source.entry.optional("segments")
    if field is None:
        if point_count <= degree:
            source.entry.member("points").fail(f"expected at least {degree + 1} points")
        return None
    segments = read_indices(field, 1, source.files)
    last = int(segments.max())
    if last + degree >= point_count:
        field.fail(f"segment at point {last} needs points up to {last + degree}, but there are {point_count}")
    return segments


def _curves(basis: str) -> Callable[[_Source], int]:
    def build(source: _Source) -> int:
        points = source.floats("points", 3)
        radii_field = source.entry.member("radii")
        radii = read_floats(radii_field, 1, source.files)
        if len(radii) != len(points):
            radii_field.fail(f"has {len(radii)} radii, expected one per point ({len(points)})")
        segments = _curve_segments(source, len(points), _CURVE_DEGREES[basis])
        return source.add(source.renderer.curves, points, radii, basis=basis, segments=segments)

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
