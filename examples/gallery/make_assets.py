#!/usr/bin/env python3
"""Writes the gallery's textures and meshes into examples/gallery/assets/.

The files are committed; run this again only to change them. Everything is computed here, with
the standard library alone, so the gallery depends on nothing that is not in this folder:

  floor.png        the stage's floor: a checker of two greys, two tiles per texture
  studio.png       the environment (equirectangular, +y up): sky, dark ground, two soft boxes
  tiles.png        colour of the textured ball: glazed tiles in grout
  tiles_rough.png  its roughness (glossy tiles, rough grout)
  tiles_metal.png  its metalness (the gold tiles are metal)
  tiles_normal.png its normal map (tiles bevelled at their edges), tangent space
  beach.png        a beach ball for spheres with axes: six segments and white caps on the axis
  ball.obj         a UV sphere with normals and texture coordinates, for the textured ball
  knot_*.npy       a (2, 3) torus knot: vertices, normals and triangles
"""

from __future__ import annotations

import math
import struct
from pathlib import Path

from png_files import write_png

ASSETS = Path(__file__).resolve().parent / "assets"


def clamp_byte(value: float) -> int:
    return max(0, min(255, round(value * 255.0)))


def texture(name: str, width: int, height: int, pixel) -> None:
    """pixel(u, v) -> (r, g, b) in [0, 1] at the centre of each texel; v = 0 is the top row."""
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            row += bytes(clamp_byte(c) for c in pixel((x + 0.5) / width, (y + 0.5) / height))
        rows.append(bytes(row))
    write_png(ASSETS / name, width, height, 3, rows)


def floor(u: float, v: float):
    grey = 0.5 if (u < 0.5) == (v < 0.5) else 0.38
    return grey, grey, grey * 0.97


def direction_of(u: float, v: float):
    """The direction the device programs give texel (u, v) of an environment."""
    phi, theta = (u - 0.5) * 2.0 * math.pi, v * math.pi
    return math.sin(theta) * math.sin(phi), math.cos(theta), -math.sin(theta) * math.cos(phi)


def mix(a, b, t: float):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


# Soft boxes by azimuth from +z (behind the gallery's camera, so spheres reflect them) and
# elevation, in degrees.
SOFT_BOXES = [((-75.0, -35.0), (20.0, 50.0)), ((35.0, 60.0), (10.0, 30.0))]


def studio(u: float, v: float):
    x, y, z = direction_of(u, v)
    if y < 0.0:
        return 0.1, 0.095, 0.09
    azimuth, elevation = math.degrees(math.atan2(x, z)), math.degrees(math.asin(y))
    for (a0, a1), (e0, e1) in SOFT_BOXES:
        if a0 <= azimuth <= a1 and e0 <= elevation <= e1:
            return 1.0, 1.0, 1.0
    return mix((0.42, 0.42, 0.41), (0.14, 0.18, 0.26), math.sqrt(y))


# The textured ball's tiles: 16 around, 8 from pole to pole, every third one gold.
TILE_COLUMNS, TILE_ROWS, GROUT = 16, 8, 0.08


def tile_at(u: float, v: float):
    """(column, row, distance to the tile's edge in tile widths; negative in the grout)."""
    fu, fv = u * TILE_COLUMNS, v * TILE_ROWS
    column, row = int(fu), int(fv)
    edge = min(fu - column, column + 1 - fu, fv - row, row + 1 - fv) - GROUT
    return column, row, edge


def gold_tile(column: int, row: int) -> bool:
    return (column + 2 * row) % 3 == 0


def tiles(u: float, v: float):
    column, row, edge = tile_at(u, v)
    if edge < 0.0:
        return 0.55, 0.53, 0.5
    if gold_tile(column, row):
        return 1.0, 0.78, 0.34
    shade = 0.85 + 0.15 * math.sin(column * 12.9898 + row * 78.233)
    return 0.12 * shade, 0.32 * shade, 0.55 * shade


def tiles_rough(u: float, v: float):
    column, row, edge = tile_at(u, v)
    value = 0.9 if edge < 0.0 else 0.25 if gold_tile(column, row) else 0.45
    return value, value, value


def tiles_metal(u: float, v: float):
    column, row, edge = tile_at(u, v)
    value = 1.0 if edge >= 0.0 and gold_tile(column, row) else 0.0
    return value, value, value


BEVEL = 0.1  # tile widths over which a tile's edge bends away


def bevel(offset: float) -> float:
    """How far the normal leans towards the nearer edge across one axis of a tile: -1 to 1."""
    near = min(offset, 1.0 - offset) - GROUT
    if not 0.0 <= near < BEVEL:
        return 0.0
    return (1.0 - near / BEVEL) * (-1.0 if offset < 0.5 else 1.0)


def tiles_normal(u: float, v: float):
    """Tangent-space normal mapped from [-1, 1] to [0, 1]: x along u, y up the image (against v)."""
    x, y = bevel(u * TILE_COLUMNS % 1.0), -bevel(v * TILE_ROWS % 1.0)
    length = math.sqrt(x * x + y * y + 1.0)
    return tuple(0.5 + 0.5 * c / length for c in (x, y, 1.0))


