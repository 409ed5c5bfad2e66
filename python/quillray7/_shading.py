"""Renderer methods for what shades the scene: scene variables, the miss program and background,
lights, textures and materials."""

from __future__ import annotations

import ctypes
from typing import Iterable, Sequence

import numpy as np

from . import _parameters
from ._errortext import ErrorText, check
from ._native import lib
from .lights import LightData

DIFFUSE = "diffuse.cu::__closesthit__diffuse"
OCCLUSION = "diffuse.cu::__closesthit__occlusion"

ADDRESS_MODES = {"wrap": 0, "clamp": 1, "mirror": 2, "border": 3}
_TEXTURE_BITS = {np.dtype(np.uint8): 8, np.dtype(np.uint16): 16, np.dtype(np.float32): 32}
_OPAQUE = {8: 255, 16: 65535, 32: 1.0}
_NO_TEXTURE = 0
_UNKNOWN_INSTANCE = 0xFFFFFFFF


def _texture_pixels(pixels) -> tuple[np.ndarray, int]:
    """Dense (height, width, channels) pixels with 1, 2 or 4 channels (RGB gets an opaque alpha)
    and their bits per channel."""
    array = np.asarray(pixels)
    if array.dtype.kind == "f":
        array = array.astype(np.float32, copy=False)
    if array.dtype not in _TEXTURE_BITS:
        raise ValueError(f"pixels must be uint8, uint16 or float, not {array.dtype}")
    bits = _TEXTURE_BITS[array.dtype]
    if array.ndim == 2:
        array = array[:, :, np.newaxis]
    if array.ndim != 3 or array.shape[2] not in (1, 2, 3, 4) or 0 in array.shape:
        raise ValueError(f"pixels must have shape (height, width) or (height, width, 1 to 4), not {array.shape}")
    if array.shape[2] == 3:
        alpha = np.full(array.shape[:2] + (1,), _OPAQUE[bits], dtype=array.dtype)
        array = np.concatenate([array, alpha], axis=2)
    return np.ascontiguousarray(array), bits


def _texture_ids(name: str, ids: Iterable[int]) -> list[int]:
    values = [int(i) for i in ids]
    if any(i < 0 or i > 0xFFFFFFFF for i in values):
        raise ValueError(f"{name} must be texture ids (0 for none)")
    return values


def _material_textures(textures: dict[str, Sequence[int]], slots: int | None) -> list:
    """The four (ids, count) pairs and the slot count of ApiSetupMaterial / ApiUpdateMaterial."""
    lists = [_texture_ids(name, textures[name]) for name in ("color", "roughness", "metalness", "normal")]
    slot_count = max(map(len, lists)) if slots is None else int(slots)
    if slot_count < 0:
        raise ValueError(f"texture_slots must not be negative, not {slots}")
    arguments: list = []
    for ids in lists:
        arguments += [(ctypes.c_uint32 * len(ids))(*ids) if ids else None, len(ids)]
    return arguments + [slot_count]


