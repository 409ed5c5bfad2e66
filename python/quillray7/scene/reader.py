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

import math
import os
from dataclasses import dataclass, field

from .. import _parameters
from .._shading import ADDRESS_MODES, DIFFUSE, OCCLUSION
from ..camera import Camera
from ..lights import LightData, parallelogram_light, sphere_light
from ..renderer import PINHOLE
from .documents import SceneDocument, load_documents
from .fields import DiskFiles, JsonField, SceneError, SceneFiles
from .geometry import build_geometry
from .png_reader import read_png

AMBIENT_MISS = "miss.cu::__miss__ambient"
_TEXTURE_SETS = ("color", "roughness", "metalness", "normal")
_STAGES = ("levels", "gamma", "denoiser")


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


def load_scene(renderer, path: str | os.PathLike, *, source: DiskFiles | None = None,
               postprocessing: bool = True) -> LoadedScene:
    """Builds the scene of the file at `path`, and of the files it includes, in `renderer`
    (variables, lights, textures, materials, geometries, camera, miss program, background and
    post-processing) and makes its camera current. `source` gives the files (default: the file
    system); without `postprocessing` the scene's stages are checked but not added, so the
    renderer keeps the linear image (a render process whose host post-processes)."""
    try:
        return _SceneBuilder(renderer, postprocessing).build(load_documents(path, source))
    except SceneError:
        raise
    except RecursionError:
        raise SceneError(str(path), "the scene is nested too deeply to read") from None
    except MemoryError:
        raise SceneError(str(path), "not enough memory to read the scene") from None
    except (OSError, ValueError) as error:
        # A failure no check above names more closely: still one line that names the scene.
        raise SceneError(str(path), f"cannot be read ({error})") from None


def _guarded(where: str, call, *arguments, **options):
    """The call's result; its ValueError or library error becomes a SceneError naming `where`."""
    try:
        return call(*arguments, **options)
    except SceneError:
        raise
    except (ValueError, RuntimeError) as error:
        raise SceneError(where, str(error)) from None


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
    if kind.string() == "sphere":
        position, radius = field.member("position").numbers(3), field.member("radius")
        size = radius.number()
        if not size > 0:
            radius.fail("radius must be positive")
        return _guarded(radius.path, sphere_light, position, size, *_light_colour(field))
    if kind.string() == "parallelogram":
        corner, u, v = (field.member(name).numbers(3) for name in ("corner", "u", "v"))
        return parallelogram_light(corner, u, v, *_light_colour(field))
    kind.fail(f'unknown light kind "{kind.value}" (expected "sphere" or "parallelogram")')


def _light_colour(field: JsonField) -> tuple[list[float], float]:
    """Colour and intensity: radiance = colour x intensity."""
    return field.vec3_or("color", (1.0, 1.0, 1.0)), field.number_or("intensity", 1.0)


def _address_mode(texture: JsonField) -> str:
    field = texture.optional("address")
    if field is None:
        return "wrap"
    if field.string() not in ADDRESS_MODES:
        field.fail('unknown address mode (expected "wrap", "clamp", "mirror" or "border")')
    return field.value


def _last_member(documents: list[SceneDocument], name: str) -> JsonField | None:
    """The member of the last document that has it."""
    return next((member for document in reversed(documents)
                 if (member := document.root.optional(name)) is not None), None)


