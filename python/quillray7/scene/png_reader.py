"""Reading PNG files with the standard library and numpy, for textures.

The result has the layout the library's textures take, as qr7-render reads them: 8 or 16 bits per
channel; gray, gray + alpha, RGB or RGBA; palettes expanded to RGB (RGBA with transparency); gray
below 8 bits scaled to 8; a tRNS colour key turned into an alpha channel (a tRNS chunk that does
not fit the image is ignored, as libpng ignores it). Interlaced files, images over the texture
limits and headers that claim more than the file can hold are refused.
"""

from __future__ import annotations

import struct
import zlib
from dataclasses import dataclass
from pathlib import Path

import numpy as np

from .errors import SceneError
from .input_files import read_regular_file

_SIGNATURE = b"\x89PNG\r\n\x1a\n"
# Channels and allowed bit depths per colour type.
_COLOUR_TYPES = {0: (1, (1, 2, 4, 8, 16)), 2: (3, (8, 16)), 3: (1, (1, 2, 4, 8)), 4: (2, (8, 16)), 6: (4, (8, 16))}
_GRAY, _RGB, _PALETTE = 0, 2, 3


# The largest textures read, as qr7-render reads them: a side of 16384 pixels (what GPUs take) and
# 64 Mi pixels in all, at most 512 MiB of RGBA16.
MAX_TEXTURE_SIDE = 16384
MAX_TEXTURE_PIXELS = 1 << 26
# Deflate expands its input at most about 1032 times, so a file smaller than its image data over
# this ratio cannot hold the image its header declares.
MAX_DEFLATE_RATIO = 1032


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
    def image_bytes(self) -> int:
        """The bytes of the image data once inflated: a filter byte and the samples per row."""
        return self.height * (1 + self.row_bytes)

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


def _header(payload: bytes, file_size: int) -> _Header:
    """The image header, refused when interlaced, over the texture limits or claiming more than a
    file of `file_size` bytes can hold, before anything is allocated for the pixels."""
    if len(payload) != 13:
        raise PngError("malformed IHDR chunk")
    width, height, depth, colour, compression, filtering, interlace = struct.unpack(">IIBBBBB", payload)
    if colour not in _COLOUR_TYPES or depth not in _COLOUR_TYPES[colour][1]:
        raise PngError(f"invalid colour type {colour} with bit depth {depth}")
    if not (0 < width < 2**31 and 0 < height < 2**31) or compression != 0 or filtering != 0 or interlace > 1:
        raise PngError("malformed IHDR chunk")
    if interlace != 0:
        raise PngError("interlaced PNG files are not supported (save without interlacing)")
    if width > MAX_TEXTURE_SIDE or height > MAX_TEXTURE_SIDE or width * height > MAX_TEXTURE_PIXELS:
        raise PngError(f"the image is {width} x {height} pixels, larger than a texture may be "
                       f"({MAX_TEXTURE_SIDE} on a side, {MAX_TEXTURE_PIXELS} in all)")
    header = _Header(width, height, depth, colour)
    if header.image_bytes > MAX_DEFLATE_RATIO * file_size:
        raise PngError("the file is too small to hold the image its header declares")
    return header


def _transparency(payload: bytes, header: _Header, palette: bytes | None) -> bool:
    """Whether a tRNS chunk fits the image; libpng, and so qr7-render, ignores one that does not."""
    if header.colour == _GRAY:
        return len(payload) == 2
    if header.colour == _RGB:
        return len(payload) == 6
    if header.colour == _PALETTE:
        return palette is not None and 0 < len(payload) <= len(palette) // 3
    return False  # the image has an alpha channel of its own


def _unfilter_rows(kinds: np.ndarray, data: np.ndarray, previous: np.ndarray) -> np.ndarray:
    """Rows filtered with None (0), Sub (1) or Up (2) only, each row at once: (rows, columns,
    step) bytes."""
    out = np.empty_like(data)
    for y, kind in enumerate(kinds):
        if kind == 0:
            out[y] = data[y]
        elif kind == 1:  # sub: the bytes of each lane add up, wrapping
            out[y] = np.cumsum(data[y], axis=0, dtype=np.uint8)
        else:
            out[y] = data[y] + previous
        previous = out[y]
    return out


def _predictions(kinds: list[int], row_kinds: np.ndarray, left, up, up_left) -> np.ndarray:
    """The filters' predictions of the bytes, each row by its own filter: `kinds` are those
    present, `row_kinds` the filter of each row as a column."""
    def predict(kind: int):
        if kind == 0:
            return 0
        if kind == 1:
            return left
        if kind == 2:
            return up
        if kind == 3:
            return (left + up) >> 1
        near_left = np.abs(up - up_left)  # Paeth: whichever neighbour is nearest left + up - up_left
        near_up = np.abs(left - up_left)
        near_up_left = np.abs(left + up - 2 * up_left)
        return np.where((near_left <= near_up) & (near_left <= near_up_left), left,
                        np.where(near_up <= near_up_left, up, up_left))

    if len(kinds) == 1:
        return predict(kinds[0])
    return np.choose(row_kinds, [predict(kind) if kind in kinds else 0 for kind in range(5)])