class SceneMixin:
    """Part of Renderer."""

    # ---- scene variables ------------------------------------------------------------------------

    def set_variables(self, **values) -> None:
        """Updates scene variables (others keep their values) and restarts the accumulation:
        denoiser_kind, emissive_sampling, light_tree, path_seg_range, scene_epsilon, tonemap_gamma,
        tonemap_exposure, denoiser_blend, ambient_color, bg_color, bad_color, levels_low_range,
        levels_high_range."""
        arrays = _parameters.pack(values, _parameters.SCENE_VARIABLES, _parameters.VARIABLE_TYPES, "scene variable")
        tracer = self._tracer()
        if self._has_denoiser:  # the denoiser's guide images follow its kind
            self._views.replace(frozenset({"albedo", "normals"}), "update the scene variables")
        check(lib.ApiUpdateVariables(tracer, *arrays) == 1, "updating the scene variables")

    # ---- environment and lights -----------------------------------------------------------------

    def set_miss_program(self, program: str) -> None:
        """The program ("file::entry") that shades rays leaving the scene, for example
        "miss.cu::__miss__background" (bg_color) or "miss.cu::__miss__ambient"."""
        error = ErrorText()
        ok = lib.ApiSetMissProgram(self._tracer(), program.encode(), error.buffer) == 1
        check(ok, f"setting the miss program '{program}'", error)

    def set_background_texture(self, texture: int) -> None:
        check(lib.ApiSetBackgroundTexture(self._tracer(), int(texture)) == 1,
              f"setting background texture {texture} (see the library's output)")

    def set_lights(self, lights: Iterable[LightData]) -> None:
        """Replaces the lights with `lights` (quillray7.sphere_light, parallelogram_light)."""
        lights = list(lights)
        if not all(isinstance(light, LightData) for light in lights):
            raise ValueError("lights must be LightData records (quillray7.sphere_light, parallelogram_light)")
        records = (LightData * len(lights))(*lights)
        check(lib.ApiSetupLights(self._tracer(), ctypes.addressof(records), len(lights)) == 1, "setting the lights")

    # ---- textures -------------------------------------------------------------------------------

    def texture(self, pixels, address_mode: str = "wrap") -> int:
        """Uploads a texture; returns its id. `pixels`: (height, width) or (height, width,
        channels) of uint8, uint16 (sampled as 0 to 1) or floats, row 0 first; RGB gets an opaque
        alpha. `address_mode`: wrap, clamp, mirror or border."""
        array, bits = _texture_pixels(pixels)
        if address_mode not in ADDRESS_MODES:
            raise ValueError(f"address_mode must be one of {', '.join(ADDRESS_MODES)}, not {address_mode!r}")
        height, width, channels = array.shape
        error = ErrorText()
        texture = lib.ApiSetupTexture(self._tracer(), width, height, bits, channels, ADDRESS_MODES[address_mode],
                                      array.ctypes.data, error.buffer)
        check(texture not in (_NO_TEXTURE, _UNKNOWN_INSTANCE), "uploading a texture", error)
        self._texture_formats[texture] = (bits, channels)
        return texture

    def update_texture(self, texture: int, pixels) -> None:
        """New pixels for a texture, of its bit depth and channel count (any size)."""
        array, bits = _texture_pixels(pixels)
        height, width, channels = array.shape
        expected = self._texture_formats.get(texture)
        if expected is not None and expected != (bits, channels):
            raise ValueError(f"pixels must have {expected[1]} channels of {expected[0]} bits like texture {texture}")
        error = ErrorText()
        ok = lib.ApiUpdateTexture(self._tracer(), int(texture), width, height, array.ctypes.data, error.buffer) == 1
        check(ok, f"updating texture {texture}", error)

    # ---- materials ------------------------------------------------------------------------------

    def material(self, program: str = DIFFUSE, occlusion: str = OCCLUSION, *, color_textures=(),
                 roughness_textures=(), metalness_textures=(), normal_textures=(), texture_slots=None,
                 **parameters) -> int:
        """A material of a closest-hit program for radiance rays and one for occlusion rays;
        returns its id. Parameters: base_color (RGB or RGBA), surface_albedo, refraction_index,
        subsurface_color, light_emission, base_roughness, reflectivity_index, reflectivity_range,
        radiation_length, normaltilt_iar, flags. The texture lists fill `texture_slots` sampler
        slots each (default: the longest list)."""
        arrays = _parameters.pack(parameters, _parameters.MATERIAL_PARAMETERS, _parameters.MATERIAL_TYPES,
                                  "material parameter")
        textures = _material_textures({"color": color_textures, "roughness": roughness_textures,
                                       "metalness": metalness_textures, "normal": normal_textures}, texture_slots)
        error = ErrorText()
        material = lib.ApiSetupMaterial(self._tracer(), program.encode(), occlusion.encode(), *arrays, *textures,
                                        error.buffer)
        check(material != 0, f"creating a material of '{program}'", error)
        return material

    def update_material(self, material: int, *, color_textures=(), roughness_textures=(), metalness_textures=(),
                        normal_textures=(), texture_slots=None, **parameters) -> None:
        """Changes the parameters and texture ids given; texture slots never shrink."""
        arrays = _parameters.pack(parameters, _parameters.MATERIAL_PARAMETERS, _parameters.MATERIAL_TYPES,
                                  "material parameter")
        textures = _material_textures({"color": color_textures, "roughness": roughness_textures,
                                       "metalness": metalness_textures, "normal": normal_textures}, texture_slots)
        error = ErrorText()
        ok = lib.ApiUpdateMaterial(self._tracer(), int(material), *arrays, *textures, error.buffer) == 1
        check(ok, f"updating material {material}", error)