BEACH_COLOURS = [(0.8, 0.1, 0.08), (0.9, 0.9, 0.88), (0.1, 0.3, 0.8), (0.95, 0.75, 0.1), (0.9, 0.9, 0.88),
                 (0.1, 0.6, 0.25)]


def beach(u: float, v: float):
    if v < 0.12 or v > 0.88:
        return 0.92, 0.92, 0.9
    return BEACH_COLOURS[int(u * len(BEACH_COLOURS)) % len(BEACH_COLOURS)]


def write_ball(name: str, centre, radius: float, columns: int, rows: int) -> None:
    """A UV sphere: u around +y, v from the north pole; vt written bottom-up as OBJ counts it."""
    lines = [f"# a UV sphere of radius {radius} around {centre}: {columns} x {rows} quads, written by make_assets.py"]
    for j in range(rows + 1):
        for i in range(columns + 1):
            u, v = i / columns, j / rows
            theta, phi = v * math.pi, u * 2.0 * math.pi
            n = (math.sin(theta) * math.cos(phi), math.cos(theta), -math.sin(theta) * math.sin(phi))
            p = tuple(c + radius * d for c, d in zip(centre, n))
            lines += [f"v {p[0]:.5f} {p[1]:.5f} {p[2]:.5f}", f"vn {n[0]:.5f} {n[1]:.5f} {n[2]:.5f}",
                      f"vt {u:.5f} {1.0 - v:.5f}"]
    for j in range(rows):
        for i in range(columns):
            a = j * (columns + 1) + i + 1
            b, c, d = a + 1, a + columns + 2, a + columns + 1
            lines.append(" ".join(["f"] + [f"{k}/{k}/{k}" for k in (a, d, c, b)]))
    (ASSETS / name).write_text("\n".join(lines) + "\n")


def write_npy(name: str, code: str, rows: list[tuple]) -> None:
    """A version-1 .npy file of shape (len(rows), len(rows[0])); code '<f4' or '<i4'."""
    header = f"{{'descr': '{code}', 'fortran_order': False, 'shape': ({len(rows)}, {len(rows[0])}), }}"
    header += " " * (63 - (10 + len(header)) % 64) + "\n"
    values = [value for row in rows for value in row]
    data = struct.pack(f"<{len(values)}{'f' if code == '<f4' else 'i'}", *values)
    (ASSETS / name).write_bytes(b"\x93NUMPY\x01\x00" + struct.pack("<H", len(header)) + header.encode() + data)


def sub(a, b):
    return tuple(x - y for x, y in zip(a, b))


def cross(a, b):
    return a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]


def normalized(a):
    length = math.sqrt(sum(c * c for c in a))
    return tuple(c / length for c in a)


def knot_centre(t: float, scale: float, centre, tilt: float):
    """The (2, 3) torus knot around the y axis, turned by `tilt` radians about x towards +z."""
    r = 2.0 + math.cos(3.0 * t)
    x, y, z = r * math.cos(2.0 * t), math.sin(3.0 * t), r * math.sin(2.0 * t)
    y, z = y * math.cos(tilt) - z * math.sin(tilt), y * math.sin(tilt) + z * math.cos(tilt)
    return tuple(c + scale * l for c, l in zip(centre, (x, y, z)))


def write_knot(segments: int, sides: int, scale: float, tube: float, centre, tilt: float) -> None:
    """A tube around the (2, 3) torus knot in Frenet frames (its curvature never vanishes)."""
    vertices, normals, faces = [], [], []
    step = 2.0 * math.pi / segments
    for i in range(segments):
        t = i * step
        before, here, after = (knot_centre(t + d, scale, centre, tilt) for d in (-step, 0.0, step))
        tangent = normalized(sub(after, before))
        bend = sub(sub(after, here), sub(here, before))
        binormal = normalized(cross(tangent, bend))
        normal = cross(binormal, tangent)
        for j in range(sides):
            angle = 2.0 * math.pi * j / sides
            n = tuple(math.cos(angle) * a + math.sin(angle) * b for a, b in zip(normal, binormal))
            normals.append(n)
            vertices.append(tuple(p + tube * c for p, c in zip(here, n)))
    for i in range(segments):
        for j in range(sides):
            a, b = i * sides + j, i * sides + (j + 1) % sides
            c, d = (i + 1) % segments * sides + (j + 1) % sides, (i + 1) % segments * sides + j
            faces += [(a, d, c), (a, c, b)]
    write_npy("knot_vertices.npy", "<f4", vertices)
    write_npy("knot_normals.npy", "<f4", normals)
    write_npy("knot_faces.npy", "<i4", faces)


def main() -> None:
    ASSETS.mkdir(exist_ok=True)
    texture("floor.png", 64, 64, floor)
    texture("studio.png", 512, 256, studio)
    for name, pixel in (("tiles.png", tiles), ("tiles_rough.png", tiles_rough), ("tiles_metal.png", tiles_metal),
                        ("tiles_normal.png", tiles_normal)):
        texture(name, 512, 256, pixel)
    texture("beach.png", 192, 96, beach)
    write_ball("ball.obj", (0.0, 0.8, 0.0), 0.8, 32, 16)
    write_knot(192, 12, 0.3, 0.14, (0.0, 0.95, 0.0), math.radians(-50.0))


if __name__ == "__main__":
    main()
