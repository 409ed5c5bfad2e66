"""Renderer methods for the post-processing chain that runs over the image after every launch.

The library reports failures of these calls on standard output only; the texture setters tell
whether the texture existed.
"""

from __future__ import annotations

import ctypes

from . import _arrays
from ._errortext import check
from ._native import lib

STAGES = {"levels": 1, "gamma": 2, "tonemap_gray": 3, "tonemap_rgb": 4, "multiply": 5, "add": 6, "denoiser": 7}

_TEXTURE_SETTERS = {
    "gray": lib.ApiSetPostprocTonemapGrayTexture,
    "red": lib.ApiSetPostprocTonemapRedTexture,
    "green": lib.ApiSetPostprocTonemapGreenTexture,
    "blue": lib.ApiSetPostprocTonemapBlueTexture,
    "add": lib.ApiSetPostprocAddTexture,
    "multiply": lib.ApiSetPostprocMulTexture,
}


def _rgb(name: str, value):
    return None if value is None else (ctypes.c_float * 3)(*_arrays.vector(name, value, 3).tolist())


class PostprocessingMixin:
    """Part of Renderer."""

    def add_postprocessing(self, stage: str) -> None:
        """Appends a stage: levels, gamma, tonemap_gray, tonemap_rgb, multiply, add, or denoiser
        (which goes first and applies exposure and gamma itself)."""
        if stage not in STAGES:
            raise ValueError(f"stage must be one of {', '.join(STAGES)}, not {stage!r}")
        tracer = self._tracer()
        if stage == "denoiser":  # the denoiser gathers its guide images
            self._views.replace(frozenset({"albedo", "normals"}), "add a denoiser")
            self._has_denoiser = True
        lib.ApiAddPostprocessing(tracer, STAGES[stage])
        self._stages.add(stage)

    def set_gamma(self, gamma: float, exposure: float = 1.0) -> None:
        """Exposure multiplies the image before gamma and tone mapping."""
        lib.ApiSetPostprocGamma(self._tracer(), float(gamma), float(exposure))

    def set_levels(self, low=None, high=None) -> None:
        """[low, high] (RGB each) is mapped to [0, 1]; None keeps that bound."""
        lib.ApiSetPostprocLevels(self._tracer(), _rgb("low", low), _rgb("high", high))

    def set_postprocessing_textures(self, **textures: int) -> None:
        """Lookup and overlay textures by role: gray, red, green, blue (tone-map lookups across
        exposed values 0 to 1), add, multiply (overlays weighed by their alpha)."""
        unknown = [role for role in textures if role not in _TEXTURE_SETTERS]
        if unknown:
            raise ValueError(f"unknown post-processing texture '{unknown[0]}'; known: {', '.join(_TEXTURE_SETTERS)}")
        tracer = self._tracer()
        for role, texture in textures.items():
            check(_TEXTURE_SETTERS[role](tracer, int(texture)) == 1, f"setting the {role} texture {texture}")

    def set_denoiser(self, kind: int, blend: float = 0.0) -> None:
        """The denoiser's guide kind (3 albedo, 7 albedo and normals) and blend (0 denoised, 1 the
        input). The kind applies when a denoiser is next added or the variables next updated."""
        lib.ApiSetPostprocDenoiser(self._tracer(), int(kind), float(blend))
