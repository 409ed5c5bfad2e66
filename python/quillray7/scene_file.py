"""Scene files: the JSON documents that qr7-render renders (docs/scene-files.md), loaded into a
Renderer.

    with quillray7.Renderer(640, 400) as renderer:
        scene = quillray7.load_scene(renderer, "examples/scenes/gallery.json")
        renderer.render(64)

Every error is a SceneError whose message starts with the JSON path of the field at fault
("scene.geometries[2].radii: expected an array of numbers"), or the file and line of a file that
a field names.
"""

from __future__ import annotations

import json
import math
import os
from dataclasses import dataclass, field

from . import _parameters
from ._png_reader import read_png
from ._scene import ADDRESS_MODES, DIFFUSE, OCCLUSION
from ._scene_geometry import build_geometry
from ._scene_json import JsonField, SceneError, SceneFiles
from .camera import Camera
from .lights import LightData, parallelogram_light, sphere_light
from .renderer import PINHOLE

AMBIENT_MISS = "miss.cu::__miss__ambient"
_TEXTURE_SETS = ("color", "roughness", "metalness", "normal")


@dataclass
class Lens:
    """The camera settings a scene file gives, which the library has no getters for."""

    fov: float
    aperture: float
    focus: float


@dataclass
class SceneGeometry:
    id: int  # the library's geometry id
    kind: str  # the scene file's kind name
    path: str  # its entry, "scene.geometries[3]"


@dataclass
class LoadedScene:
    camera: Camera
    lens: Lens
    geometries: list[SceneGeometry] = field(default_factory=list)
    materials: dict[str, int] = field(default_factory=dict)
    textures: dict[str, int] = field(default_factory=dict)

    def geometry(self, geometry_id: int) -> SceneGeometry | None:
        return next((entry for entry in self.geometries if entry.id == geometry_id), None)


def read_document(path: str | os.PathLike):
    """The parsed JSON of a scene file."""
    try:
        with open(path, encoding="utf-8") as file:
            return json.load(file)
    except OSError as error:
        raise SceneError(str(path), f"cannot open the scene file ({error.strerror or error})") from None
    except (json.JSONDecodeError, UnicodeDecodeError) as error:
        raise SceneError(str(path), f"not a JSON file: {error}") from None


def load_scene(renderer, path: str | os.PathLike) -> LoadedScene:
    """Builds the scene of the file at `path` in `renderer` (camera, miss program, variables,
    lights, textures, materials, geometries) and makes its camera current."""
    scene = JsonField(read_document(path), "scene")
    scene.expect_object()
    return _SceneBuilder(renderer, SceneFiles(path)).build(scene)


def _guarded(field: JsonField, call, *arguments, **options):
    """The call's result; its ValueError or library error becomes a SceneError naming `field`."""
    try:
        return call(*arguments, **options)
    except SceneError:
        raise
    except (ValueError, RuntimeError) as error:
        raise SceneError(field.path, str(error)) from None


def _named_values(field: JsonField, known: dict[str, tuple[_parameters.ValueType, ...]], what: str) -> dict:
    """An object of scene variables or material parameters, each checked against its type."""
    values = {}
    for name, value in field.items():
        types = known.get(name)
        if types is None:
            value.fail(f"unknown {what}")
        widths = [value_type.width for value_type in types]
        integral = types[0].ctype is not _parameters.FLOAT.ctype
        if integral and widths == [1]:
            values[name] = value.integer()
        elif integral:
            values[name] = value.int2()
        elif widths == [1]:
            values[name] = value.number()
        elif isinstance(value.value, list) and len(value.value) in widths:
            values[name] = value.numbers(len(value.value))
        else:
            value.fail("expected an array of " + " or ".join(map(str, sorted(widths))) + " numbers")
    return values


