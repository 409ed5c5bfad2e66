#!/usr/bin/env python3
"""Renders the pictures of docs/programs.md that show the light-transport settings, each a strip of
panels (the same scene with a setting off and on), with the built qr7-render, into
docs/images/programs/<picture>.png.

    docs/render_pictures.py [--renderer build/release/bin/qr7-render] [--output docs/images/programs]
                            [--scenes DIR] [picture ...]

Every panel is a scene file written by this script (kept in --scenes DIR when given, so that one
panel can be rendered again by hand: `qr7-render DIR/<picture>-<n>.json`); the textures are the
gallery's (examples/gallery/assets/). Naming pictures renders only those. All of them take a few
minutes on a machine with many cores; QUILLRAY_CPU_THREADS limits the threads qr7-render uses.
"""

from __future__ import annotations

import argparse
import json
import math
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
ASSETS = ROOT / "examples" / "gallery" / "assets"
sys.path.insert(0, str(ROOT / "examples" / "gallery"))

from png_files import read_png, write_png  # noqa: E402

GAP = 2  # white pixels between panels


@dataclass
class Panel:
    scene: dict
    spp: int


@dataclass
class Picture:
    width: int  # of one panel
    height: int
    columns: int
    panels: list[Panel] = field(default_factory=list)


# Materials and stages ---------------------------------------------------------------------------

def diffuse(colour, roughness: float = 0.0) -> dict:
    return {"parameters": {"base_color": list(colour), "base_roughness": roughness}}


def metal(colour, roughness: float = 0.0) -> dict:
    return {"radiance": "metal.cu::__closesthit__metal",
            "parameters": {"base_color": list(colour), "base_roughness": roughness}}


def emissive(colour, strength: float) -> dict:
    return {"radiance": "emissive.cu::__closesthit__emissive",
            "parameters": {"base_color": list(colour), "light_emission": strength}}


def dielectric(index: float, colour=(1.0, 1.0, 1.0), absorbed_over: float = 0.0, priority: int = 0) -> dict:
    parameters = {"refraction_index": [index] * 3, "priority": priority}
    if absorbed_over > 0.0:
        parameters |= {"subsurface_color": list(colour), "radiation_length": absorbed_over}
    return {"radiance": "dielectric.cu::__closesthit__dielectric", "parameters": parameters}


def checkered_floor(size: float = 60.0, scale: float = 1.0) -> dict:
    s = size * scale
    return {"kind": "mesh", "material": "floor",
            "vertices": [[-s, 0, -s], [s, 0, -s], [s, 0, s], [-s, 0, s]],
            "faces": [[0, 2, 1], [0, 3, 2]],
            "uvs": [[-size, -size], [size, -size], [size, size], [-size, size]]}


def floor_textures() -> tuple[dict, dict]:
    textures = {"floor": {"file": str(ASSETS / "floor.png")}}
    return textures, {"floor": {"textures": {"color": ["floor"]}}}


def with_variables(scene: dict, **variables) -> dict:
    return scene | {"variables": scene.get("variables", {}) | variables}


# The pictures -----------------------------------------------------------------------------------

def fireflies() -> Picture:
    """A small bright emissive box that next-event estimation does not sample (direct fireflies)
    and a small sphere light that the floor sees in a mirror ball (a caustic: indirect fireflies)."""
    textures, materials = floor_textures()
    scene = {
        "camera": {"eye": [0.0, 1.6, 4.2], "target": [0.0, 0.35, 0.0], "fov": 34.0},
        "miss": "miss.cu::__miss__ambient",
        "variables": {"path_seg_range": [3, 6], "ambient_color": [0.02, 0.02, 0.025]},
        "postprocessing": ["gamma"],
        "lights": [
            {"kind": "parallelogram", "corner": [-2.0, 4.0, -1.0], "u": [4.0, 0.0, 0.0], "v": [0.0, 0.0, 2.0],
             "color": [1.0, 0.95, 0.9], "intensity": 0.6},
            {"kind": "sphere", "position": [1.6, 1.5, 0.9], "radius": 0.06, "intensity": 1500.0},
        ],
        "textures": textures,
        "materials": materials | {"mirror": metal((0.95, 0.95, 0.95)), "glow": emissive((1.0, 0.55, 0.2), 20.0)},
        "geometries": [
            checkered_floor(),
            {"kind": "spheres", "material": "mirror", "centres": [[0.75, 0.5, -0.2]], "radii": [0.5]},
            {"kind": "parallelepipeds", "material": "glow", "corners": [[-1.1, 0.0, 0.0]],
             "u": [[0.15, 0.0, 0.0]], "v": [[0.0, 0.15, 0.0]], "w": [[0.0, 0.0, 0.15]]},
        ],
    }
    controls = [{}, {"clamp_direct": 4.0}, {"clamp_indirect": 2.0}, {"filter_glossy": 0.3}]
    return Picture(240, 180, 2, [Panel(with_variables(scene, **c), 256) for c in controls])


