"""The PNG reader of scene textures, against files written here from the PNG format itself: every
row filter, the colour types and bit depths, palettes and transparency, and broken files."""

import struct
import zlib

import numpy as np
import pytest

import quillray7
from quillray7.scene import png_reader
from quillray7.scene.png_reader import PngError, decode_png

COLOUR_TYPES = {1: 0, 2: 4, 3: 2, 4: 6}  # by channel count


def chunk(kind: bytes, payload: bytes) -> bytes:
    return struct.pack(">I", len(payload)) + kind + payload + struct.pack(">I", zlib.crc32(kind + payload))


def paeth(left: int, up: int, up_left: int) -> int:
    p = left + up - up_left
    pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
    return left if pa <= pb and pa <= pc else up if pb <= pc else up_left


def filtered(rows: list[bytes], step: int, filters: list[int]) -> bytes:
    """The rows, each with its filter type (0 none, 1 sub, 2 up, 3 average, 4 Paeth) applied."""
    out, previous = b"", bytes(len(rows[0]))
    for row, kind in zip(rows, filters):
        predicted = []
        for i, value in enumerate(row):
            left = row[i - step] if i >= step else 0
            up, up_left = previous[i], previous[i - step] if i >= step else 0
            predictor = [0, left, up, (left + up) // 2, paeth(left, up, up_left)][kind]
            predicted.append((value - predictor) & 0xFF)
        out += bytes([kind]) + bytes(predicted)
        previous = row
    return out


def png_file(width, height, depth, colour, rows: list[bytes], step=1, filters=None, extra=(), interlace=0,
             raw: bytes | None = None):
    """A PNG file of `rows` filtered with `filters` (default none), or of `raw` row data as it is."""
    header = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace)
    data = zlib.compress(filtered(rows, step, filters or [0] * height) if raw is None else raw)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + b"".join(extra) + chunk(b"IDAT", data) + \
        chunk(b"IEND", b"")


def pixel_rows(pixels: np.ndarray) -> list[bytes]:
    big_endian = pixels.astype(pixels.dtype.newbyteorder(">"))
    return [row.tobytes() for row in big_endian.reshape(pixels.shape[0], -1)]


@pytest.mark.parametrize("dtype", [np.uint8, np.uint16])
@pytest.mark.parametrize("channels", [1, 2, 3, 4])
def test_every_filter_of_every_colour_type_and_depth(dtype, channels):
    rng = np.random.default_rng(channels)
    pixels = rng.integers(0, np.iinfo(dtype).max, size=(10, 6, channels), endpoint=True).astype(dtype)
    step = channels * np.dtype(dtype).itemsize
    depth = 8 * np.dtype(dtype).itemsize
    data = png_file(6, 10, depth, COLOUR_TYPES[channels], pixel_rows(pixels), step, [y % 5 for y in range(10)])
    decoded = decode_png(data)
    assert decoded.dtype == dtype and decoded.shape == pixels.shape
    assert np.array_equal(decoded, pixels)


def test_rows_unfilter_alike_in_one_block_and_in_many(monkeypatch):
    """Rows go along anti-diagonals in blocks; the blocks' seams must not show."""
    rng = np.random.default_rng(7)
    pixels = rng.integers(0, 255, size=(40, 9, 3), endpoint=True).astype(np.uint8)
    filters = rng.integers(0, 5, size=40).tolist()
    data = png_file(9, 40, 8, 2, pixel_rows(pixels), 3, filters)
    assert np.array_equal(decode_png(data), pixels)
    monkeypatch.setattr(png_reader, "_WAVEFRONT_BYTES", 1)  # blocks of the fewest rows
    assert np.array_equal(decode_png(data), pixels)


def test_image_data_inflates_no_further_than_its_header_declares():
    bomb = zlib.compress(b"\x00" * (64 << 20))  # 64 MiB of zeros in about 64 KiB
    data = png_file(1, 1, 8, 0, [], raw=b"")
    at = data.index(b"IDAT") - 4
    data = data[:at] + chunk(b"IDAT", bomb) + chunk(b"IEND", b"")
    assert decode_png(data).tolist() == [[[0]]]


@pytest.mark.parametrize("colour, extra", [
    (0, [chunk(b"tRNS", bytes(4))]),
    (3, [chunk(b"PLTE", bytes(3)), chunk(b"tRNS", bytes(2))]),
    (3, [chunk(b"tRNS", bytes(1)), chunk(b"PLTE", bytes(3))]),
    (4, [chunk(b"tRNS", bytes(2))]),
], ids=["gray key of 4 bytes", "longer than the palette", "before the palette", "beside an alpha channel"])
def test_a_trns_chunk_that_does_not_fit_is_ignored_as_libpng_ignores_it(colour, extra):
    width_bytes = 2 if colour == 4 else 1
    decoded = decode_png(png_file(1, 1, 8, colour, [bytes(width_bytes)], extra=extra))
    assert decoded.shape == (1, 1, {0: 1, 3: 3, 4: 2}[colour])


