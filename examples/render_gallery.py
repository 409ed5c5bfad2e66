#!/usr/bin/env python3
"""Renders the gallery: every scene of examples/gallery/ with the built qr7-render, into
docs/images/gallery/<scene>.png, and a mosaic of them all, docs/images/gallery.png.

    examples/render_gallery.py [--renderer build/release/bin/qr7-render] [--spp 256]
                               [--output docs/images] [scene ...]

The scenes include examples/gallery/stage.json (camera, lights, floor, environment, denoiser);
examples/gallery/make_assets.py writes their textures and meshes. Naming scenes renders only
those (and leaves the mosaic alone). Rendering all takes a few minutes on a machine with many
cores; QUILLRAY_CPU_THREADS limits the threads qr7-render uses.
"""

from __future__ import annotations

import argparse
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
GALLERY = ROOT / "examples" / "gallery"
sys.path.insert(0, str(GALLERY))

from png_files import read_png, write_png  # noqa: E402

# Mosaic order: the materials, then the primitive kinds.
SCENES = [
    "diffuse", "rough_diffuse", "metal_smooth", "metal_rough", "dielectric_clear",
    "dielectric_coloured", "dielectric_dispersive", "emissive", "unlit", "textured",
    "spheres", "spheres_with_axes", "parallelograms", "parallelepipeds", "bezier",
    "mesh", "curves_linear", "bspline_quadratic", "bspline_cubic", "hidden_from_camera",
]
WIDTH, HEIGHT = 320, 240
MOSAIC_COLUMNS = 5


def render(renderer: Path, scene: str, spp: int, output: Path) -> None:
    command = [str(renderer), str(GALLERY / f"{scene}.json"), "--width", str(WIDTH), "--height", str(HEIGHT),
               "--spp", str(spp), "--output", str(output), "--quiet"]
    start = time.monotonic()
    # The library lists the devices it found on standard output; only failures are worth showing.
    run = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if run.returncode != 0:
        sys.exit(f"render_gallery: {scene}: {run.stderr.strip()}")
    print(f"{scene:24} {time.monotonic() - start:6.1f} s  {shown(output)}")


def shown(path: Path) -> str:
    return str(path.relative_to(ROOT)) if path.is_relative_to(ROOT) else str(path)


def half_size(rows: list[bytes], channels: int) -> list[bytes]:
    """Each output pixel is the mean of a 2 x 2 block, alpha dropped."""
    result = []
    for top, bottom in zip(rows[0::2], rows[1::2]):
        row = bytearray()
        for x in range(0, len(top) - channels + 1, 2 * channels):
            for c in range(3):
                row.append((top[x + c] + top[x + channels + c] + bottom[x + c] + bottom[x + channels + c] + 2) // 4)
        result.append(bytes(row))
    return result


def mosaic(pictures: list[Path], output: Path) -> None:
    cell_width, cell_height = WIDTH // 2, HEIGHT // 2
    rows_of_cells = (len(pictures) + MOSAIC_COLUMNS - 1) // MOSAIC_COLUMNS
    blank = bytes(cell_width * 3)
    rows = []
    for first in range(0, len(pictures), MOSAIC_COLUMNS):
        cells = []
        for picture in pictures[first : first + MOSAIC_COLUMNS]:
            width, height, channels, picture_rows = read_png(picture)
            if (width, height) != (WIDTH, HEIGHT):
                sys.exit(f"render_gallery: {picture} is {width} x {height}, expected {WIDTH} x {HEIGHT}")
            cells.append(half_size(picture_rows, channels))
        cells += [[blank] * cell_height] * (MOSAIC_COLUMNS - len(cells))
        rows += [b"".join(cell[y] for cell in cells) for y in range(cell_height)]
    write_png(output, cell_width * MOSAIC_COLUMNS, cell_height * rows_of_cells, 3, rows)
    print(f"{'mosaic':24}          {shown(output)}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--renderer", type=Path, default=ROOT / "build" / "release" / "bin" / "qr7-render")
    parser.add_argument("--spp", type=int, default=256, help="samples per pixel (256)")
    parser.add_argument("--output", type=Path, default=ROOT / "docs" / "images", help="docs/images")
    parser.add_argument("scenes", nargs="*", metavar="scene", help="only these scenes: " + ", ".join(SCENES))
    arguments = parser.parse_args()
    unknown = [scene for scene in arguments.scenes if scene not in SCENES]
    if unknown:
        parser.error(f"unknown scene {unknown[0]!r}")
    if not arguments.renderer.is_file():
        sys.exit(f"render_gallery: no {arguments.renderer}; build first (./quillray demo builds it)")
    pictures = arguments.output.resolve() / "gallery"
    pictures.mkdir(parents=True, exist_ok=True)
    for scene in arguments.scenes or SCENES:
        render(arguments.renderer, scene, arguments.spp, pictures / f"{scene}.png")
    if not arguments.scenes:
        mosaic([pictures / f"{scene}.png" for scene in SCENES], arguments.output.resolve() / "gallery.png")


if __name__ == "__main__":
    main()