def dark_stage(materials: dict, geometries: list) -> Picture:
    """The floor, a clay ball and a brass one, lit only by the emissive geometry given, with
    emissive_sampling 0 and 1."""
    textures, floor = floor_textures()
    scene = {
        "camera": {"eye": [0.0, 1.4, 4.0], "target": [0.0, 0.4, 0.0], "fov": 36.0},
        "miss": "miss.cu::__miss__ambient",
        "variables": {"path_seg_range": [3, 6], "ambient_color": [0.0, 0.0, 0.0]},
        "postprocessing": ["gamma"],
        "textures": textures,
        "materials": floor | materials | {"clay": diffuse((0.8, 0.75, 0.7)), "brass": metal((0.9, 0.7, 0.4), 0.3)},
        "geometries": [checkered_floor()] + geometries,
    }
    return Picture(320, 240, 2, [Panel(with_variables(scene, emissive_sampling=s), 64) for s in (0, 1)])


def emissive_sampling() -> Picture:
    """Three small glowing balls are the only lights."""
    return dark_stage(
        {"warm": emissive((1.0, 0.5, 0.15), 40.0), "cool": emissive((0.2, 0.45, 1.0), 40.0),
         "white": emissive((1.0, 1.0, 1.0), 30.0)},
        [{"kind": "spheres", "material": "warm", "centres": [[-1.2, 0.9, 0.3]], "radii": [0.06]},
         {"kind": "spheres", "material": "cool", "centres": [[1.2, 0.9, 0.3]], "radii": [0.06]},
         {"kind": "spheres", "material": "white", "centres": [[0.0, 1.6, -0.6]], "radii": [0.05]},
         {"kind": "spheres", "material": "clay", "centres": [[-0.45, 0.4, 0.0]], "radii": [0.4]},
         {"kind": "spheres", "material": "brass", "centres": [[0.5, 0.35, -0.1]], "radii": [0.35]}])


def emissive_curves() -> Picture:
    """A glowing tube bent into a zigzag, a round linear curve of one radius, is the only light: its
    segments' cylinders are sampled, the spheres at its joints are not."""
    points = [[-1.6 + 0.4 * i, 0.5 + 0.25 * (i % 2), -0.5] for i in range(9)]
    return dark_stage(
        {"neon": emissive((1.0, 0.3, 0.6), 30.0)},
        [{"kind": "curves_linear", "material": "neon", "points": points, "radii": [0.025] * len(points)},
         {"kind": "spheres", "material": "clay", "centres": [[-0.6, 0.35, 0.4]], "radii": [0.35]},
         {"kind": "spheres", "material": "brass", "centres": [[0.6, 0.3, 0.5]], "radii": [0.3]}])


def light_tree() -> Picture:
    """A street of 400 small coloured lamps over a floor: most lamps are far from any one point."""
    textures, materials = floor_textures()
    hues = [(1.0, 0.45, 0.15), (0.25, 0.5, 1.0), (1.0, 0.9, 0.6), (0.4, 1.0, 0.5)]
    centres = {i: [] for i in range(len(hues))}
    for row in range(40):
        for column in range(10):
            centres[(row + column) % len(hues)].append([-2.25 + 0.5 * column, 0.25, 1.5 - 0.75 * row])
    scene = {
        "camera": {"eye": [0.0, 1.3, 3.2], "target": [0.0, 0.2, -2.0], "fov": 40.0},
        "miss": "miss.cu::__miss__ambient",
        "variables": {"path_seg_range": [3, 5], "ambient_color": [0.0, 0.0, 0.0]},
        "postprocessing": ["gamma"],
        "textures": textures,
        "materials": materials | {f"lamp{i}": emissive(hue, 60.0) for i, hue in enumerate(hues)},
        "geometries": [checkered_floor()] + [
            {"kind": "spheres", "material": f"lamp{i}", "centres": c, "radii": [0.03] * len(c)}
            for i, c in centres.items()
        ],
    }
    return Picture(240, 180, 2, [Panel(with_variables(scene, light_tree=t), 16) for t in (0, 1)])


