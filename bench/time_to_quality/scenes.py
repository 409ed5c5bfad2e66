"""The benchmark's three scenes, built through quillray7.Renderer: diffuse 0.8 everywhere, one
small sphere light, the constant environment, at most four bounces (path_seg_range (2, 5)).
Every scene comes from a fixed random seed, so both builds render the same primitives."""

from __future__ import annotations

import numpy as np

import quillray7

ALBEDO = 0.8
PATH_SEGMENTS = (2, 5)
AMBIENT = (0.1, 0.1, 0.1)


def _diffuse(renderer: quillray7.Renderer) -> int:
    return renderer.material(base_color=(ALBEDO, ALBEDO, ALBEDO))


def spheres(renderer: quillray7.Renderer) -> None:
    """1M spheres of radii 0.02 to 0.06 in a bed 0.4 deep over 60 x 60, seen at a slant."""
    rng = np.random.default_rng(1)
    count = 1_000_000
    centres = np.column_stack([rng.uniform(-30, 30, count), rng.uniform(0, 0.4, count), rng.uniform(-30, 30, count)])
    renderer.spheres(centres.astype(np.float32), rng.uniform(0.02, 0.06, count).astype(np.float32), _diffuse(renderer))
    renderer.set_lights([quillray7.sphere_light((0.3, 3.0, 2.5), 0.1, intensity=1500.0)])
    renderer.camera(eye=(0.0, 2.5, 5.0), target=(0.0, 0.2, 0.0), fov=40.0)


def height_field(renderer: quillray7.Renderer) -> None:
    """A smooth rolling height field of 1M triangles with vertex normals, under a small light."""
    n = 708  # 707 x 707 quads, two triangles each: 999 698 triangles
    x, z = np.meshgrid(np.linspace(-4, 4, n), np.linspace(-4, 4, n), indexing="xy")
    h = 0.3 * np.sin(1.3 * x) * np.cos(0.9 * z) + 0.15 * np.sin(2.1 * x + 1.7 * z)
    dhdx = 0.3 * 1.3 * np.cos(1.3 * x) * np.cos(0.9 * z) + 0.15 * 2.1 * np.cos(2.1 * x + 1.7 * z)
    dhdz = -0.3 * 0.9 * np.sin(1.3 * x) * np.sin(0.9 * z) + 0.15 * 1.7 * np.cos(2.1 * x + 1.7 * z)
    vertices = np.column_stack([x.ravel(), h.ravel(), z.ravel()]).astype(np.float32)
    normals = np.column_stack([-dhdx.ravel(), np.ones(n * n), -dhdz.ravel()])
    normals = (normals / np.linalg.norm(normals, axis=1, keepdims=True)).astype(np.float32)
    corner = (np.arange(n - 1)[None, :] + n * np.arange(n - 1)[:, None]).ravel().astype(np.uint32)
    faces = np.concatenate([np.column_stack([corner, corner + n, corner + 1]),
                            np.column_stack([corner + 1, corner + n, corner + n + 1])])
    renderer.mesh(vertices, faces, _diffuse(renderer), normals=normals)
    renderer.set_lights([quillray7.sphere_light((0.5, 3.5, 2.0), 0.1, intensity=1000.0)])
    renderer.camera(eye=(0.0, 2.2, 4.5), target=(0.0, 0.0, 0.0), fov=45.0)


def curves(renderer: quillray7.Renderer) -> None:
    """10 000 wavy strands of 10 cubic B-spline segments each (100k segments) on a diffuse ground."""
    rng = np.random.default_rng(3)
    strands, points_per_strand = 10_000, 13  # a cubic strand of 13 points has 10 segments
    roots = np.column_stack([rng.uniform(-1.5, 1.5, strands), np.zeros(strands), rng.uniform(-1.5, 1.5, strands)])
    t = np.linspace(0.0, 1.0, points_per_strand)
    phase = rng.uniform(0, 2 * np.pi, strands)[:, None]
    lean = rng.normal(0.0, 0.3, (strands, 2))
    points = np.empty((strands, points_per_strand, 3))
    points[..., 0] = roots[:, None, 0] + lean[:, None, 0] * t + 0.05 * np.sin(8 * t + phase)
    points[..., 1] = 1.2 * t
    points[..., 2] = roots[:, None, 2] + lean[:, None, 1] * t + 0.05 * np.cos(8 * t + phase)
    segments = (np.arange(strands)[:, None] * points_per_strand + np.arange(points_per_strand - 3)).ravel()
    material = _diffuse(renderer)
    renderer.curves(points.reshape(-1, 3).astype(np.float32), 0.006, material, segments=segments.astype(np.uint32))
    ground = np.array([[-5, 0, -5], [5, 0, -5], [5, 0, 5], [-5, 0, 5]], dtype=np.float32)
    renderer.mesh(ground, np.array([[0, 2, 1], [0, 3, 2]], dtype=np.uint32), material)
    renderer.set_lights([quillray7.sphere_light((1.5, 3.0, 1.0), 0.15, intensity=200.0)])
    renderer.camera(eye=(0.0, 1.4, 4.0), target=(0.0, 0.5, 0.0), fov=45.0)


SCENES = {"spheres": spheres, "height_field": height_field, "curves": curves}


def build(name: str, renderer: quillray7.Renderer) -> None:
    renderer.set_variables(path_seg_range=PATH_SEGMENTS, ambient_color=AMBIENT)
    SCENES[name](renderer)
