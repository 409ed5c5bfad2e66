"""Renderer methods for what shades the scene: scene variables, the miss program and background,
lights, textures and materials."""

from __future__ import annotations

import ctypes
from dataclasses import dataclass
from typing import Iterable, Sequence

import numpy as np

from . import _parameters, colors, programs
from ._errortext import ErrorText, check
from ._native import lib
from .lights import LightData

DIFFUSE = "diffuse.cu::__closesthit__diffuse"
OCCLUSION = "diffuse.cu::__closesthit__occlusion"
CLOSEST_HIT = "__closesthit__"
FLAG_HIDDEN, FLAG_TWO_SIDED = 1, 2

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
        tonemap_exposure, denoiser_blend, clamp_direct, clamp_indirect, filter_glossy,
        ambient_color, bg_color, bad_color, levels_low_range, levels_high_range, sample_offset (the
        index of the first sample: renders samples [offset, offset + spp))."""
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
        returns its id. Both programs are looked up now: a missing file or entry raises
        ProgramError (a QuillrayError and a ValueError). Parameters (docs/programs.md):
        base_color (RGB or RGBA), surface_albedo, refraction_index, subsurface_color,
        light_emission, base_roughness, reflectivity_index, reflectivity_range, radiation_length,
        normaltilt_iar, flags, priority; all linear. The texture lists fill `texture_slots` sampler slots
        each (default: the longest list). diffuse(), metal(), glass(), emissive() and unlit()
        name the programs and parameters for you."""
        spec = MaterialSpec(program, occlusion, parameters, {
            "color": tuple(color_textures), "roughness": tuple(roughness_textures),
            "metalness": tuple(metalness_textures), "normal": tuple(normal_textures)}, texture_slots)
        material = self._setup_material(spec)
        self._materials[material] = spec
        return material

    def update_material(self, material: int, program: str | None = None, occlusion: str | None = None, *,
                        color_textures=(), roughness_textures=(), metalness_textures=(), normal_textures=(),
                        texture_slots=None, **parameters) -> None:
        """Changes the parameters and texture ids given; texture slots never shrink. A new
        `program` (or `occlusion` program), checked like material()'s, gives the material new
        programs with the parameters it has: every geometry of the material follows, and the
        material keeps its id in this renderer."""
        material = int(material)
        textures = {"color": tuple(color_textures), "roughness": tuple(roughness_textures),
                    "metalness": tuple(metalness_textures), "normal": tuple(normal_textures)}
        spec = self._materials.get(material)
        if (program is not None or occlusion is not None) and spec is None:
            raise ValueError(f"material {material} was not made by this renderer: its programs cannot change")
        if spec is not None and (program or spec.program, occlusion or spec.occlusion) != (spec.program,
                                                                                          spec.occlusion):
            self._replace_material(material, spec.updated(program, occlusion, parameters, textures, texture_slots))
            return
        arrays = _parameters.pack(parameters, _parameters.MATERIAL_PARAMETERS, _parameters.MATERIAL_TYPES,
                                  "material parameter")
        texture_arguments = _material_textures(textures, texture_slots)
        error = ErrorText()
        ok = lib.ApiUpdateMaterial(self._tracer(), self._library_material(material), *arrays, *texture_arguments,
                                   error.buffer) == 1
        check(ok, f"updating material {material}", error)
        if spec is not None:
            self._materials[material] = spec.updated(None, None, parameters, textures, texture_slots)

    def _setup_material(self, spec: MaterialSpec) -> int:
        programs.check(spec.program, CLOSEST_HIT)
        programs.check(spec.occlusion, CLOSEST_HIT)
        arrays = _parameters.pack(spec.parameters, _parameters.MATERIAL_PARAMETERS, _parameters.MATERIAL_TYPES,
                                  "material parameter")
        textures = _material_textures(spec.textures, spec.slots)
        error = ErrorText()
        material = lib.ApiSetupMaterial(self._tracer(), spec.program.encode(), spec.occlusion.encode(), *arrays,
                                        *textures, error.buffer)
        check(material != 0, f"creating a material of '{spec.program}'", error)
        return material

    def _replace_material(self, material: int, spec: MaterialSpec) -> None:
        """The library's materials keep their programs: a new one takes over the id's geometry."""
        replacement = self._setup_material(spec)
        for geometry, used in self._geometry_materials.items():
            if used == material:
                check(lib.ApiSetupGeometryMaterial(self._tracer(), geometry, replacement) == 1,
                      f"giving geometry {geometry} the new programs of material {material}")
        self._material_aliases[material] = replacement
        self._materials[material] = spec

    def _library_material(self, material) -> int:
        """The library's id of this renderer's material id (they differ once programs changed)."""
        return self._material_aliases.get(int(material), int(material))

    # ---- named materials ------------------------------------------------------------------------

    def diffuse(self, color=(0.8, 0.8, 0.8), roughness: float = 0.0, *, emission: float = 0.0,
                **options) -> int:
        """A matte surface (diffuse.cu): `color` the albedo, `roughness` Oren-Nayar's sigma in
        [0, 1] (0 is Lambert), `emission` a glow of color x emission on top. Options of every
        named material: hidden (from the camera), two_sided (default True), the texture lists and
        texture_slots of material(), and any further material parameter by name."""
        return self._named("diffuse", options, base_color=_rgb("color", color), base_roughness=roughness,
                           light_emission=emission)

    def metal(self, color=(0.9, 0.9, 0.9), roughness: float = 0.0, *, reflectivity: float = 1.0,
              grazing: float = 1.0, **options) -> int:
        """A conductor (metal.cu): `color` the reflectance at normal incidence (scaled by
        `reflectivity`), `grazing` the reflectance at grazing angles, `roughness` GGX's r in
        [0, 1] (below about 0.03 a mirror)."""
        return self._named("metal", options, base_color=_rgb("color", color), base_roughness=roughness,
                           reflectivity_index=reflectivity, reflectivity_range=grazing)

    def glass(self, ior=1.5, *, tint=(1.0, 1.0, 1.0), absorption=None, absorption_length: float = 0.0,
              **options) -> int:
        """A smooth dielectric (dielectric.cu): `ior` the refraction index, one number or one per
        channel (indices that differ disperse light), `tint` colours the light refracting
        through the surface, `absorption` what is left of light per channel after
        `absorption_length` inside (Beer-Lambert; no absorption without a length)."""
        indices = np.broadcast_to(np.asarray(ior, dtype=np.float64), (3,)) if np.ndim(ior) == 0 else ior
        parameters = {"refraction_index": tuple(float(i) for i in indices), "base_color": _rgb("tint", tint),
                      "radiation_length": absorption_length}
        if absorption is not None:
            parameters["subsurface_color"] = _rgb("absorption", absorption)
        return self._named("dielectric", options, **parameters)

    def emissive(self, color=(1.0, 1.0, 1.0), strength: float = 1.0, **options) -> int:
        """A surface that only emits, color x strength (emissive.cu). On spheres, parallelograms
        and meshes without a colour texture, next-event estimation samples it like a light (scene
        variable emissive_sampling); on other shapes only the paths find it."""
        return self._named("emissive", options, base_color=_rgb("color", color), light_emission=strength)

    def unlit(self, color=(1.0, 1.0, 1.0), **options) -> int:
        """A surface that shows its colour whatever the light (unlit.cu)."""
        return self._named("unlit", options, base_color=_rgb("color", color))

    def _named(self, program: str, options: dict, **parameters) -> int:
        hidden, two_sided = bool(options.pop("hidden", False)), bool(options.pop("two_sided", True))
        parameters.setdefault("flags", (FLAG_HIDDEN if hidden else 0) | (FLAG_TWO_SIDED if two_sided else 0))
        textures = {name: options.pop(name) for name in list(options) if name.endswith("textures")
                    or name == "texture_slots"}
        overlap = sorted(set(options) & set(parameters))
        if overlap:
            raise ValueError(f"{overlap[0]} is set by this material's own keywords")
        return self.material(f"{program}.cu::__closesthit__{program}", f"{program}.cu::__closesthit__occlusion",
                             **textures, **parameters, **options)


def _rgb(name: str, color) -> tuple[float, float, float]:
    return tuple(float(c) for c in colors.linear_colors(name, color)[0])


@dataclass(frozen=True)
class MaterialSpec:
    """What a material was made of, so that it can be made again with other programs."""

    program: str
    occlusion: str
    parameters: dict
    textures: dict
    slots: int | None

    def updated(self, program, occlusion, parameters: dict, textures: dict, slots) -> MaterialSpec:
        merged = {name: ids if ids else self.textures[name] for name, ids in textures.items()}
        grown = self.slots if slots is None else slots if self.slots is None else max(self.slots, slots)
        return MaterialSpec(program or self.program, occlusion or self.occlusion, {**self.parameters, **parameters},
                            merged, grown)