def nested_media() -> Picture:
    """A glass ball in air and in water; two overlapping absorbing glasses, each given the higher
    priority in turn."""
    textures = {"floor": {"file": str(ASSETS / "floor.png")}, "studio": {"file": str(ASSETS / "studio.png")}}
    stage = {
        "camera": {"eye": [0.0, 1.3, 3.6], "target": [0.0, 0.55, 0.0], "fov": 32.0},
        "miss": "miss.cu::__miss__environment",
        "background_texture": "studio",
        "variables": {"path_seg_range": [4, 12], "denoiser_kind": 7},
        "postprocessing": ["denoiser"],
        "lights": [{"kind": "sphere", "position": [-3.0, 5.0, 3.0], "radius": 1.2,
                    "color": [1.0, 0.9, 0.8], "intensity": 24.0}],
        "textures": textures,
        "geometries": [checkered_floor()],
    }
    floor = {"floor": {"textures": {"color": ["floor"]}}}
    ball = {"kind": "spheres", "material": "glass", "centres": [[0.0, 0.5, 0.0]], "radii": [0.42]}
    tank = {"kind": "parallelepipeds", "material": "water", "corners": [[-0.7, 0.0, -0.6]],
            "u": [[1.4, 0.0, 0.0]], "v": [[0.0, 1.05, 0.0]], "w": [[0.0, 0.0, 1.2]]}
    clear = floor | {"glass": dielectric(1.5), "water": dielectric(1.33)}

    def overlapping(red_priority: int, blue_priority: int) -> dict:
        materials = floor | {"red": dielectric(1.5, (1.0, 0.15, 0.1), 0.3, red_priority),
                             "blue": dielectric(1.5, (0.1, 0.3, 1.0), 0.3, blue_priority)}
        return stage | {"materials": materials, "geometries": stage["geometries"] + [
            {"kind": "spheres", "material": "red", "centres": [[-0.3, 0.5, 0.0]], "radii": [0.45]},
            {"kind": "spheres", "material": "blue", "centres": [[0.3, 0.5, 0.0]], "radii": [0.45]},
        ]}

    panels = [
        stage | {"materials": clear, "geometries": stage["geometries"] + [ball]},
        stage | {"materials": clear, "geometries": stage["geometries"] + [ball, tank]},
        overlapping(1, 0),
        overlapping(0, 1),
    ]
    return Picture(240, 180, 2, [Panel(scene, 128) for scene in panels])


def path_length() -> Picture:
    """A closed room lit by one small sphere light: every scattering more brings light farther."""
    white = diffuse((0.75, 0.75, 0.75))
    hidden_white = {"parameters": white["parameters"] | {"flags": 3}}  # two-sided, hidden from the camera
    walls = [  # corner, u, v, material: the room is [-1, 1] x [0, 2] x [-1, 1]
        ([-1, 0, -1], [2, 0, 0], [0, 0, 2], "white"),  # floor
        ([-1, 2, -1], [2, 0, 0], [0, 0, 2], "white"),  # ceiling
        ([-1, 0, -1], [2, 0, 0], [0, 2, 0], "white"),  # back
        ([-1, 0, -1], [0, 2, 0], [0, 0, 2], "red"),    # left
        ([1, 0, -1], [0, 2, 0], [0, 0, 2], "green"),   # right
        ([-1, 0, 1], [2, 0, 0], [0, 2, 0], "front"),   # behind the camera
    ]
    geometries = [{"kind": "parallelograms", "material": m, "corners": [c], "u": [u], "v": [v]}
                  for c, u, v, m in walls]
    geometries += [
        {"kind": "parallelepipeds", "material": "white", "corners": [[-0.6, 0.0, -0.5]],
         "u": [[0.55, 0.0, -0.15]], "v": [[0.0, 1.1, 0.0]], "w": [[0.15, 0.0, 0.55]]},
        {"kind": "spheres", "material": "white", "centres": [[0.45, 0.35, 0.2]], "radii": [0.35]},
    ]
    scene = {
        "camera": {"eye": [0.0, 1.0, 0.98], "target": [0.0, 0.9, -1.0], "fov": 72.0},
        "miss": "miss.cu::__miss__ambient",
        "variables": {"ambient_color": [0.0, 0.0, 0.0], "denoiser_kind": 7},
        "postprocessing": ["denoiser"],
        "lights": [{"kind": "sphere", "position": [0.0, 1.8, 0.0], "radius": 0.1, "intensity": 60.0}],
        "materials": {"white": white, "front": hidden_white, "red": diffuse((0.75, 0.12, 0.1)),
                      "green": diffuse((0.15, 0.6, 0.15))},
        "geometries": geometries,
    }
    ranges = [[1, 1], [1, 2], [2, 3], [4, 9]]
    return Picture(200, 200, 4, [Panel(with_variables(scene, path_seg_range=r), 128) for r in ranges])


