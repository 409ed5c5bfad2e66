"""Portable float maps: (height, width, 3) or (height, width) float32 images, top row first in
numpy as in every image of the package; the file stores the bottom row first."""

from __future__ import annotations

import os
import re

import numpy as np

from ._regular_file import open_regular

# What the reader accepts, as the EXR reader and the scene files' PNG textures: pixels on a side
# and pixels in all.
MAX_SIDE = 16384
MAX_PIXELS = 1 << 26
_HEADER_LIMIT = 256  # "PF\n<width> <height>\n<scale>\n" is far shorter
_HEADER = re.compile(rb"(P[Ff])\s+(\d{1,9})\s+(\d{1,9})\s+([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)\s")


def save_pfm(path: str | os.PathLike, image) -> None:
    """Writes an (height, width, 3) colour or (height, width) grey image as little-endian floats."""
    array = np.asarray(image, dtype=np.float32)
    if array.ndim == 3 and array.shape[2] == 1:
        array = array[:, :, 0]
    if array.ndim not in (2, 3) or (array.ndim == 3 and array.shape[2] != 3) or 0 in array.shape[:2]:
        raise ValueError(f"image must have shape (height, width) or (height, width, 3), not {array.shape}")
    height, width = array.shape[:2]
    header = b"%s\n%d %d\n-1.0\n" % (b"PF" if array.ndim == 3 else b"Pf", width, height)
    with open(path, "wb") as file:
        file.write(header)
        file.write(np.ascontiguousarray(array[::-1], dtype="<f4").tobytes())


def read_pfm(path: str | os.PathLike) -> np.ndarray:
    """The image of a PFM file: (height, width, 3) for "PF", (height, width) for "Pf", float32.
    ValueError for a file that is not one, exceeds the limits or whose size differs from what
    its header declares; OSError for one that cannot be opened or is not a regular file."""
    file, size = open_regular(path)
    with file:
        head = file.read(_HEADER_LIMIT)
        match = _HEADER.match(head)
        if match is None:
            raise ValueError(f"{os.fspath(path)}: not a PFM file")
        kind, width, height, scale = match.group(1), int(match.group(2)), int(match.group(3)), float(match.group(4))
        if width == 0 or height == 0 or width > MAX_SIDE or height > MAX_SIDE or width * height > MAX_PIXELS:
            raise ValueError(f"{os.fspath(path)}: the image is {width} x {height} pixels, more than an image may be "
                             f"({MAX_SIDE} on a side, {MAX_PIXELS} in all)")
        if scale == 0 or not np.isfinite(scale):
            raise ValueError(f"{os.fspath(path)}: the scale must be a non-zero number")
        channels = 3 if kind == b"PF" else 1
        expected = match.end() + width * height * channels * 4
        if size != expected:
            raise ValueError(f"{os.fspath(path)}: the file holds {size} bytes, its header declares {expected}")
        file.seek(match.end())
        data = file.read(expected - match.end())
    order = "<f4" if scale < 0 else ">f4"
    pixels = np.frombuffer(data, dtype=order).astype(np.float32)
    shape = (height, width, 3) if channels == 3 else (height, width)
    return pixels.reshape(shape)[::-1].copy()
