"""Renderer methods for the images: zero-copy views, display-ready copies, picking, PNG files.

Every image comes top row first: row 0 of a view is the top of the picture.

The renderer's image is linear light. display_image(), save_png(), show() and a notebook's
display of the renderer encode it for the screen (sRGB) unless the post-processing chain already
does (a gamma, tone-mapping or denoiser stage); image() is the library's own conversion, linear
values clamped to [0, 1] when no such stage runs.

A view returned by image(), raw_image(), albedo(), normals(), hit_positions() or ids() shows the
library's own memory, read-only: the next render changes what it shows. It stays valid as long as
it is alive, because the renderer refuses what would free its memory (resize, a new readback mode,
switching guide images, close) until every view of that image and every slice of one is gone.
Keep a ``.copy()`` to hold pixels across such changes.
"""

from __future__ import annotations

import ctypes
import os
import sys
import tempfile
import webbrowser
from typing import NamedTuple

import numpy as np

from . import colors, png
from ._errortext import ErrorText, check
from ._native import lib
from .errors import QuillrayError

READBACK_MODES = {"none": 0, "rgba8": 1, "bgra8": 2, "rgba16": 3, "bgra16": 4}
CONVERSIONS = {"rgba8": 1, "bgra8": 2, "rgba16": 3, "bgra16": 4, "rgba32": 5, "bgra32": 6}
_PIXEL_TYPES = {1: np.uint8, 2: np.uint8, 3: np.uint16, 4: np.uint16, 5: np.float32, 6: np.float32}
_GUIDES = frozenset({"albedo", "normals"})
# Post-processing stages after which the image is encoded for display already.
DISPLAY_STAGES = frozenset({"gamma", "tonemap_gray", "tonemap_rgb", "denoiser"})
ENCODINGS = ("auto", "srgb", "none")

# Id image entries: the geometry id in bits 0-29, a code in bits 30-31, a value in bits 32-63. The
# library's programs write all ones where the camera sees no geometry.
GEOMETRY_ID_MASK = 0x3FFFFFFF
BACKGROUND_GEOMETRY = GEOMETRY_ID_MASK


class Pick(NamedTuple):
    """What pixel (x, y) shows."""

    geometry: int  # the geometry id
    kind: int  # the geometry's kind code
    value: int  # written by the programs; the primitive index for the library's own
    code: int
    position: tuple[float, float, float]  # the hit in world space
    distance: float  # from the camera


def split_ids(ids) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """The geometry ids, codes and values of an id image (copies)."""
    ids = np.asarray(ids, dtype=np.uint64)
    return ((ids & GEOMETRY_ID_MASK).astype(np.uint32), ((ids >> 30) & 3).astype(np.uint8),
            (ids >> 32).astype(np.uint32))