def scale_aware_offsets() -> Picture:
    """The same balls on a floor 10 000 times smaller and 10 000 times larger, with the default
    scene_epsilon."""
    def scene(scale: float) -> dict:
        textures, materials = floor_textures()
        return {
            "camera": {"eye": [0.0, 1.1 * scale, 3.2 * scale], "target": [0.0, 0.35 * scale, 0.0], "fov": 34.0},
            "miss": "miss.cu::__miss__ambient",
            "variables": {"path_seg_range": [3, 6], "ambient_color": [0.25, 0.27, 0.3], "denoiser_kind": 7},
            "postprocessing": ["denoiser"],
            "lights": [{"kind": "sphere", "position": [-2.0 * scale, 4.0 * scale, 2.0 * scale],
                        "radius": 0.6 * scale, "color": [1.0, 0.9, 0.8], "intensity": 20.0}],
            "textures": textures,
            "materials": materials | {"clay": diffuse((0.8, 0.35, 0.2)), "chrome": metal((0.9, 0.9, 0.9), 0.05),
                                      "teal": diffuse((0.1, 0.55, 0.55), 0.8)},
            "geometries": [
                checkered_floor(scale=scale),
                {"kind": "spheres", "material": "clay", "centres": [[-0.85 * scale, 0.35 * scale, 0.0]],
                 "radii": [0.35 * scale]},
                {"kind": "spheres", "material": "chrome", "centres": [[0.0, 0.4 * scale, -0.3 * scale]],
                 "radii": [0.4 * scale]},
                {"kind": "spheres", "material": "teal", "centres": [[0.8 * scale, 0.3 * scale, 0.2 * scale]],
                 "radii": [0.3 * scale]},
            ],
        }
    return Picture(200, 150, 3, [Panel(scene(s), 64) for s in (1e-4, 1.0, 1e4)])


def viridis(t: float) -> tuple[float, float, float]:
    """matplotlib's viridis map, display values, through five of its colours."""
    stops = [(0.267, 0.005, 0.329), (0.231, 0.322, 0.545), (0.128, 0.567, 0.551),
             (0.369, 0.789, 0.383), (0.993, 0.906, 0.144)]
    x = min(max(t, 0.0), 1.0) * (len(stops) - 1)
    i = min(int(x), len(stops) - 2)
    f = x - i
    return tuple(a + (b - a) * f for a, b in zip(stops[i], stops[i + 1]))


def denoiser_albedo() -> Picture:
    """Small balls coloured through viridis in linear values (green nearly vanishes at one end of
    the map, blue at the other): noisy, denoised with the albedo guide, and a reference."""
    centres, colours = [], []
    for row in range(30):
        for column in range(40):
            x, z = -1.95 + column * 0.1, -1.45 + row * 0.1
            centres.append([round(x, 4), 0.04, round(z, 4)])
            t = 0.5 + 0.5 * math.cos(5.0 * math.hypot(x, z))
            colours.append([round(c ** 2.2, 6) for c in viridis(t)])
    base = {
        "camera": {"eye": [0.0, 3.2, 0.0], "up": [0.0, 0.0, -1.0], "target": [0.0, 0.0, 0.0], "fov": 40.0},
        "miss": "miss.cu::__miss__ambient",
        "variables": {"path_seg_range": [2, 4], "ambient_color": [0.05, 0.05, 0.05]},
        "lights": [{"kind": "parallelogram", "corner": [-2.0, 3.0, -2.0], "u": [4.0, 0.0, 0.0], "v": [0.0, 0.0, 4.0],
                    "intensity": 1.5}],
        "materials": {"grey": diffuse((0.5, 0.5, 0.5)), "ball": diffuse((1.0, 1.0, 1.0))},
        "geometries": [
            {"kind": "parallelograms", "material": "grey", "corners": [[-3, 0, -3]], "u": [[6, 0, 0]], "v": [[0, 0, 6]]},
            {"kind": "spheres", "material": "ball", "centres": centres, "radii": [0.04] * len(centres),
             "colors": colours},
        ],
    }
    noisy = base | {"postprocessing": ["gamma"]}
    denoised = base | {"postprocessing": ["denoiser"]}
    return Picture(160, 120, 3, [Panel(noisy, 16), Panel(denoised, 16), Panel(noisy, 1024)])