def _skewed(array: np.ndarray, rows: int, columns: int) -> np.ndarray:
    """A view of `array` (rows, columns + rows + 1, step) in which element (r, x) is
    array[r, x + r + 1]: the bytes of one anti-diagonal are then one column of `array`."""
    strides = array.strides
    return np.lib.stride_tricks.as_strided(array[:, 1:], shape=(rows, columns, array.shape[2]),
                                           strides=(strides[0] + strides[1], strides[1], strides[2]))


def _unfilter_wavefront(kinds: np.ndarray, data: np.ndarray, previous: np.ndarray) -> np.ndarray:
    """Rows with Average (3) or Paeth (4) among them. Each byte depends on the one left of it, the
    one above and the one above-left; the bytes of one anti-diagonal depend only on earlier
    anti-diagonals, so they are reconstructed together, rows + columns steps in all."""
    rows, columns, step = data.shape
    reconstructed = np.zeros((rows + 1, columns + rows + 1, step), dtype=np.int16)
    filtered = np.zeros_like(reconstructed)
    _skewed(reconstructed, rows + 1, columns)[0] = previous
    _skewed(filtered, rows + 1, columns)[1:] = data
    present = sorted(set(kinds.tolist()))
    row_kinds = np.concatenate([[0], kinds]).astype(np.intp)[:, np.newaxis]
    for c in range(2, columns + rows + 1):
        low, high = max(1, c - columns), min(rows, c - 1) + 1  # the rows whose byte x = c - 1 - r exists
        left = reconstructed[low:high, c - 1]
        up = reconstructed[low - 1:high - 1, c - 1]
        up_left = reconstructed[low - 1:high - 1, c - 2]
        prediction = _predictions(present, row_kinds[low:high], left, up, up_left)
        reconstructed[low:high, c] = (filtered[low:high, c] + prediction) & 0xFF
    return _skewed(reconstructed, rows + 1, columns)[1:].astype(np.uint8)


# Rows unfiltered together: their skewed copies stay near 64 MiB.
_WAVEFRONT_BYTES = 1 << 26


def _unfilter(rows: np.ndarray, header: _Header) -> np.ndarray:
    step = header.pixel_bytes  # divides the row length: whole pixels, or 1 below 8 bits per pixel
    kinds = rows[:, 0]
    unknown = np.flatnonzero(kinds > 4)
    if unknown.size:
        raise PngError(f"unknown filter type {int(kinds[unknown[0]])} in row {int(unknown[0])}")
    columns = header.row_bytes // step
    data = rows[:, 1:].reshape(header.height, columns, step)
    block = max(16, _WAVEFRONT_BYTES // (4 * (columns + header.height) * step))
    out = np.empty_like(data)
    previous = np.zeros((columns, step), dtype=np.uint8)
    for start in range(0, header.height, block):
        end = min(start + block, header.height)
        sequential = (kinds[start:end] >= 3).any()
        unfilter = _unfilter_wavefront if sequential else _unfilter_rows
        out[start:end] = unfilter(kinds[start:end], data[start:end], previous)
        previous = out[end - 1]
    return out.reshape(header.height, header.row_bytes)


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
            header = _header(payload, len(data))
        elif kind == b"PLTE":
            palette = payload
        elif kind == b"tRNS" and header is not None and transparency is None and not compressed:
            transparency = payload if _transparency(payload, header, palette) else None
        elif kind == b"IDAT":
            compressed.append(payload)
        elif kind == b"IEND":
            break
    if header is None or not compressed:
        raise PngError("the file has no image header or no image data")
    expected = header.image_bytes
    try:
        # Never more than the header declares, whatever the data would inflate to.
        raw = zlib.decompressobj().decompress(b"".join(compressed), expected)
    except zlib.error as error:
        raise PngError(f"cannot decompress the image data ({error})") from None
    if len(raw) < expected:
        raise PngError("the image data is shorter than its header says")
    rows = np.frombuffer(raw, dtype=np.uint8).reshape(header.height, 1 + header.row_bytes)
    samples = _samples(_unfilter(rows, header), header)
    return np.ascontiguousarray(_expand(samples, header, palette, transparency))


def read_png(path: Path) -> np.ndarray:
    """decode_png of the file at `path`; SceneError naming the file when it cannot be read."""
    try:
        return decode_png(read_regular_file(path))
    except PngError as error:
        raise SceneError(str(path), str(error)) from None
