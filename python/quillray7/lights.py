"""Lights: the 80-byte LightData records of include/quillray7/records.h."""

from __future__ import annotations

import ctypes
from ctypes import c_float, c_uint32

from . import _arrays

_float3 = c_float * 3

LIGHT_SPHERE = 0
LIGHT_PARALLELOGRAM = 1


class LightData(ctypes.Structure):
    _fields_ = [
        ("kind", c_uint32),
        ("flags", c_uint32),  # reserved, 0
        ("position", _float3),  # sphere: centre; parallelogram: corner
        ("radius", c_float),
        ("u", _float3),
        ("intensity", c_float),  # scales the colour into radiance
        ("v", _float3),
        ("padding0", c_float),
        ("color", _float3),
        ("reserved", _float3),
    ]


assert ctypes.sizeof(LightData) == 80


def _three(name: str, value) -> list[float]:
    return _arrays.vector(name, value, 3).tolist()


def _light(kind: int, position_name: str, position, color, intensity: float) -> LightData:
    light = LightData(kind=kind, intensity=float(intensity))
    light.position[:] = _three(position_name, position)
    light.color[:] = _three("color", color)
    return light


def sphere_light(position, radius: float, color=(1.0, 1.0, 1.0), intensity: float = 1.0) -> LightData:
    """A spherical light of `radius` around `position`."""
    if not radius > 0:
        raise ValueError(f"radius must be positive, not {radius!r}")
    light = _light(LIGHT_SPHERE, "position", position, color, intensity)
    light.radius = float(radius)
    return light


def parallelogram_light(corner, u, v, color=(1.0, 1.0, 1.0), intensity: float = 1.0) -> LightData:
    """A parallelogram light spanned by edges `u` and `v` from `corner`; it emits on the side
    u x v points to."""
    light = _light(LIGHT_PARALLELOGRAM, "corner", corner, color, intensity)
    light.u[:] = _three("u", u)
    light.v[:] = _three("v", v)
    return light