PICTURES = {
    "fireflies": fireflies,
    "emissive_sampling": emissive_sampling,
    "emissive_curves": emissive_curves,
    "light_tree": light_tree,
    "nested_media": nested_media,
    "path_length": path_length,
    "scale_aware_offsets": scale_aware_offsets,
    "denoiser_albedo": denoiser_albedo,
}


# Rendering --------------------------------------------------------------------------------------

def render(renderer: Path, scene_file: Path, picture: Picture, spp: int, output: Path) -> None:
    command = [str(renderer), str(scene_file), "--width", str(picture.width), "--height", str(picture.height),
               "--spp", str(spp), "--output", str(output), "--quiet"]
    run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if run.returncode != 0:
        sys.exit(f"render_pictures: {scene_file.name}: {run.stderr.strip()}")
    for line in run.stdout.splitlines():  # the library lists its devices; only warnings are worth showing
        if "warning" in line:
            print(f"  {scene_file.name}: {line}")


def strip(panels: list[Path], picture: Picture, output: Path) -> None:
    """The panels `columns` to a row, GAP white pixels apart, alpha dropped."""
    columns = picture.columns
    width = columns * picture.width + (columns - 1) * GAP
    white_row, gap = bytes([255]) * (3 * width), bytes([255]) * (3 * GAP)
    rows = []
    for first in range(0, len(panels), columns):
        images = []
        for path in panels[first : first + columns]:
            w, h, channels, image = read_png(path)
            if (w, h) != (picture.width, picture.height):
                sys.exit(f"render_pictures: {path} is {w} x {h}, expected {picture.width} x {picture.height}")
            images.append([bytes(b for i, b in enumerate(row) if i % channels < 3) for row in image])
        if first:
            rows += [white_row] * GAP
        for y in range(picture.height):
            row = gap.join(image[y] for image in images)
            rows.append(row + white_row[len(row):])
    write_png(output, width, len(rows), 3, rows)


def make(name: str, renderer: Path, scenes: Path, output: Path) -> None:
    picture = PICTURES[name]()
    start = time.monotonic()
    panels = []
    for n, panel in enumerate(picture.panels):
        scene_file = scenes / f"{name}-{n}.json"
        scene_file.write_text(json.dumps(panel.scene, indent=1))
        panels.append(scenes / f"{name}-{n}.png")
        render(renderer, scene_file, picture, panel.spp, panels[-1])
    strip(panels, picture, output / f"{name}.png")
    shown = output / f"{name}.png"
    print(f"{name:22} {time.monotonic() - start:6.1f} s  {shown.relative_to(ROOT) if shown.is_relative_to(ROOT) else shown}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--renderer", type=Path, default=ROOT / "build" / "release" / "bin" / "qr7-render")
    parser.add_argument("--output", type=Path, default=ROOT / "docs" / "images" / "programs")
    parser.add_argument("--scenes", type=Path, help="keep the panels' scene files and images here")
    parser.add_argument("pictures", nargs="*", metavar="picture", help="only these: " + ", ".join(PICTURES))
    arguments = parser.parse_args()
    unknown = [name for name in arguments.pictures if name not in PICTURES]
    if unknown:
        parser.error(f"unknown picture {unknown[0]!r}")
    if not arguments.renderer.is_file():
        sys.exit(f"render_pictures: no {arguments.renderer}; build first (./quillray demo builds it)")
    arguments.output.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as temporary:
        scenes = arguments.scenes or Path(temporary)
        scenes.mkdir(parents=True, exist_ok=True)
        for name in arguments.pictures or PICTURES:
            make(name, arguments.renderer, scenes.resolve(), arguments.output.resolve())


if __name__ == "__main__":
    main()
