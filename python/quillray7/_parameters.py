"""Named values passed as the library's typed name/value arrays: scene variables and material
parameters.

The library ignores names it does not know and names given in the array of another type, so a
typo would change nothing silently; here every name is checked against the library's list and
its value against its type.
"""

from __future__ import annotations

import ctypes
from dataclasses import dataclass

import numpy as np


@dataclass(frozen=True)
class ValueType:
    description: str
    ctype: type
    width: int


INT = ValueType("an integer", ctypes.c_int32, 1)
UINT = ValueType("an unsigned integer", ctypes.c_uint32, 1)
INT2 = ValueType("two integers", ctypes.c_int32, 2)
FLOAT = ValueType("a number", ctypes.c_float, 1)
FLOAT2 = ValueType("two numbers", ctypes.c_float, 2)
FLOAT3 = ValueType("three numbers", ctypes.c_float, 3)
FLOAT4 = ValueType("four numbers", ctypes.c_float, 4)

# The order of the arrays in the functions' parameter lists.
VARIABLE_TYPES = (INT, UINT, INT2, FLOAT, FLOAT2, FLOAT3)
MATERIAL_TYPES = (INT, FLOAT, FLOAT3, FLOAT4)

SCENE_VARIABLES: dict[str, tuple[ValueType, ...]] = {
    "denoiser_kind": (INT,),
    "sample_offset": (INT,),
    "emissive_sampling": (INT,),
    "light_tree": (INT,),
    "path_seg_range": (INT2,),
    "scene_epsilon": (FLOAT,),
    "tonemap_gamma": (FLOAT,),
    "tonemap_exposure": (FLOAT,),
    "denoiser_blend": (FLOAT,),
    "clamp_direct": (FLOAT,),
    "clamp_indirect": (FLOAT,),
    "filter_glossy": (FLOAT,),
    "ambient_color": (FLOAT3,),
    "bg_color": (FLOAT3,),
    "bad_color": (FLOAT3,),
    "levels_low_range": (FLOAT3,),
    "levels_high_range": (FLOAT3,),
}

MATERIAL_PARAMETERS: dict[str, tuple[ValueType, ...]] = {
    "flags": (INT,),
    "priority": (INT,),
    "light_emission": (FLOAT,),
    "base_roughness": (FLOAT,),
    "reflectivity_index": (FLOAT,),
    "reflectivity_range": (FLOAT,),
    "radiation_length": (FLOAT,),
    "normaltilt_iar": (FLOAT,),
    "surface_albedo": (FLOAT3,),
    "refraction_index": (FLOAT3,),
    "subsurface_color": (FLOAT3,),
    "base_color": (FLOAT4, FLOAT3),  # RGBA or RGB
}


def _components(what: str, name: str, value, types: tuple[ValueType, ...]) -> tuple[ValueType, list]:
    array = np.asarray(value)
    size = array.size if array.dtype.kind in "iuf" and array.ndim <= 1 else 0
    value_type = next((t for t in types if t.width == size), None)
    if value_type is None:
        wanted = " or ".join(t.description for t in types)
        raise ValueError(f"{what} '{name}' must be {wanted}, not {value!r}")
    flat = array.reshape(-1)
    if value_type.ctype is not ctypes.c_float:
        limits = np.iinfo(np.int32 if value_type.ctype is ctypes.c_int32 else np.uint32)
        if flat.dtype.kind == "f" or (flat < limits.min).any() or (flat > limits.max).any():
            raise ValueError(f"{what} '{name}' must be {value_type.description} of {limits.dtype}, not {value!r}")
    return value_type, flat.tolist()


def pack(values: dict, known: dict[str, tuple[ValueType, ...]], order: tuple[ValueType, ...], what: str) -> list:
    """The (names, values, count) argument triples of `order`'s types for `values`: ctypes arrays
    that must stay referenced until the call returns."""
    grouped: dict[ValueType, list[tuple[str, list]]] = {value_type: [] for value_type in order}
    for name, value in values.items():
        if name not in known:
            raise ValueError(f"unknown {what} '{name}'; known: {', '.join(known)}")
        value_type, components = _components(what, name, value, known[name])
        grouped[value_type].append((name, components))
    arguments: list = []
    for value_type, entries in grouped.items():
        if not entries:
            arguments += [None, None, 0]
            continue
        names = (ctypes.c_char_p * len(entries))(*(name.encode() for name, _ in entries))
        flat = [component for _, components in entries for component in components]
        arguments += [names, (value_type.ctype * len(flat))(*flat), len(entries)]
    return arguments