class _SceneBuilder:
    def __init__(self, renderer, postprocessing: bool = True) -> None:
        self.renderer = renderer
        self.add_stages = postprocessing
        self.textures: dict[str, int] = {}
        self.materials: dict[str, int] = {}
        self.lights: list[LightData] = []
        self.geometries: list[SceneGeometry] = []

    def build(self, documents: list[SceneDocument]) -> LoadedScene:
        """Variables apply in turn; lights, textures, materials and geometries add up; camera, miss
        program, background texture and post-processing are those of the last document that has
        them."""
        for document in documents:
            self.add(document)
        camera, lens = self.camera(_last_member(documents, "camera") or documents[-1].root.member("camera"))
        miss = _last_member(documents, "miss")
        _guarded("miss program" if miss is None else miss.path, self.renderer.set_miss_program,
                 AMBIENT_MISS if miss is None else miss.string())
        if self.lights:
            _guarded("lights", self.renderer.set_lights, self.lights)
        if (background := _last_member(documents, "background_texture")) is not None:
            _guarded(background.path, self.renderer.set_background_texture,
                     self.named(self.textures, background, "texture"))
        if (stages := _last_member(documents, "postprocessing")) is not None:
            self.postprocessing(stages)
        return LoadedScene(camera, lens, self.geometries, self.materials, self.textures)

    def add(self, document: SceneDocument) -> None:
        """What one document adds, in the order of its dependencies: textures before the
        materials that name them, materials before the geometries."""
        scene = document.root
        if (variables := scene.optional("variables")) is not None:
            values = _named_values(variables, _parameters.SCENE_VARIABLES, "scene variable")
            _guarded(variables.path, self.renderer.set_variables, **values)
        if (lights := scene.optional("lights")) is not None:
            self.lights += [_light(light) for light in lights.elements()]
        if (textures := scene.optional("textures")) is not None:
            for name, texture in textures.items():
                self.define(self.textures, name, texture, "texture", lambda: self.texture(texture, document.files))
        if (materials := scene.optional("materials")) is not None:
            for name, material in materials.items():
                self.define(self.materials, name, material, "material", lambda: self.material(material))
        if (geometries := scene.optional("geometries")) is not None:
            for entry in geometries.elements():
                geometry = build_geometry(self.renderer, entry, self.material_named, document.files)
                self.geometries.append(SceneGeometry(geometry, entry.value["kind"], entry.path))

    def camera(self, field: JsonField) -> tuple[Camera, Lens]:
        eye, target = field.member("eye").numbers(3), field.member("target").numbers(3)
        up = field.vec3_or("up", (0.0, 1.0, 0.0))
        program = field.string_or("program", PINHOLE)
        values = field.vec3_or("values", (0.0, 0.0, 0.0))
        textures = self.camera_textures(field)
        lens = Lens(field.number_or("fov", 45.0), field.number_or("aperture", 0.0),
                    field.number_or("focus", math.dist(eye, target)))
        camera = _guarded(field.path, self.renderer.camera, eye, target, up, lens.fov, program=program,
                          aperture=lens.aperture, focus=lens.focus, values=values, textures=textures)
        return camera, lens

    def camera_textures(self, camera: JsonField) -> list[int]:
        """Camera textures 0 and 1 (the thin lens's focus map is texture 0), by name."""
        field = camera.optional("textures")
        if field is None:
            return []
        names = field.elements()
        if len(names) > 2:
            field.fail("expected at most 2 texture names (camera textures 0 and 1)")
        return [self.named(self.textures, name, "texture") for name in names]

    def texture(self, field: JsonField, files: SceneFiles) -> int:
        address_mode = _address_mode(field)
        return _guarded(field.path, self.renderer.texture, files.read(field.member("file"), read_png), address_mode)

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
        return _guarded(field.path, self.renderer.material, field.string_or("radiance", DIFFUSE),
                        field.string_or("occlusion", OCCLUSION), **textures, **values)

    def postprocessing(self, stages: JsonField) -> None:
        """Stages in the order given; the denoiser goes first whatever its place and applies
        exposure and gamma itself."""
        for stage in stages.elements():
            if stage.string() not in _STAGES:
                stage.fail('unknown post-processing stage (expected "levels", "gamma" or "denoiser")')
            if self.add_stages:
                self.renderer.add_postprocessing(stage.value)

    def material_named(self, field: JsonField) -> int:
        return self.named(self.materials, field, "material")

    @staticmethod
    def define(ids: dict[str, int], name: str, field: JsonField, what: str, make) -> None:
        """A name defined once in a scene and the files it includes."""
        if name in ids:
            field.fail(f"a {what} of this name is defined already")
        ids[name] = make()

    @staticmethod
    def named(ids: dict[str, int], field: JsonField, what: str) -> int:
        name = field.string()
        if name not in ids:
            field.fail(f'no {what} named "{name}"')
        return ids[name]