def _light(field: JsonField) -> LightData:
    kind = field.member("kind")
    color = field.vec3_or("color", (1.0, 1.0, 1.0))
    intensity = field.number_or("intensity", 1.0)
    if kind.string() == "sphere":
        radius = field.member("radius")
        return _guarded(radius, sphere_light, field.member("position").numbers(3), radius.number(), color, intensity)
    if kind.string() == "parallelogram":
        return parallelogram_light(field.member("corner").numbers(3), field.member("u").numbers(3),
                                   field.member("v").numbers(3), color, intensity)
    kind.fail(f'unknown light kind "{kind.value}" (expected "sphere" or "parallelogram")')


def _address_mode(texture: JsonField) -> str:
    field = texture.optional("address")
    if field is None:
        return "wrap"
    if field.string() not in ADDRESS_MODES:
        field.fail('unknown address mode (expected "wrap", "clamp", "mirror" or "border")')
    return field.value


class _SceneBuilder:
    def __init__(self, renderer, files: SceneFiles) -> None:
        self.renderer = renderer
        self.files = files
        self.textures: dict[str, int] = {}
        self.materials: dict[str, int] = {}

    def build(self, scene: JsonField) -> LoadedScene:
        camera, lens = self.camera(scene.member("camera"))
        miss = scene.optional("miss")
        _guarded(miss or scene, self.renderer.set_miss_program, AMBIENT_MISS if miss is None else miss.string())
        if (variables := scene.optional("variables")) is not None:
            values = _named_values(variables, _parameters.SCENE_VARIABLES, "scene variable")
            _guarded(variables, self.renderer.set_variables, **values)
        if (lights := scene.optional("lights")) is not None:
            _guarded(lights, self.renderer.set_lights, [_light(light) for light in lights.elements()])
        if (textures := scene.optional("textures")) is not None:
            for name, texture in textures.items():
                self.textures[name] = self.texture(texture)
        if (background := scene.optional("background_texture")) is not None:
            _guarded(background, self.renderer.set_background_texture, self.named(self.textures, background, "texture"))
        for name, material in scene.member("materials").items():
            self.materials[name] = self.material(material)
        loaded = LoadedScene(camera, lens, materials=self.materials, textures=self.textures)
        for entry in scene.member("geometries").elements():
            geometry = build_geometry(self.renderer, entry, self.material_named, self.files)
            loaded.geometries.append(SceneGeometry(geometry, entry.value["kind"], entry.path))
        return loaded

    def camera(self, field: JsonField) -> tuple[Camera, Lens]:
        eye, target = field.member("eye").numbers(3), field.member("target").numbers(3)
        lens = Lens(field.number_or("fov", 45.0), field.number_or("aperture", 0.0),
                    field.number_or("focus", math.dist(eye, target)))
        camera = _guarded(field, self.renderer.camera, eye, target, field.vec3_or("up", (0.0, 1.0, 0.0)), lens.fov,
                          program=field.string_or("program", PINHOLE), aperture=lens.aperture, focus=lens.focus)
        return camera, lens

    def texture(self, field: JsonField) -> int:
        address_mode = _address_mode(field)
        return _guarded(field, self.renderer.texture, self.files.read(field.member("file"), read_png), address_mode)

    def material(self, field: JsonField) -> int:
        parameters = field.optional("parameters")
        values = {} if parameters is None else _named_values(parameters, _parameters.MATERIAL_PARAMETERS,
                                                             "material parameter")
        textures = {}
        if (sets := field.optional("textures")) is not None:
            for name, names in sets.items():
                if name not in _TEXTURE_SETS:
                    names.fail('unknown texture set (expected "color", "roughness", "metalness" or "normal")')
                textures[f"{name}_textures"] = [self.named(self.textures, entry, "texture")
                                                for entry in names.elements()]
        return _guarded(field, self.renderer.material, field.string_or("radiance", DIFFUSE),
                        field.string_or("occlusion", OCCLUSION), **textures, **values)

    def material_named(self, field: JsonField) -> int:
        return self.named(self.materials, field, "material")

    @staticmethod
    def named(ids: dict[str, int], field: JsonField, what: str) -> int:
        name = field.string()
        if name not in ids:
            field.fail(f'no {what} named "{name}"')
        return ids[name]

