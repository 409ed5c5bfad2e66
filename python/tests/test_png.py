"""PNG files read back by a decoder written here from the PNG format itself."""

import struct
import zlib

import numpy as np
import pytest

import quillray7

CHANNELS_OF_COLOUR_TYPE = {0: 1, 4: 2, 2: 3, 6: 4}


def decode_png(data: bytes) -> np.ndarray:
    """Pixels of a non-interlaced PNG whose rows use filter type 0, checking every chunk's CRC."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    position, chunks = 8, []
    while position < len(data):
        (length,) = struct.unpack(">I", data[position:position + 4])
        kind, payload = data[position + 4:position + 8], data[position + 8:position + 8 + length]
        (crc,) = struct.unpack(">I", data[position + 8 + length:position + 12 + length])
        assert crc == zlib.crc32(kind + payload), kind
        chunks.append((kind, payload))
        position += 12 + length
    assert [kind for kind, _ in chunks] == [b"IHDR", b"IDAT", b"IEND"]
    width, height, depth, colour, compression, filtering, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
    assert (compression, filtering, interlace) == (0, 0, 0)
    channels = CHANNELS_OF_COLOUR_TYPE[colour]
    dtype = np.dtype(">u1" if depth == 8 else ">u2")
    raw = np.frombuffer(zlib.decompress(chunks[1][1]), dtype=np.uint8).reshape(height, -1)
    assert (raw[:, 0] == 0).all(), "filter type 0 on every row"
    return raw[:, 1:].copy().view(dtype).reshape(height, width, channels)


@pytest.mark.parametrize("dtype, channels", [(np.uint8, 4), (np.uint8, 1), (np.uint16, 3), (np.uint16, 2)])
def test_pixels_survive_the_round_trip(dtype, channels):
    rng = np.random.default_rng(7)
    pixels = rng.integers(0, np.iinfo(dtype).max, size=(5, 7, channels), endpoint=True).astype(dtype)
    assert (decode_png(quillray7.encode_png(pixels)) == pixels).all()


def test_strided_and_two_dimensional_pixels_are_written_as_they_look():
    pixels = np.arange(48, dtype=np.uint8).reshape(4, 12)
    assert (decode_png(quillray7.encode_png(pixels[:, ::3]))[..., 0] == pixels[:, ::3]).all()


@pytest.mark.parametrize("pixels, message", [(np.zeros((2, 2), np.float32), "uint8 or uint16"),
                                             (np.zeros((2, 2, 5), np.uint8), "shape"),
                                             (np.zeros((0, 2), np.uint8), "shape")])
def test_unwritable_pixels_are_refused(pixels, message):
    with pytest.raises(ValueError, match=message):
        quillray7.encode_png(pixels)


@pytest.mark.parametrize("bits, mode", [(8, "rgba8"), (16, "rgba16")])
def test_a_renderer_saves_its_current_image(renderer, scene, tmp_path, bits, mode):
    path = tmp_path / "scene.png"
    renderer.save_png(path, bits=bits, encoding="none")
    assert (decode_png(path.read_bytes()) == renderer.image(mode)).all()