def test_what_the_package_writes_reads_back():
    pixels = np.arange(5 * 3 * 4, dtype=np.uint16).reshape(5, 3, 4) * 1000
    assert np.array_equal(decode_png(quillray7.encode_png(pixels)), pixels)


@pytest.mark.parametrize("depth, row, expected", [
    (1, [0b10110000], [255, 0, 255, 255]),
    (2, [0b00011011], [0, 85, 170, 255]),
    (4, [0x0F, 0x70], [0, 255, 119, 0]),
])
def test_gray_below_eight_bits_scales_to_eight(depth, row, expected):
    width = len(expected)
    decoded = decode_png(png_file(width, 2, depth, 0, [bytes(row)] * 2, filters=[0, 2]))
    assert decoded.shape == (2, width, 1) and decoded.dtype == np.uint8
    assert decoded[:, :, 0].tolist() == [expected] * 2


def test_a_palette_expands_to_rgb_and_with_transparency_to_rgba():
    palette = chunk(b"PLTE", bytes([255, 0, 0, 0, 255, 0, 0, 0, 255]))
    rows = [bytes([0b00011000])]  # 2-bit indices 0, 1, 2, 0
    rgb = decode_png(png_file(4, 1, 2, 3, rows, extra=[palette]))
    assert rgb.shape == (1, 4, 3) and rgb[0].tolist() == [[255, 0, 0], [0, 255, 0], [0, 0, 255], [255, 0, 0]]
    rgba = decode_png(png_file(4, 1, 2, 3, rows, extra=[palette, chunk(b"tRNS", bytes([0, 128]))]))
    assert rgba[0, :, 3].tolist() == [0, 128, 255, 0], "entries beyond tRNS are opaque"


@pytest.mark.parametrize("colour, channels, key, pixels", [
    (0, 1, struct.pack(">H", 7), [[7], [8]]),
    (2, 3, struct.pack(">HHH", 1, 2, 3), [[1, 2, 3], [1, 2, 4]]),
])
def test_a_colour_key_becomes_an_alpha_channel(colour, channels, key, pixels):
    row = bytes(sum(pixels, []))
    decoded = decode_png(png_file(2, 1, 8, colour, [row], extra=[chunk(b"tRNS", key)]))
    assert decoded.shape == (1, 2, channels + 1)
    assert decoded[0, :, -1].tolist() == [0, 255]
    assert decoded[0, :, :channels].tolist() == pixels


def _with_bad_crc(data: bytes) -> bytes:
    at = data.index(b"IDAT") + 4
    return data[:at] + bytes([data[at] ^ 1]) + data[at + 1:]


GOOD = png_file(1, 1, 8, 0, [b"\x00"])
BROKEN = [
    ("not a PNG", b"GIF89a", "not a PNG file"),
    ("interlaced", png_file(1, 1, 8, 0, [b"\x00"], interlace=1), "interlaced PNG files are not supported"),
    ("a corrupt chunk", _with_bad_crc(GOOD), "the IDAT chunk is corrupt"),
    ("truncated", GOOD[:-20], "the file is truncated"),
    ("a depth its colour type lacks", png_file(1, 1, 4, 2, [b"\x00"]), "invalid colour type 2 with bit depth 4"),
    ("a palette image without PLTE", png_file(1, 1, 8, 3, [b"\x00"]), "without a valid PLTE chunk"),
    ("an index beyond the palette", png_file(1, 1, 8, 3, [b"\x02"], extra=[chunk(b"PLTE", bytes(6))]),
     "palette index 2 beyond the 2 colours"),
    ("an unknown filter", png_file(1, 1, 8, 0, [], raw=b"\x09\x00"), "unknown filter type 9"),
    ("too little image data", png_file(1, 1, 8, 0, [b""]), "shorter than its header says"),
    ("taller than a texture may be", png_file(1, 16385, 8, 0, [], raw=b""), "the image is 1 x 16385 pixels"),
    ("more pixels than a texture may have", png_file(16384, 4097, 8, 0, [], raw=b""),
     "the image is 16384 x 4097 pixels, larger than a texture may be"),
    ("a header claiming more than the file holds", png_file(4096, 4096, 16, 6, [], raw=b""),
     "the file is too small to hold the image its header declares"),
]


@pytest.mark.parametrize("data, message", [case[1:] for case in BROKEN], ids=[case[0] for case in BROKEN])
def test_a_broken_file_is_refused_with_the_reason(data, message):
    with pytest.raises(PngError, match=message):
        decode_png(data)