class OutputMixin:
    """Part of Renderer."""

    # ---- what is gathered -----------------------------------------------------------------------

    @property
    def readback(self) -> str:
        """The format every launch converts the image into: none, rgba8, bgra8, rgba16, bgra16."""
        return self._readback

    @readback.setter
    def readback(self, mode: str) -> None:
        if mode not in READBACK_MODES:
            raise ValueError(f"readback must be one of {', '.join(READBACK_MODES)}, not {mode!r}")
        tracer = self._tracer()
        self._views.replace(frozenset({"image"}), "change the readback mode")
        check(lib.ApiSetReadbackMode(tracer, READBACK_MODES[mode]) == 1, f"setting readback mode {mode}")
        self._readback = mode

    @property
    def save_albedo(self) -> bool:
        """Whether the albedo guide image is gathered (the denoiser's kinds 3 and 7 gather it too)."""
        return self._save_albedo

    @save_albedo.setter
    def save_albedo(self, save: bool) -> None:
        if bool(save) != self._save_albedo:
            self._set_guide(lib.ApiSetSaveAlbedoState, "albedo", save)
            self._save_albedo = bool(save)

    @property
    def save_normals(self) -> bool:
        """Whether the normal guide image is gathered (the denoiser's kind 7 gathers it too)."""
        return self._save_normals

    @save_normals.setter
    def save_normals(self, save: bool) -> None:
        if bool(save) != self._save_normals:
            self._set_guide(lib.ApiSetSaveNormalsState, "normals", save)
            self._save_normals = bool(save)

    # ---- zero-copy views ------------------------------------------------------------------------

    def image(self, mode: str | None = None) -> np.ndarray:
        """The image as the last launch converted it into the readback mode, (height, width, 4)
        uint8 or uint16; with `mode` (rgba8, bgra8, rgba16, bgra16, rgba32, bgra32) the current
        image converted now, into memory of its own that the next conversion to another mode
        replaces."""
        if mode is None:
            return self._readback_view()
        if mode not in CONVERSIONS:
            raise ValueError(f"mode must be one of {', '.join(CONVERSIONS)}, not {mode!r}")
        return self._converted_view(CONVERSIONS[mode])

    def raw_image(self) -> np.ndarray:
        """The float RGBA image itself, (height, width, 4) float32."""
        return self._view("raw", lib.ApiGetRawOutputBuffer, np.float32, 4)

    def albedo(self) -> np.ndarray:
        """The albedo guide, (height, width, 4) float32; needs save_albedo (or a denoiser)."""
        return self._view("albedo", lib.ApiGetAlbedoBuffer, np.float32, 4,
                          "the albedo image is not gathered: set save_albedo = True and render")

    def normals(self) -> np.ndarray:
        """The normal guide, (height, width, 4) float32; needs save_normals (or a denoiser)."""
        return self._view("normals", lib.ApiGetNormalBuffer, np.float32, 4,
                          "the normal image is not gathered: set save_normals = True and render")

    def hit_positions(self) -> np.ndarray:
        """The camera rays' first hits, (height, width, 4) float32: x, y, z and the distance (0
        where no geometry is seen)."""
        return self._view("hit_positions", lib.ApiGetHitPosBuffer, np.float32, 4)

    def ids(self) -> np.ndarray:
        """The id image, (height, width) uint64 (see split_ids)."""
        return self._view("ids", lib.ApiGetIdBuffer, np.uint64, 1)

    # ---- picking and files ----------------------------------------------------------------------

    def pick(self, x: int, y: int) -> Pick | None:
        """What the last render saw at pixel (x, y), row 0 at the top; None where it saw no
        geometry."""
        for name, value, size in (("x", x, self._width), ("y", y, self._height)):
            if not (isinstance(value, (int, np.integer)) and 0 <= value < size):
                raise ValueError(f"{name} must be a pixel index from 0 to {size - 1}, not {value!r}")
        tracer = self._tracer()
        entry, hit = (ctypes.c_uint32 * 4)(), (ctypes.c_float * 4)()
        lib.ApiReadGeomIdAtPoint(tracer, int(x), int(y), entry)
        lib.ApiReadHitPosAtPoint(tracer, int(x), int(y), hit)
        if entry[0] == BACKGROUND_GEOMETRY:
            return None
        return Pick(entry[0], entry[1], entry[2], entry[3], (hit[0], hit[1], hit[2]), hit[3])

    @property
    def display_encoded(self) -> bool:
        """Whether the post-processing chain encodes the image for display (a gamma,
        tone-mapping or denoiser stage)."""
        return bool(self._stages & DISPLAY_STAGES)

    def display_image(self, bits: int = 8, encoding: str = "auto") -> np.ndarray:
        """A copy of the current image ready for the screen or a file, (height, width, 4) uint8
        or uint16 RGBA. `encoding`: "srgb" encodes the linear image with the sRGB curve, "none"
        is the library's conversion as it stands (image()), "auto" is "srgb" unless the
        post-processing chain already encodes for display (display_encoded)."""
        if bits not in (8, 16):
            raise ValueError(f"bits must be 8 or 16, not {bits!r}")
        if encoding not in ENCODINGS:
            raise ValueError(f"encoding must be one of {', '.join(ENCODINGS)}, not {encoding!r}")
        if encoding == "none" or (encoding == "auto" and self.display_encoded):
            return self.image("rgba8" if bits == 8 else "rgba16").copy()
        linear = self.image("rgba32")
        scale = 255 if bits == 8 else 65535
        encoded = np.empty(linear.shape, dtype=np.uint8 if bits == 8 else np.uint16)
        encoded[..., :3] = np.rint(colors.linear_to_srgb(linear[..., :3]) * scale)
        encoded[..., 3] = np.rint(np.clip(linear[..., 3], 0.0, 1.0) * scale)
        return encoded

    def save_png(self, path: str | os.PathLike, bits: int = 8, encoding: str = "auto") -> None:
        """Writes the current image as an RGBA PNG of 8 or 16 bits per channel, encoded for
        display: sRGB values of the linear image, unless the post-processing chain encodes it
        itself (a gamma, tone-mapping or denoiser stage), when its output is written as it is.
        encoding="none" writes the library's conversion as it stands (see display_image)."""
        png.save_png(path, self.display_image(bits, encoding))

    def _repr_png_(self) -> bytes | None:
        """A notebook shows the renderer as its current picture (a copy, never a view)."""
        if not self._id or self._job is not None and not self._job.done:
            return None
        return png.encode_png(self.display_image())

    def show(self) -> None:
        """Shows the current picture: in the notebook's output, or elsewhere in the browser (from
        a temporary PNG file)."""
        data = png.encode_png(self.display_image())
        if "IPython" in sys.modules and sys.modules["IPython"].get_ipython() is not None:
            from IPython.display import Image, display
            display(Image(data=data))
            return
        with tempfile.NamedTemporaryFile(prefix="quillray7-", suffix=".png", delete=False) as file:
            file.write(data)
        webbrowser.open(f"file://{file.name}")

    # ---- calls ----------------------------------------------------------------------------------

    def _set_guide(self, setter, image: str, save: bool) -> None:
        tracer = self._tracer()
        self._views.replace(_GUIDES, f"switch the {image} image")
        check(setter(tracer, bool(save)) == 1, f"switching the {image} image")

    def _readback_view(self) -> np.ndarray:
        mode = READBACK_MODES[self._readback]
        if mode == 0:
            raise QuillrayError("the readback mode is 'none': set readback (or ask image() for a mode)")
        return self._view("image", lib.ApiGetOutputBuffer, _PIXEL_TYPES[mode], 4)

    def _converted_view(self, mode: int) -> np.ndarray:
        if mode != self._converted_mode:  # the library replaces the memory of the previous mode
            self._views.replace(frozenset({"converted"}), "convert the image into another mode")

        def convert(tracer, pixels, size, error):
            return lib.ApiGetOutputBuffer2(tracer, mode, pixels, size, error)

        view = self._view("converted", convert, _PIXEL_TYPES[mode], 4)
        self._converted_mode = mode
        return view

    def _view(self, image: str, fetch, dtype, channels: int, missing: str | None = None) -> np.ndarray:
        pixels, size, error = ctypes.c_void_p(), ctypes.c_uint32(), ErrorText()
        check(fetch(self._tracer(), ctypes.byref(pixels), ctypes.byref(size), error.buffer) == 1,
              f"reading the {image} image", error)
        if not pixels.value:
            raise QuillrayError(missing or f"the library has no {image} image")
        shape = (self._height, self._width) + ((channels,) if channels > 1 else ())
        expected = int(np.prod(shape)) * np.dtype(dtype).itemsize
        if size.value != expected:
            raise QuillrayError(f"the library's {image} image has {size.value} bytes where {expected} were expected")
        return self._views.view(self, image, pixels.value, shape, dtype)
