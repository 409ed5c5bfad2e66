"""Float images in OpenEXR (through libqr7exr) and PFM files: every float32 comes back bit for bit,
layers keep their names and channel order, and files that are not whole images are refused."""

import numpy as np
import pytest

import quillray7


def awkward_floats(shape):
    """Values of every class a float image holds: NaN with a payload, infinities, subnormals, -0."""
    values = np.sin(np.arange(np.prod(shape), dtype=np.float32)).reshape(shape) * 1e3
    flat = values.reshape(-1)
    flat[:6] = [np.inf, -np.inf, np.float32(1e-45), -0.0, 3.4e38, np.nan]
    flat.view(np.uint32)[6] = 0x7FC01234  # a NaN of its own payload
    return values.astype(np.float32)


def same_bits(a, b):
    return a.shape == b.shape and np.array_equal(a.view(np.uint32), b.view(np.uint32))


def test_exr_layers_come_back_bit_for_bit(tmp_path):
    layers = {"image": awkward_floats((7, 5, 4)), "albedo": awkward_floats((7, 5, 3)) + 1,
              "normal": awkward_floats((7, 5, 3)) - 1, "depth": awkward_floats((7, 5, 1))}
    path = tmp_path / "layers.exr"
    quillray7.save_exr(path, layers["image"], albedo=layers["albedo"], normal=layers["normal"], depth=layers["depth"])
    read = quillray7.read_exr(path)
    assert sorted(read) == sorted(layers)
    for name, array in layers.items():
        assert same_bits(read[name], array), name


def test_exr_writing_refuses_mismatched_layers(tmp_path):
    with pytest.raises(ValueError, match="is 4 x 3 pixels, not 5 x 7"):
        quillray7.save_exr(tmp_path / "x.exr", np.zeros((7, 5, 3)), albedo=np.zeros((3, 4, 3)))
    with pytest.raises(ValueError, match="1 to 4 channels"):
        quillray7.save_exr(tmp_path / "x.exr", np.zeros((7, 5, 5)))


@pytest.mark.parametrize("shape", [(6, 4, 3), (6, 4)])
def test_pfm_comes_back_bit_for_bit(tmp_path, shape):
    image = awkward_floats(shape)
    path = tmp_path / "image.pfm"
    quillray7.save_pfm(path, image)
    assert same_bits(quillray7.read_pfm(path), image)


def test_a_big_endian_pfm_is_read(tmp_path):
    image = awkward_floats((2, 3, 3))
    path = tmp_path / "big.pfm"
    path.write_bytes(b"PF\n3 2\n1.0\n" + image[::-1].astype(">f4").tobytes())
    assert same_bits(quillray7.read_pfm(path), image)


def _pfm_cases(tmp_path):
    good = b"PF\n2 2\n-1.0\n" + bytes(2 * 2 * 3 * 4)
    files = {"short.pfm": good[:-1], "long.pfm": good + b"\0", "huge.pfm": b"PF\n16385 1\n-1.0\n",
             "many.pfm": b"PF\n16384 16384\n-1.0\n", "text.pfm": b"P6\n2 2\n255\n" + bytes(12),
             "zero.pfm": b"PF\n2 2\n0\n" + bytes(48)}
    for name, data in files.items():
        (tmp_path / name).write_bytes(data)
    return [
        ("short.pfm", ValueError, "its header declares"),
        ("long.pfm", ValueError, "its header declares"),
        ("huge.pfm", ValueError, "more than an image may be"),
        ("many.pfm", ValueError, "more than an image may be"),
        ("text.pfm", ValueError, "not a PFM file"),
        ("zero.pfm", ValueError, "scale must be a non-zero number"),
    ]


def test_readers_refuse_what_is_not_a_whole_image(tmp_path):
    for name, error, message in _pfm_cases(tmp_path):
        with pytest.raises(error, match=message):
            quillray7.read_pfm(tmp_path / name)
    for read in (quillray7.read_pfm, quillray7.read_exr):
        with pytest.raises(OSError, match="not a regular file"):
            read("/dev/zero")
        with pytest.raises(OSError, match="is a directory"):
            read(tmp_path)
    (tmp_path / "cut.exr").write_bytes(b"v/1\x01" + bytes(40))
    with pytest.raises(OSError):
        quillray7.read_exr(tmp_path / "cut.exr")
