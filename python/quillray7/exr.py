"""OpenEXR files of float images through libqr7exr, the project's helper library beside
libquillray7.so (Debian ships no OpenEXR binding for Python).

An image is a set of layers, each an (height, width, channels) float32 array, top row first. The
layer "image" is stored as the unprefixed channels R, G, B, A; any other layer L as L.R, L.G, ...
— or L.X, L.Y, L.Z, L.W for the layers "normal" and "position", as qr7-render writes them. The
reader groups the file's channels by the part of their name before the last dot."""

from __future__ import annotations

import ctypes
import os

import numpy as np

from ._native import library_path

LIBRARY_NAME = "libqr7exr.so"
DEFAULT_LAYER = "image"
_VECTOR_LAYERS = ("normal", "position")
_SUFFIX_ORDER = "RGBAXYZW"
_ERROR_BYTES = 1024


class _Channel(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("pixels", ctypes.c_void_p), ("stride", ctypes.c_uint32)]


_library = None


def _lib() -> ctypes.CDLL:
    """libqr7exr.so from beside libquillray7.so, loaded on first use."""
    global _library
    if _library is None:
        path = library_path.parent / LIBRARY_NAME
        if not path.is_file():
            raise ImportError(f"quillray7: {LIBRARY_NAME} not found beside {library_path}")
        lib = ctypes.CDLL(str(path))
        size_t, u32, text = ctypes.c_size_t, ctypes.c_uint32, ctypes.c_char_p
        lib.qr7exrWrite.argtypes = [text, u32, u32, ctypes.POINTER(_Channel), u32, ctypes.c_char_p, size_t]
        lib.qr7exrWrite.restype = u32
        lib.qr7exrOpen.argtypes = [text, ctypes.c_char_p, size_t]
        lib.qr7exrOpen.restype = ctypes.c_void_p
        for name in ("qr7exrWidth", "qr7exrHeight", "qr7exrChannelCount"):
            getattr(lib, name).argtypes = [ctypes.c_void_p]
            getattr(lib, name).restype = u32
        lib.qr7exrChannelName.argtypes = [ctypes.c_void_p, u32]
        lib.qr7exrChannelName.restype = ctypes.c_char_p
        lib.qr7exrRead.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p), ctypes.c_char_p, size_t]
        lib.qr7exrRead.restype = u32
        lib.qr7exrClose.argtypes = [ctypes.c_void_p]
        lib.qr7exrClose.restype = None
        _library = lib
    return _library


def _suffixes(layer: str, count: int) -> str:
    names = "XYZW" if layer in _VECTOR_LAYERS else "RGBA"
    if not 1 <= count <= 4:
        raise ValueError(f"layer {layer!r} must have 1 to 4 channels, not {count}")
    return names[:count]


def _layer_array(name: str, array) -> np.ndarray:
    values = np.asarray(array, dtype=np.float32)
    if values.ndim == 2:
        values = values[:, :, np.newaxis]
    if values.ndim != 3 or 0 in values.shape:
        raise ValueError(f"layer {name!r} must have shape (height, width) or (height, width, channels), "
                         f"not {values.shape}")
    return np.ascontiguousarray(values)


def save_exr(path: str | os.PathLike, image=None, **layers) -> None:
    """Writes `image` (the layer "image") and the named `layers` (e.g. albedo=..., normal=...)
    to one ZIP-compressed float32 file; every layer has the same height and width."""
    if image is not None:
        layers = {DEFAULT_LAYER: image, **layers}
    if not layers:
        raise ValueError("nothing to write: give an image or layers")
    arrays = {name: _layer_array(name, array) for name, array in layers.items()}
    height, width = next(iter(arrays.values())).shape[:2]
    channels = []
    for name, array in arrays.items():
        if array.shape[:2] != (height, width):
            raise ValueError(f"layer {name!r} is {array.shape[1]} x {array.shape[0]} pixels, not {width} x {height}")
        for k, suffix in enumerate(_suffixes(name, array.shape[2])):
            channel = suffix if name == DEFAULT_LAYER else f"{name}.{suffix}"
            address = array.ctypes.data + k * array.itemsize
            channels.append(_Channel(channel.encode(), address, array.shape[2]))
    error = ctypes.create_string_buffer(_ERROR_BYTES)
    table = (_Channel * len(channels))(*channels)
    if _lib().qr7exrWrite(os.fsencode(path), width, height, table, len(channels), error, _ERROR_BYTES) != 1:
        raise OSError(f"{os.fspath(path)}: {error.value.decode(errors='replace')}")


def _order(name: str) -> tuple[int, str]:
    suffix = name.rpartition(".")[2]
    return (_SUFFIX_ORDER.index(suffix), suffix) if len(suffix) == 1 and suffix in _SUFFIX_ORDER else (8, suffix)


def read_exr(path: str | os.PathLike) -> dict[str, np.ndarray]:
    """The layers of an OpenEXR file, name -> (height, width, channels) float32 (half and
    integer channels converted), channels ordered R, G, B, A, then X, Y, Z, W, then by name. The
    file must be a regular file of at most 16384 pixels on a side, 2^26 pixels and 64 channels,
    and large enough for what its header declares; anything else raises OSError."""
    lib = _lib()
    error = ctypes.create_string_buffer(_ERROR_BYTES)
    handle = lib.qr7exrOpen(os.fsencode(path), error, _ERROR_BYTES)
    if not handle:
        raise OSError(f"{os.fspath(path)}: {error.value.decode(errors='replace')}")
    try:
        width, height = lib.qr7exrWidth(handle), lib.qr7exrHeight(handle)
        names = [lib.qr7exrChannelName(handle, i).decode(errors="replace") for i in range(lib.qr7exrChannelCount(handle))]
        planes = [np.empty((height, width), dtype=np.float32) for _ in names]
        pointers = (ctypes.c_void_p * len(planes))(*(plane.ctypes.data for plane in planes))
        if lib.qr7exrRead(handle, pointers, error, _ERROR_BYTES) != 1:
            raise OSError(f"{os.fspath(path)}: {error.value.decode(errors='replace')}")
    finally:
        lib.qr7exrClose(handle)
    grouped: dict[str, list[tuple[str, np.ndarray]]] = {}
    for name, plane in zip(names, planes):
        layer = name.rpartition(".")[0] or DEFAULT_LAYER
        grouped.setdefault(layer, []).append((name, plane))
    return {layer: np.stack([plane for _, plane in sorted(members, key=lambda m: _order(m[0]))], axis=2)
            for layer, members in grouped.items()}
