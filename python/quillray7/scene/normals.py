"""Shading normals for a mesh that has none, as qr7-render computes them: flat (each triangle's
own), smooth (at each vertex the average of the triangles around it, weighted by their angles at
the vertex), or smooth across edges whose triangles turn by at most a crease angle and sharp
across the others."""

from __future__ import annotations

import numpy as np

# Corner pairs a crease angle compares (around each vertex, its corners squared) are bounded, so a
# vertex shared by very many triangles cannot make the work grow without end.
MAX_CREASE_PAIRS = 1 << 28


def _unit(vectors: np.ndarray) -> np.ndarray:
    """Unit vectors; a zero sum (a degenerate triangle alone) gets +z, which no ray sees."""
    norms = np.linalg.norm(vectors, axis=1)
    unit = np.zeros_like(vectors)
    unit[:, 2] = 1.0
    np.divide(vectors, norms[:, None], out=unit, where=norms[:, None] > 0)
    return unit


def _shape(vertices: np.ndarray, faces: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """Each triangle's unit normal (zero for a degenerate one) and the angles at its corners."""
    p = vertices.astype(np.float64)[faces]  # (F, 3 corners, 3)
    n = np.cross(p[:, 1] - p[:, 0], p[:, 2] - p[:, 0])
    norms = np.linalg.norm(n, axis=1)
    normals = np.divide(n, norms[:, None], out=np.zeros_like(n), where=norms[:, None] > 0)
    a = np.roll(p, -1, axis=1) - p
    b = np.roll(p, -2, axis=1) - p
    angles = np.arctan2(np.linalg.norm(np.cross(a, b), axis=2), np.einsum("fki,fki->fk", a, b))
    return normals, angles


def crease_angle(rule) -> float | None:
    """The rule "flat", "smooth" or a crease angle in degrees as an angle (flat: None); raises
    ValueError for anything else."""
    if isinstance(rule, str) and rule in ("flat", "smooth"):
        return None if rule == "flat" else 180.0
    if isinstance(rule, (int, float, np.number)) and not isinstance(rule, bool):
        if not 0.0 <= float(rule) <= 180.0:
            raise ValueError("a crease angle is from 0 to 180 degrees")
        return float(rule)
    raise ValueError('expected "flat", "smooth" or a crease angle in degrees')


def compute_normals(vertices: np.ndarray, faces: np.ndarray, rule) -> tuple[np.ndarray, np.ndarray]:
    """(normals, normal_faces) by the rule (see crease_angle) for the (V, 3) vertices and (F, 3)
    faces. Raises ValueError for a bad rule or a crease angle that needs too much work."""
    degrees = crease_angle(rule)
    faces = np.asarray(faces, dtype=np.int64).reshape(-1, 3)
    normals, angles = _shape(vertices, faces)
    if degrees is None:
        return _unit(normals).astype(np.float32), np.repeat(np.arange(len(faces), dtype=np.uint32), 3).reshape(-1, 3)
    weighted = (angles[:, :, None] * normals[:, None, :]).reshape(-1, 3)  # per corner
    if rule == "smooth":
        sums = np.zeros((len(vertices), 3))
        np.add.at(sums, faces.reshape(-1), weighted)
        return _unit(sums).astype(np.float32), faces.astype(np.uint32)
    return _crease(len(vertices), faces, normals, weighted, degrees)


def _crease(vertex_count: int, faces: np.ndarray, normals: np.ndarray, weighted: np.ndarray,
            degrees: float) -> tuple[np.ndarray, np.ndarray]:
    """Every corner its own normal: the weighted normals of the corners at its vertex whose
    triangles turn from its own by at most the crease angle."""
    corner_vertex = faces.reshape(-1)
    degree = np.bincount(corner_vertex, minlength=vertex_count)
    pairs = int((degree.astype(np.uint64) ** 2).sum())
    if pairs > MAX_CREASE_PAIRS:
        raise ValueError(f"a crease angle compares the triangles around each vertex, {pairs} pairs here, more than "
                         f'{MAX_CREASE_PAIRS} (use "smooth" or "flat")')
    by_vertex = np.argsort(corner_vertex, kind="stable")
    start = np.concatenate([[0], np.cumsum(degree)])
    counts = degree[corner_vertex]  # partners of each corner
    owner = np.repeat(np.arange(len(corner_vertex)), counts)
    offset = np.arange(counts.sum()) - np.repeat(np.cumsum(counts) - counts, counts)
    partner = by_vertex[start[corner_vertex[owner]] + offset]
    keep = np.einsum("pi,pi->p", normals[owner // 3], normals[partner // 3]) >= np.cos(np.radians(degrees))
    sums = np.zeros((len(corner_vertex), 3))
    np.add.at(sums, owner[keep], weighted[partner[keep]])
    return _unit(sums).astype(np.float32), np.arange(len(corner_vertex), dtype=np.uint32).reshape(-1, 3)
