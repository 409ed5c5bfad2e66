"""Reading PNG files with the standard library and numpy, for textures.

The result has the layout the library's textures take, as qr7-render reads them: 8 or 16 bits per
channel; gray, gray + alpha, RGB or RGBA; palettes expanded to RGB (RGBA with transparency); gray
below 8 bits scaled to 8; a tRNS colour key turned into an alpha channel. Interlaced files are
refused.
"""

from __future__ import annotations

import struct
import zlib
from dataclasses import dataclass
from pathlib import Path

import numpy as np

from .fields import SceneError

_SIGNATURE = b"\x89PNG\r\n\x1a\n"
# Channels and allowed bit depths per colour type.
_COLOUR_TYPES = {0: (1, (1, 2, 4, 8, 16)), 2: (3, (8, 16)), 3: (1, (1, 2, 4, 8)), 4: (2, (8, 16)), 6: (4, (8, 16))}
_GRAY, _RGB, _PALETTE = 0, 2, 3


class PngError(ValueError):
    pass


@dataclass
class _Header:
    width: int
    height: int
    depth: int
    colour: int

    @property
    def channels(self) -> int:
        return _COLOUR_TYPES[self.colour][0]

    @property
    def row_bytes(self) -> int:
        return (self.width * self.channels * self.depth + 7) // 8

    @property
    def pixel_bytes(self) -> int:
        """The distance of a byte to the same byte of the pixel left of it, for the filters."""
        return max(1, self.channels * self.depth // 8)


def _chunks(data: bytes):
    offset = len(_SIGNATURE)
    while offset + 8 <= len(data):
        length, kind = struct.unpack_from(">I4s", data, offset)
        payload = data[offset + 8:offset + 8 + length]
        stored = data[offset + 8 + length:offset + 12 + length]
        if len(payload) != length or len(stored) != 4:
            raise PngError("the file is truncated")
        if struct.unpack(">I", stored)[0] != zlib.crc32(kind + payload):
            raise PngError(f"the {kind.decode('latin-1')} chunk is corrupt (CRC mismatch)")
        yield kind, payload
        offset += 12 + length


def _header(payload: bytes) -> _Header:
    if len(payload) != 13:
        raise PngError("malformed IHDR chunk")
    width, height, depth, colour, compression, filtering, interlace = struct.unpack(">IIBBBBB", payload)
    if colour not in _COLOUR_TYPES or depth not in _COLOUR_TYPES[colour][1]:
        raise PngError(f"invalid colour type {colour} with bit depth {depth}")
    if width == 0 or height == 0 or compression != 0 or filtering != 0:
        raise PngError("malformed IHDR chunk")
    if interlace != 0:
        raise PngError("interlaced PNG files are not supported (save without interlacing)")
    return _Header(width, height, depth, colour)


def _paeth(left: int, up: int, up_left: int) -> int:
    estimate = left + up - up_left
    distances = abs(estimate - left), abs(estimate - up), abs(estimate - up_left)
    if distances[0] <= distances[1] and distances[0] <= distances[2]:
        return left
    return up if distances[1] <= distances[2] else up_left


def _unfilter_sequential(kind: int, row: np.ndarray, previous: np.ndarray, step: int) -> np.ndarray:
    """Average (3) and Paeth (4) depend on the byte just reconstructed: byte by byte."""
    out = [int(value) for value in row]
    above = [int(value) for value in previous]
    for i in range(len(out)):
        left = out[i - step] if i >= step else 0
        up_left = above[i - step] if i >= step else 0
        predictor = (left + above[i]) // 2 if kind == 3 else _paeth(left, above[i], up_left)
        out[i] = (out[i] + predictor) & 0xFF
    return np.array(out, dtype=np.uint8)


def _unfilter(rows: np.ndarray, header: _Header) -> np.ndarray:
    step = header.pixel_bytes  # divides the row length: whole pixels, or 1 below 8 bits per pixel
    previous = np.zeros(header.row_bytes, dtype=np.uint8)
    out = np.empty((header.height, header.row_bytes), dtype=np.uint8)
    for y in range(header.height):
        kind, row = rows[y, 0], rows[y, 1:]
        if kind == 0:
            current = row
        elif kind == 1:  # sub: the bytes of each lane add up, wrapping
            current = np.cumsum(row.reshape(-1, step), axis=0, dtype=np.uint8).reshape(-1)
        elif kind == 2:
            current = row + previous
        elif kind in (3, 4):
            current = _unfilter_sequential(kind, row, previous, step)
        else:
            raise PngError(f"unknown filter type {kind} in row {y}")
        out[y] = previous = current
    return out


def _samples(data: np.ndarray, header: _Header) -> np.ndarray:
    """(height, width, channels) samples of the unfiltered rows, in their own depth."""
    height, width, channels, depth = header.height, header.width, header.channels, header.depth
    if depth == 16:
        return data.view(">u2").reshape(height, width, channels).astype(np.uint16)
    if depth == 8:
        return data.reshape(height, width, channels)
    # 1, 2 or 4 bits per sample (gray or palette, one channel), the first sample in the high bits.
    shifts = np.arange(8 - depth, -1, -depth, dtype=np.uint8)
    unpacked = (data[:, :, np.newaxis] >> shifts) & ((1 << depth) - 1)
    return unpacked.reshape(height, -1)[:, :width, np.newaxis].astype(np.uint8)


def _expand(samples: np.ndarray, header: _Header, palette: bytes | None, transparency: bytes | None) -> np.ndarray:
    if header.colour == _PALETTE:
        return _from_palette(samples[:, :, 0], palette, transparency)
    pixels = samples
    if transparency is not None and header.colour in (_GRAY, _RGB):
        key = np.frombuffer(transparency, dtype=">u2")[:header.channels]
        if len(key) != header.channels:
            raise PngError("malformed tRNS chunk")
        opaque = (samples != key).any(axis=2, keepdims=True)
        full = np.iinfo(np.uint16 if header.depth == 16 else np.uint8).max
        pixels = np.concatenate([samples, (opaque * full).astype(samples.dtype)], axis=2)
    if header.depth < 8:  # gray scaled to 8 bits, as its alpha already is
        pixels = pixels.astype(np.uint16)
        pixels[:, :, 0] = pixels[:, :, 0] * 255 // ((1 << header.depth) - 1)
        pixels = pixels.astype(np.uint8)
    return pixels


def _from_palette(indices: np.ndarray, palette: bytes | None, transparency: bytes | None) -> np.ndarray:
    if palette is None or len(palette) % 3 != 0 or not palette:
        raise PngError("a palette image without a valid PLTE chunk")
    colours = np.frombuffer(palette, dtype=np.uint8).reshape(-1, 3)
    if transparency is not None:
        alpha = np.full(len(colours), 255, dtype=np.uint8)
        alpha[:min(len(transparency), len(colours))] = np.frombuffer(transparency, dtype=np.uint8)[:len(colours)]
        colours = np.concatenate([colours, alpha[:, np.newaxis]], axis=1)
    if int(indices.max()) >= len(colours):
        raise PngError(f"palette index {int(indices.max())} beyond the {len(colours)} colours of PLTE")
    return colours[indices]


def decode_png(data: bytes) -> np.ndarray:
    """The pixels of a PNG file: (height, width, channels) uint8 or uint16, top row first, with 1
    (gray), 2 (gray + alpha), 3 (RGB) or 4 (RGBA) channels."""
    if not data.startswith(_SIGNATURE):
        raise PngError("not a PNG file")
    header, palette, transparency, compressed = None, None, None, []
    for kind, payload in _chunks(data):
        if kind == b"IHDR":
            header = _header(payload)
        elif kind == b"PLTE":
            palette = payload
        elif kind == b"tRNS":
            transparency = payload
        elif kind == b"IDAT":
            compressed.append(payload)
        elif kind == b"IEND":
            break
    if header is None or not compressed:
        raise PngError("the file has no image header or no image data")
    try:
        raw = zlib.decompress(b"".join(compressed))
    except zlib.error as error:
        raise PngError(f"cannot decompress the image data ({error})") from None
    expected = header.height * (1 + header.row_bytes)
    if len(raw) < expected:
        raise PngError("the image data is shorter than its header says")
    rows = np.frombuffer(raw[:expected], dtype=np.uint8).reshape(header.height, 1 + header.row_bytes)
    samples = _samples(_unfilter(rows, header), header)
    return np.ascontiguousarray(_expand(samples, header, palette, transparency))


def read_png(path: Path) -> np.ndarray:
    """decode_png of the file at `path`; SceneError naming the file when it cannot be read."""
    try:
        return decode_png(path.read_bytes())
    except PngError as error:
        raise SceneError(str(path), str(error)) from None
