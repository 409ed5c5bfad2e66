"""Writing PNG files with the standard library alone (zlib and struct)."""

from __future__ import annotations

import os
import struct
import zlib

import numpy as np

_SIGNATURE = b"\x89PNG\r\n\x1a\n"
# PNG colour types by channel count: grey, grey + alpha, RGB, RGBA.
_COLOUR_TYPES = {1: 0, 2: 4, 3: 2, 4: 6}
_BIT_DEPTHS = {np.dtype(np.uint8): 8, np.dtype(np.uint16): 16}


def _chunk(kind: bytes, payload: bytes) -> bytes:
    return struct.pack(">I", len(payload)) + kind + payload + struct.pack(">I", zlib.crc32(kind + payload))


def encode_png(pixels) -> bytes:
    """The PNG file of an (height, width) or (height, width, channels) uint8 or uint16 array, top
    row first, with 1 (grey), 2 (grey + alpha), 3 (RGB) or 4 (RGBA) channels."""
    array = np.asarray(pixels)
    if array.dtype not in _BIT_DEPTHS:
        raise ValueError(f"pixels must be uint8 or uint16, not {array.dtype}")
    if array.ndim == 2:
        array = array[:, :, np.newaxis]
    if array.ndim != 3 or array.shape[2] not in _COLOUR_TYPES or array.shape[0] == 0 or array.shape[1] == 0:
        raise ValueError(f"pixels must have shape (height, width) or (height, width, 1 to 4), not {array.shape}")
    height, width, channels = array.shape
    header = struct.pack(">IIBBBBB", width, height, _BIT_DEPTHS[array.dtype], _COLOUR_TYPES[channels], 0, 0, 0)
    # Samples are big-endian; every row starts with its filter type, 0 (none).
    rows = np.ascontiguousarray(array, dtype=array.dtype.newbyteorder(">")).reshape(height, -1).view(np.uint8)
    filtered = np.hstack([np.zeros((height, 1), dtype=np.uint8), rows])
    return b"".join([
        _SIGNATURE,
        _chunk(b"IHDR", header),
        _chunk(b"IDAT", zlib.compress(filtered.tobytes(), 6)),
        _chunk(b"IEND", b""),
    ])


def save_png(path: str | os.PathLike, pixels) -> None:
    """Writes `pixels` (see encode_png) to `path`."""
    data = encode_png(pixels)
    with open(path, "wb") as file:
        file.write(data)
