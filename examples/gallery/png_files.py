"""8-bit RGB and RGBA PNG files with nothing but the standard library, for the gallery's scripts.

Images are lists of rows, each row a bytes object of width x channels values, top row first.
"""

from __future__ import annotations

import struct
import zlib

_SIGNATURE = b"\x89PNG\r\n\x1a\n"
_COLOUR_TYPES = {3: 2, 4: 6}  # channels -> PNG colour type (RGB, RGBA)


def _chunk(kind: bytes, data: bytes) -> bytes:
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def _paeth(a: int, b: int, c: int) -> int:
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def _unfilter(kind: int, row: bytearray, previous: bytes, step: int) -> None:
    """Undoes one row's filter in place: None, Sub, Up, Average or Paeth (filter types 0 to 4)."""
    if kind == 0:
        return
    for i in range(len(row)):
        left = row[i - step] if i >= step else 0
        up = previous[i]
        if kind == 1:
            row[i] = (row[i] + left) & 0xFF
        elif kind == 2:
            row[i] = (row[i] + up) & 0xFF
        elif kind == 3:
            row[i] = (row[i] + ((left + up) >> 1)) & 0xFF
        elif kind == 4:
            row[i] = (row[i] + _paeth(left, up, previous[i - step] if i >= step else 0)) & 0xFF
        else:
            raise ValueError(f"unknown PNG row filter {kind}")


def read_png(path) -> tuple[int, int, int, list[bytes]]:
    """(width, height, channels, rows) of an 8-bit, non-interlaced RGB or RGBA file."""
    with open(path, "rb") as file:
        data = file.read()
    if not data.startswith(_SIGNATURE):
        raise ValueError(f"{path}: not a PNG file")
    position, compressed, header = len(_SIGNATURE), b"", None
    while position < len(data):
        (length,) = struct.unpack(">I", data[position : position + 4])
        kind, body = data[position + 4 : position + 8], data[position + 8 : position + 8 + length]
        position += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed += body
    width, height, depth, colour_type, _, _, interlace = header
    channels = {2: 3, 6: 4}.get(colour_type)
    if depth != 8 or channels is None or interlace:
        raise ValueError(f"{path}: only 8-bit, non-interlaced RGB or RGBA files are read")
    raw, stride = zlib.decompress(compressed), width * channels
    rows, previous = [], bytes(stride)
    for y in range(height):
        start = y * (stride + 1)
        row = bytearray(raw[start + 1 : start + 1 + stride])
        _unfilter(raw[start], row, previous, channels)
        rows.append(bytes(row))
        previous = rows[-1]
    return width, height, channels, rows


def write_png(path, width: int, height: int, channels: int, rows: list[bytes]) -> None:
    """Writes rows of 3 (RGB) or 4 (RGBA) bytes per pixel, each row filtered by its left neighbour."""
    stride = width * channels
    if len(rows) != height or any(len(row) != stride for row in rows):
        raise ValueError(f"{path}: expected {height} rows of {stride} bytes")
    filtered = bytearray()
    for row in rows:
        filtered.append(1)  # Sub: the difference to the pixel on the left
        filtered += bytes((row[i] - (row[i - channels] if i >= channels else 0)) & 0xFF for i in range(stride))
    header = struct.pack(">IIBBBBB", width, height, 8, _COLOUR_TYPES[channels], 0, 0, 0)
    with open(path, "wb") as file:
        file.write(_SIGNATURE + _chunk(b"IHDR", header) + _chunk(b"IDAT", zlib.compress(bytes(filtered), 9)))
        file.write(_chunk(b"IEND", b""))
