"""Scene files loaded into a Renderer: the gallery as qr7-render renders it, errors that name the
JSON path at fault, arrays from inline JSON, .npy and raw files, and OBJ meshes."""

import copy
import json
import os
import subprocess
from pathlib import Path

import numpy as np
import pytest

import quillray7
from quillray7.scene.obj_reader import read_obj
from quillray7.scene.png_reader import decode_png
from quillray7.scene.arrays import read_floats, read_indices
from quillray7.scene.fields import JsonField, SceneFiles
from quillray7.scene import SceneError, load_scene

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"
GALLERY = EXAMPLES / "scenes" / "gallery.json"
# Every scene we ship: the one-file gallery and the gallery's scenes on their shared stage.
EXAMPLE_SCENES = [GALLERY, *sorted((EXAMPLES / "gallery").glob("*.json"))]
QR7_RENDER = Path(quillray7.library_path).parent.parent / "bin" / "qr7-render"

BALL = {
    "camera": {"eye": [0, 0, 5], "target": [0, 0, 0], "fov": 30},
    "lights": [{"kind": "sphere", "position": [3, 3, 4], "radius": 0.5, "intensity": 40}],
    "materials": {"red": {"parameters": {"base_color": [0.8, 0.2, 0.2]}}},
    "geometries": [{"kind": "spheres", "material": "red", "centres": [[0, 0, 0]], "radii": [1]}],
}


def write_scene(directory: Path, document, name="scene.json") -> Path:
    path = directory / name
    path.write_text(json.dumps(document) if not isinstance(document, str) else document)
    return path


@pytest.fixture
def small_renderer():
    with quillray7.Renderer(16, 12) as renderer:
        yield renderer


def test_the_gallery_builds_every_kind_as_its_file_says(small_renderer):
    scene = load_scene(small_renderer, GALLERY)
    kinds = [entry.kind for entry in scene.geometries]
    assert sorted(set(kinds)) == ["bezier", "bspline_cubic", "bspline_quadratic", "curves_linear", "mesh",
                                  "parallelepipeds", "parallelograms", "spheres", "spheres_with_axes"]
    assert [entry.path for entry in scene.geometries] == [f"scene.geometries[{i}]" for i in range(len(kinds))]
    assert sorted(scene.materials) == ["blue", "glow", "gold", "green", "ground", "red"]
    assert list(scene.textures) == ["checker"]
    assert (scene.lens.fov, scene.lens.aperture) == (40.0, 0.0)
    assert scene.lens.focus == pytest.approx(np.hypot(4.2, 12.0), rel=1e-6), "focus defaults to the target distance"
    assert scene.camera.is_current and scene.camera.eye == pytest.approx((0, 5, 12))
    centres = small_renderer.download_buffer(scene.geometries[1].id, 0)
    assert centres.tolist() == np.load(GALLERY.parent / "sphere_centres.npy").astype(np.float32).tolist()


@pytest.mark.skipif(not QR7_RENDER.is_file(), reason=f"qr7-render is not built beside the library ({QR7_RENDER})")
@pytest.mark.parametrize("scene", EXAMPLE_SCENES, ids=lambda path: f"{path.parent.name}/{path.name}")
def test_every_example_scene_renders_bitwise_as_qr7_render_renders_it(tmp_path, scene):
    assert_renders_as_qr7_render(scene, tmp_path / "scene.png")


def assert_renders_as_qr7_render(scene: Path, output: Path) -> None:
    # One sample per pixel: qr7-render's launches then need no batching of their own.
    subprocess.run([QR7_RENDER, scene, "--width", "48", "--height", "30", "--spp", "1", "--output", output,
                    "--quiet"], check=True, stdout=subprocess.DEVNULL)
    with quillray7.Renderer(48, 30) as renderer:
        load_scene(renderer, scene)
        image = renderer.render(1)
    expected = decode_png(output.read_bytes())
    assert len(np.unique(expected.reshape(-1, 4), axis=0)) > 1, "the scene shows nothing to compare"
    assert expected.shape == image.shape
    assert np.array_equal(image, expected)


def _change(path: str, value):
    """A copy of BALL with the member at `path` ("geometries.0.radii") set to `value`, or removed
    for the value REMOVE."""
    def changed():
        document = copy.deepcopy(BALL)
        *parents, last = path.split(".")
        node = document
        for key in parents:
            node = node[int(key)] if isinstance(node, list) else node.setdefault(key, {})
        key = int(last) if isinstance(node, list) else last
        if value is REMOVE:
            del node[key]
        else:
            node[key] = value
        return document
    return changed


REMOVE = object()
SPHERE = "geometries.0"
CURVE = {"kind": "bspline_cubic", "material": "red", "points": [[0, 0, 0], [1, 0, 0], [2, 0, 0], [3, 0, 0]],
         "radii": [0.1, 0.1, 0.1, 0.1]}

BROKEN_SCENES = [
    ("no camera", _change("camera", REMOVE), "scene.camera: missing field"),
    ("a short eye", _change("camera.eye", [0, 5]), "scene.camera.eye: expected an array of 3 numbers"),
    ("a fov string", _change("camera.fov", "wide"), "scene.camera.fov: expected a number"),
    ("an unknown variable", _change("variables", {"bogus": 1}), "scene.variables.bogus: unknown scene variable"),
    ("a fractional integer pair", _change("variables", {"path_seg_range": [1.5, 4]}),
     "scene.variables.path_seg_range[0]: expected a 32-bit integer"),
    ("a boolean number", _change("variables", {"tonemap_gamma": True}),
     "scene.variables.tonemap_gamma: expected a number"),
    ("an unknown light", _change("lights.0.kind", "spot"), 'scene.lights[0].kind: unknown light kind "spot"'),
    ("a light of no size", _change("lights.0.radius", 0), "scene.lights[0].radius: radius must be positive"),
    ("an unknown material parameter", _change("materials.red.parameters", {"shiny": 1.0}),
     "scene.materials.red.parameters.shiny: unknown material parameter"),
    ("a two-number colour", _change("materials.red.parameters", {"base_color": [1, 0]}),
     "scene.materials.red.parameters.base_color: expected an array of 3 or 4 numbers"),
    ("an unknown texture set", _change("materials.red.textures", {"bump": []}),
     "scene.materials.red.textures.bump: unknown texture set"),
    ("a texture never defined", _change("materials.red.textures", {"color": ["wood"]}),
     'scene.materials.red.textures.color[0]: no texture named "wood"'),
    ("a background never defined", _change("background_texture", "sky"),
     'scene.background_texture: no texture named "sky"'),
    ("an unknown address mode", _change("textures", {"t": {"file": "t.png", "address": "repeat"}}),
     "scene.textures.t.address: unknown address mode"),
    ("a material never defined", _change(f"{SPHERE}.material", "blue"),
     'scene.geometries[0].material: no material named "blue"'),
    ("an unknown kind", _change(f"{SPHERE}.kind", "cone"),
     'scene.geometries[0].kind: unknown geometry kind "cone" (expected one of bezier, bspline_cubic'),
    ("a boolean radius", _change(f"{SPHERE}.radii", [True]), "scene.geometries[0].radii[0]: expected a number"),
    ("more radii than centres", _change(f"{SPHERE}.radii", [1, 2]),
     'scene.geometries[0].radii: has 2 elements, expected 1 like "centres"'),
    ("a two-number centre", _change(f"{SPHERE}.centres", [[0, 0]]),
     "scene.geometries[0].centres[0]: expected an array of 3 numbers"),
    ("flat values that fill no element", _change(f"{SPHERE}.centres", [0, 0, 0, 1]),
     "scene.geometries[0].centres: expected a multiple of 3 values, found 4"),
    ("no elements", _change(f"{SPHERE}.centres", []), "scene.geometries[0].centres: expected at least one element"),
    ("an infinite coordinate", _change(f"{SPHERE}.centres", [0, 0, 1e39]),
     "scene.geometries[0].centres: value 2 is not finite"),
    ("a radius of zero", _change(f"{SPHERE}.radii", [0]), "scene.geometries[0].radii: radii must be positive"),
    ("a face beyond the vertices", _change(SPHERE, {"kind": "mesh", "material": "red",
                                                     "vertices": [0, 0, 0, 1, 0, 0, 0, 1, 0], "faces": [0, 1, 3]}),
     "scene.geometries[0].faces: index 3 is out of range (3 vertices)"),
    ("a negative face index", _change(SPHERE, {"kind": "mesh", "material": "red",
                                                "vertices": [0, 0, 0, 1, 0, 0, 0, 1, 0], "faces": [0, -1, 2]}),
     "scene.geometries[0].faces[1]: expected a non-negative integer"),
    ("a segment past the points", _change(SPHERE, {**CURVE, "segments": [1]}),
     "scene.geometries[0].segments: segment at point 1 needs points up to 4, but there are 4"),
    ("too few points for a segment", _change(SPHERE, {**CURVE, "points": CURVE["points"][:3], "radii": [1, 1, 1]}),
     "scene.geometries[0].points: expected at least 4 points"),
    ("one radius for four points", _change(SPHERE, {**CURVE, "radii": [0.1]}),
     "scene.geometries[0].radii: has 1 radii, expected one per point (4)"),
    ("a file that is not there", _change(f"{SPHERE}.centres", "nowhere.npy"),
     "scene.geometries[0].centres: "),
    ("a root that is no object", lambda: [BALL], "scene: expected an object"),
]


@pytest.mark.parametrize("document, message", [case[1:] for case in BROKEN_SCENES],
                         ids=[case[0] for case in BROKEN_SCENES])
def test_a_broken_scene_names_the_json_path_at_fault(small_renderer, tmp_path, document, message):
    with pytest.raises(SceneError) as raised:
        load_scene(small_renderer, write_scene(tmp_path, document()))
    assert str(raised.value).startswith(message)


def test_a_file_that_is_no_json_names_the_file(small_renderer, tmp_path):
    path = write_scene(tmp_path, '{"camera": ')
    with pytest.raises(SceneError, match=r"scene\.json: not a JSON file"):
        load_scene(small_renderer, path)
    with pytest.raises(SceneError, match="cannot open the scene file"):
        load_scene(small_renderer, tmp_path / "missing.json")


@pytest.mark.parametrize("name, reason", [("missing.json", "no such file or directory"), ("", "is a directory")],
                         ids=["missing", "a folder"])
def test_a_scene_file_that_cannot_be_opened_is_refused_as_qr7_render_refuses_it(small_renderer, tmp_path, name,
                                                                                 reason):
    path = os.path.join(tmp_path, name) if name else str(tmp_path)
    expected = f"cannot open the scene file '{path}': {reason}"
    with pytest.raises(SceneError) as raised:
        load_scene(small_renderer, path)
    assert str(raised.value) == expected
    if QR7_RENDER.is_file():
        run = subprocess.run([QR7_RENDER, path, "--quiet"], capture_output=True, text=True)
        assert run.returncode == 1 and run.stderr == f"qr7-render: {expected}\n", run.stderr


def test_files_resolve_against_the_scene_directory_and_textures_load(small_renderer, tmp_path, monkeypatch):
    (tmp_path / "data").mkdir()
    np.save(tmp_path / "data" / "centres.npy", np.array([[0.0, 0.0, 0.0], [1.5, 0.0, 0.0]]))
    quillray7.save_png(tmp_path / "data" / "wood.png", np.full((2, 2, 3), 128, dtype=np.uint8))
    document = copy.deepcopy(BALL)
    document["textures"] = {"wood": {"file": "data/wood.png", "address": "clamp"}}
    document["background_texture"] = "wood"
    document["materials"]["red"]["textures"] = {"color": ["wood"]}
    document["geometries"][0].update(centres="data/centres.npy", radii=[1, 0.5])
    path = write_scene(tmp_path, document)
    monkeypatch.chdir("/")
    scene = load_scene(small_renderer, path)
    assert small_renderer.download_buffer(scene.geometries[0].id, 0).tolist() == [[0, 0, 0], [1.5, 0, 0]]
    assert list(scene.textures) == ["wood"]


# ---- includes, post-processing, mesh normals and texture coordinates, colours, camera values ---------

def write_files(directory: Path, files: dict) -> Path:
    """Writes every file (a dict as JSON, an array as .npy, bytes or text as they are) below
    `directory`; returns the path of scene.json."""
    for name, content in files.items():
        path = directory / name
        path.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(content, (dict, list)):
            path.write_text(json.dumps(content))
        elif isinstance(content, np.ndarray):
            np.save(path, content)
        elif isinstance(content, bytes):
            path.write_bytes(content)
        else:
            path.write_text(content)
    return directory / "scene.json"


CAMERA = {"eye": [0, 0.5, 5], "target": [0, 0, 0], "fov": 35}
UNLIT = {"radiance": "unlit.cu::__closesthit__unlit"}
QUADRANTS = quillray7.encode_png(np.array([[[255, 0, 0], [0, 255, 0]], [[0, 0, 255], [255, 255, 255]]],
                                          dtype=np.uint8))
SQUARE_MESH = {"kind": "mesh", "material": "tiles",
               "vertices": [[-1.5, -1, 0], [1.5, -1, 0], [1.5, 1, 0], [-1.5, 1, 0]], "faces": [[0, 1, 2], [0, 2, 3]]}
TEXTURED = {"camera": CAMERA, "lights": BALL["lights"], "textures": {"quadrants": {"file": "quadrants.png"}},
            "materials": {"tiles": {"textures": {"color": ["quadrants"]}}}}
STAGE = {"variables": {"ambient_color": [0.2, 0.25, 0.3], "path_seg_range": [1, 2]}, "lights": BALL["lights"],
         "textures": {"quadrants": {"file": "quadrants.png", "address": "mirror"}},
         "materials": {"tiles": {"textures": {"color": ["quadrants"]}}},
         "geometries": [{**SQUARE_MESH, "uvs": [[0, 0], [2, 0], [2, 2], [0, 2]]}]}

SCENES = [
    ("a camera alone", {"scene.json": {"camera": CAMERA}}),
    ("levels and gamma", {"scene.json": {**BALL, "variables": {"levels_high_range": [0.6, 0.5, 0.4]},
                                         "postprocessing": ["levels", "gamma"]}}),
    ("colours per primitive, inline and from .npy", {
        "colours.npy": np.array([[0.2, 0.9, 0.3], [0.9, 0.8, 0.1]]),
        "scene.json": {"camera": CAMERA, "lights": BALL["lights"], "materials": {"white": {}, "glow": UNLIT},
                       "geometries": [
                           {"kind": "spheres", "material": "white", "centres": [[-1, 0, 0], [1, 0, 0]],
                            "radii": [0.6, 0.6], "colors": [[1, 0.2, 0.2], [0.2, 0.3, 1]]},
                           {"kind": "parallelograms", "material": "glow", "corners": [[-2, -1.5, -1], [0, -1.5, -1]],
                            "u": [[2, 0, 0], [2, 0, 0]], "v": [[0, 0.8, 0], [0, 0.8, 0]], "colors": "colours.npy"}]}}),
    ("mesh normals and texture coordinates with triangles of their own", {
        "quadrants.png": QUADRANTS,
        "scene.json": {**TEXTURED, "geometries": [{
            **SQUARE_MESH, "normals": [[0, 0, 1], [0.6, 0, 0.8]], "normal_faces": [[0, 1, 1], [0, 1, 0]],
            "uvs": [[0, 0], [1, 0], [1, 1], [0, 1]], "uv_faces": [[3, 2, 1], [3, 1, 0]]}]}}),
    ("normals and texture coordinates from OBJ", {
        "quadrants.png": QUADRANTS,
        "square.obj": "v -1.5 -1 0\nv 1.5 -1 0\nv 1.5 1 0\nv -1.5 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                      "vn 0 0 1\nvn -0.6 0 0.8\nf 1/1/1 2/2/2 3/3/1 4/4/2\n",
        "scene.json": {**TEXTURED, "geometries": [{"kind": "mesh", "material": "tiles", "file": "square.obj"}]}}),
    ("a thin lens of five blades, turned, with a focus map", {
        "focus.png": quillray7.encode_png(np.linspace(60, 250, 48, dtype=np.uint8)[np.newaxis].repeat(30, 0)),
        "scene.json": {**BALL, "camera": {**CAMERA, "program": "camera.cu::__raygen__thinlens", "aperture": 0.4,
                                          "focus": 6, "values": [5, 20, 0], "textures": ["focus"]},
                       "textures": {"focus": {"file": "focus.png", "address": "clamp"}}}}),
    ("a stage in a folder of its own, included twice over", {
        "stage/quadrants.png": QUADRANTS,
        "stage/stage.json": STAGE,
        "left.json": {"include": "stage/stage.json", "materials": {"red": BALL["materials"]["red"]}},
        "right.json": {"include": ["stage/stage.json"], "variables": {"path_seg_range": [1, 3]}},
        "scene.json": {"include": ["left.json", "right.json"], "camera": CAMERA,
                       "geometries": [{**BALL["geometries"][0], "centres": [[0, 0, 1]], "radii": [0.5]}]}}),
]


@pytest.mark.skipif(not QR7_RENDER.is_file(), reason=f"qr7-render is not built beside the library ({QR7_RENDER})")
@pytest.mark.parametrize("files", [case[1] for case in SCENES], ids=[case[0] for case in SCENES])
def test_each_scene_file_feature_renders_bitwise_as_qr7_render_renders_it(tmp_path, files):
    assert_renders_as_qr7_render(write_files(tmp_path, files), tmp_path / "qr7-render.png")


def test_included_files_add_up_and_the_last_camera_counts(small_renderer, tmp_path):
    stage = {"camera": {**CAMERA, "fov": 60}, "textures": {"quadrants": {"file": "quadrants.png"}},
             "materials": {"tiles": {}}, "geometries": [SQUARE_MESH]}
    scene = write_files(tmp_path, {"stage/stage.json": stage, "stage/quadrants.png": QUADRANTS,
                                   "scene.json": {"include": "stage/stage.json", "camera": {**CAMERA, "fov": 20},
                                                  **{key: BALL[key] for key in ("materials", "geometries")}}})
    loaded = load_scene(small_renderer, scene)
    assert loaded.lens.fov == 20
    assert list(loaded.materials) == ["tiles", "red"] and list(loaded.textures) == ["quadrants"]
    assert [(entry.kind, entry.path) for entry in loaded.geometries] == [
        ("mesh", f"{tmp_path / 'stage' / 'stage.json'}: scene.geometries[0]"), ("spheres", "scene.geometries[0]")]


def _files_with(scene: dict, others=None) -> dict:
    """The files of a broken case: scene.json, a texture beside it and `others` by name."""
    return {"scene.json": scene, "quadrants.png": QUADRANTS, **(others or {})}


def _ball_with(**members) -> dict:
    return {**BALL, **members}


def _geometry(**fields) -> dict:
    return _ball_with(geometries=[fields])


TRIANGLE = {"kind": "mesh", "material": "red", "vertices": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], "faces": [[0, 1, 2]]}
SPHERE_ENTRY = BALL["geometries"][0]
FOCUS = {"textures": {"focus": {"file": "quadrants.png"}}}

# The message starts with the JSON path at fault; "{dir}" is the scene's folder.
BROKEN_FEATURES = [
    ("an included file that is not there", _files_with(_ball_with(include="absent.json")),
     "scene.include: cannot open the scene file '{dir}/absent.json': no such file or directory"),
    ("a stage's include that is not there",
     _files_with(_ball_with(include="stage.json"), {"stage.json": {"include": ["absent.json"]}}),
     "{dir}/stage.json: scene.include[0]: cannot open the scene file '{dir}/absent.json': no such file or directory"),
    ("an included name that is a folder", _files_with(_ball_with(include="stage"), {"stage/stage.json": {}}),
     "scene.include: cannot open the scene file '{dir}/stage': is a directory"),
    ("a texture file that is not there", _files_with(_ball_with(textures={"wood": {"file": "wood.png"}})),
     "scene.textures.wood.file: cannot open the file '{dir}/wood.png': no such file or directory"),
    ("an array file that is not there", _files_with(_geometry(**{**SPHERE_ENTRY, "radii": "data/radii.npy"})),
     "scene.geometries[0].radii: cannot open the file '{dir}/data/radii.npy': no such file or directory"),
    ("a raw array file that is not there", _files_with(_geometry(**{**SPHERE_ENTRY, "radii": "radii.bin"})),
     "scene.geometries[0].radii: cannot open the file '{dir}/radii.bin': no such file or directory"),
    ("an array file that is a folder",
     _files_with(_geometry(**{**SPHERE_ENTRY, "radii": "data"}), {"data/radii.npy": np.ones(1)}),
     "scene.geometries[0].radii: cannot open the file '{dir}/data': is a directory"),
    ("an OBJ file that is not there", _files_with(_geometry(kind="mesh", material="red", file="absent.obj")),
     "scene.geometries[0].file: cannot open the file '{dir}/absent.obj': no such file or directory"),
    ("an include that is no name", _files_with(_ball_with(include=7)),
     "scene.include: expected a file name or an array of file names"),
    ("an included name that is no string", _files_with(_ball_with(include=["stage.json", 7]), {"stage.json": {}}),
     "scene.include[1]: expected a string"),
    ("a file that includes itself", _files_with(_ball_with(include=["scene.json"])),
     "scene.include[0]: includes {dir}/scene.json, which includes this file"),
    ("a stage that includes the scene",
     _files_with(_ball_with(include="stage.json"), {"stage.json": {"include": "scene.json"}}),
     "{dir}/stage.json: scene.include: includes {dir}/scene.json, which includes this file"),
    ("an included file that is no object", _files_with(_ball_with(include="stage.json"), {"stage.json": []}),
     "{dir}/stage.json: scene: expected an object"),
    ("an error in an included file",
     _files_with(_ball_with(include="stage.json"), {"stage.json": {"lights": [{"kind": "spot"}]}}),
     '{dir}/stage.json: scene.lights[0].kind: unknown light kind "spot"'),
    ("a material defined in the stage and the scene",
     _files_with(_ball_with(include="stage.json"), {"stage.json": {"materials": {"red": {}}}}),
     "scene.materials.red: a material of this name is defined already"),
    ("a texture defined in the stage and the scene",
     _files_with(_ball_with(include="stage.json", **FOCUS), {"stage.json": FOCUS}),
     "scene.textures.focus: a texture of this name is defined already"),
    ("a stage's texture looked for in the stage's folder",
     _files_with(_ball_with(include="stage/stage.json"), {"stage/stage.json": FOCUS}),
     "{dir}/stage/stage.json: scene.textures.focus.file: "),
    ("no camera in the scene or its stage", _files_with({"include": "stage.json"}, {"stage.json": {"materials": {}}}),
     "scene.camera: missing field"),
    ("a stage of no known kind", _files_with(_ball_with(postprocessing=["gamma", "tonemap_rgb"])),
     'scene.postprocessing[1]: unknown post-processing stage (expected "levels", "gamma" or "denoiser")'),
    ("stages that are no array", _files_with(_ball_with(postprocessing="gamma")),
     "scene.postprocessing: expected an array"),
    ("normal faces without normals", _files_with(_geometry(**TRIANGLE, normal_faces=[[0, 0, 0]])),
     'scene.geometries[0].normal_faces: needs "normals"'),
    ("normals that are not one per vertex", _files_with(_geometry(**TRIANGLE, normals=[[0, 0, 1]])),
     'scene.geometries[0].normals: has 1 elements, expected one per vertex (3) or "normal_faces"'),
    ("a normal index out of range", _files_with(_geometry(**TRIANGLE, normals=[[0, 0, 1]], normal_faces=[[0, 1, 0]])),
     "scene.geometries[0].normal_faces: index 1 is out of range (1 normals)"),
    ("texture coordinates of three numbers", _files_with(_geometry(**TRIANGLE, uvs=[0, 0, 1])),
     "scene.geometries[0].uvs: expected a multiple of 2 values, found 3"),
    ("a texture-coordinate index out of range",
     _files_with(_geometry(**TRIANGLE, uvs=[[0, 0], [1, 0]], uv_faces=[[0, 1, 2]])),
     "scene.geometries[0].uv_faces: index 2 is out of range (2 texture coordinates)"),
    ("more uv triangles than faces", _files_with(_geometry(**TRIANGLE, uvs=[[0, 0]], uv_faces=[[0, 0, 0]] * 2)),
     'scene.geometries[0].uv_faces: has 2 triangles, expected 1 like "faces"'),
    ("more colours than primitives", _files_with(_geometry(**SPHERE_ENTRY, colors=[[1, 0, 0], [0, 1, 0]])),
     'scene.geometries[0].colors: has 2 elements, expected 1 like "centres"'),
    ("a colour of two numbers", _files_with(_geometry(**SPHERE_ENTRY, colors=[[1, 0]])),
     "scene.geometries[0].colors[0]: expected an array of 3 numbers"),
    ("colours of a mesh not one per vertex", _files_with(_geometry(**TRIANGLE, colors=[[1, 0, 0]])),
     "scene.geometries[0].colors: has 1 elements, expected one per vertex (3)"),
    ("colours of curves not one per point", _files_with(_geometry(**CURVE, colors=[[1, 0, 0]])),
     "scene.geometries[0].colors: has 1 elements, expected one per point (4)"),
    ("two camera values", _files_with(_ball_with(camera={**CAMERA, "values": [5, 0]})),
     "scene.camera.values: expected an array of 3 numbers"),
    ("a camera value that is a word", _files_with(_ball_with(camera={**CAMERA, "values": [5, "turned", 0]})),
     "scene.camera.values[1]: expected a number"),
    ("camera textures that are no array", _files_with(_ball_with(camera={**CAMERA, "textures": "focus"}, **FOCUS)),
     "scene.camera.textures: expected an array"),
    ("a camera texture never defined", _files_with(_ball_with(camera={**CAMERA, "textures": ["focus_map"]}, **FOCUS)),
     'scene.camera.textures[0]: no texture named "focus_map"'),
    ("three camera textures", _files_with(_ball_with(camera={**CAMERA, "textures": ["focus"] * 3}, **FOCUS)),
     "scene.camera.textures: expected at most 2 texture names (camera textures 0 and 1)"),
]


@pytest.mark.parametrize("files, message", [case[1:] for case in BROKEN_FEATURES],
                         ids=[case[0] for case in BROKEN_FEATURES])
def test_a_broken_feature_is_refused_as_qr7_render_refuses_it(small_renderer, tmp_path, files, message):
    scene = write_files(tmp_path, files)
    expected = message.format(dir=tmp_path)
    with pytest.raises(SceneError) as raised:
        load_scene(small_renderer, scene)
    assert str(raised.value).startswith(expected)
    if QR7_RENDER.is_file():
        run = subprocess.run([QR7_RENDER, scene, "--width", "8", "--height", "8", "--spp", "1", "--quiet",
                              "--output", tmp_path / "out.png"], capture_output=True, text=True)
        assert run.returncode == 1 and run.stderr.startswith(f"qr7-render: {expected}"), run.stderr


# ---- arrays -----------------------------------------------------------------------------------------

def _npy(array):
    def write(path: Path) -> str:
        np.save(path / "values.npy", array)
        return "values.npy"
    return write


def _raw(array):
    def write(path: Path) -> str:
        (path / "values.bin").write_bytes(np.asarray(array).tobytes())
        return "values.bin"
    return write


ARRAYS = [
    ("flat inline", lambda path: [0, 1, 2, 3, 4, 5], 3, [[0, 1, 2], [3, 4, 5]]),
    ("nested inline", lambda path: [[0, 1, 2], [3, 4, 5]], 3, [[0, 1, 2], [3, 4, 5]]),
    ("mixed inline", lambda path: [0, 1, 2, [3, 4, 5]], 3, [[0, 1, 2], [3, 4, 5]]),
    ("float64 .npy of any shape", _npy(np.arange(6.0).reshape(2, 3)), 3, [[0, 1, 2], [3, 4, 5]]),
    ("int32 .npy", _npy(np.arange(4, dtype=np.int32)), 2, [[0, 1], [2, 3]]),
    ("raw float32", _raw(np.arange(4, dtype="<f4")), 1, [0, 1, 2, 3]),
]


@pytest.mark.parametrize("source, components, expected", [case[1:] for case in ARRAYS], ids=[c[0] for c in ARRAYS])
def test_float_arrays_from_every_source(tmp_path, source, components, expected):
    field = JsonField(source(tmp_path), "scene.values")
    values = read_floats(field, components, SceneFiles(tmp_path / "scene.json"))
    assert values.dtype == np.float32 and values.tolist() == expected


INDEX_ARRAYS = [
    ("inline", lambda path: [[0, 1, 2]], [[0, 1, 2]]),
    ("float64 .npy of whole numbers", _npy(np.array([0.0, 1.0, 2.0])), [[0, 1, 2]]),
    ("raw uint32", _raw(np.array([0, 1, 0xFFFFFFFF], dtype="<u4")), [[0, 1, 0xFFFFFFFF]]),
]


@pytest.mark.parametrize("source, expected", [case[1:] for case in INDEX_ARRAYS], ids=[c[0] for c in INDEX_ARRAYS])
def test_index_arrays_from_every_source(tmp_path, source, expected):
    field = JsonField(source(tmp_path), "scene.faces")
    values = read_indices(field, 3, SceneFiles(tmp_path / "scene.json"))
    assert values.dtype == np.uint32 and values.tolist() == expected


BAD_FILES = [
    ("a 64-bit .npy", _npy(np.arange(3, dtype=np.int64)), read_floats, "unsupported .npy element type '<i8'"),
    ("a Fortran-order .npy", _npy(np.asfortranarray(np.ones((3, 2), dtype=np.float32))), read_floats,
     "Fortran-order .npy arrays are not supported"),
    ("a NaN in a .npy", _npy(np.array([1.0, np.nan, 2.0])), read_floats, "element 1 is not a finite float"),
    ("a fractional index", _npy(np.array([0.0, 1.5, 2.0])), read_indices, "element 1 is not a non-negative integer"),
    ("a negative index", _npy(np.array([0, -1, 2], dtype=np.int32)), read_indices,
     "element 1 is not a non-negative integer"),
    ("a raw file of odd size", lambda path: (path / "v.bin").write_bytes(b"12345") and "v.bin", read_floats,
     "its size is not a multiple of 4 bytes"),
    ("not a .npy file", lambda path: (path / "v.npy").write_bytes(b"nonsense") and "v.npy", read_floats,
     "not a .npy file"),
]


@pytest.mark.parametrize("source, read, message", [case[1:] for case in BAD_FILES], ids=[c[0] for c in BAD_FILES])
def test_a_bad_array_file_names_the_field_and_the_file(tmp_path, source, read, message):
    name = source(tmp_path)
    with pytest.raises(SceneError) as raised:
        read(JsonField(name, "scene.geometries[1].radii"), 3 if read is read_floats else 1,
             SceneFiles(tmp_path / "scene.json"))
    assert str(raised.value).startswith(f"scene.geometries[1].radii: {tmp_path / name}: ")
    assert message in str(raised.value)


# ---- OBJ files ----------------------------------------------------------------------------------------

SQUARE = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"

OBJ_FILES = [
    ("a quad becomes a fan", SQUARE + "f 1 2 3 4\n", [[0, 1, 2], [0, 2, 3]]),
    ("corners with texture and normal indices", SQUARE + "vt 0 0\nvn 0 0 1\nf 1/1/1 2//1 3/1\n", [[0, 1, 2]]),
    ("negative indices count back", SQUARE + "f -4 -3 -1\n", [[0, 1, 3]]),
    ("other lines are skipped", "# a comment\no square\n" + SQUARE + "s off\nusemtl red\nf 1 2 3\n", [[0, 1, 2]]),
]


@pytest.mark.parametrize("text, faces", [case[1:] for case in OBJ_FILES], ids=[c[0] for c in OBJ_FILES])
def test_obj_faces(tmp_path, text, faces):
    (tmp_path / "mesh.obj").write_text(text)
    mesh = read_obj(tmp_path / "mesh.obj")
    assert mesh.vertices.shape == (4, 3) and mesh.vertices[2].tolist() == [1, 1, 0]
    assert mesh.faces.tolist() == faces


BAD_OBJ_FILES = [
    ("two corners", SQUARE + "f 1 2\n", 5, "a face needs at least three corners"),
    ("a corner beyond the vertices", SQUARE + "f 1 2 5\n", 5, "face corner 5 names no vertex defined before it"),
    ("a corner before its vertex", "v 0 0 0\nf 1 2 3\nv 1 0 0\nv 0 1 0\n", 2, "face corner 2 names no vertex"),
    ("index zero", SQUARE + "f 0 1 2\n", 5, "face corner 0 names no vertex"),
    ("a word for a corner", SQUARE + "f 1 two 3\n", 5, "bad face corner 'two'"),
    ("a short vertex", "v 0 0\n", 1, "a vertex needs three finite coordinates"),
    ("an infinite vertex", "v 0 inf 0\n", 1, "a vertex needs three finite coordinates"),
    ("a vertex beyond a float", "v 0 1e39 0\n", 1, "a vertex needs three finite coordinates"),
    ("a short normal", SQUARE + "vn 0 1\n", 5, "a normal needs three finite coordinates"),
    ("a short texture coordinate", SQUARE + "vt 0.5\n", 5, "a texture coordinate needs two finite numbers"),
    ("a word for a normal", SQUARE + "vn 0 0 1\nf 1//1 2//one 3//1\n", 6, "bad face corner '2//one'"),
    ("a corner beyond the vertices, with a normal", SQUARE + "vn 0 0 1\nf 1//1 2//1 7//1\n", 6,
     "face corner 7//1 names no vertex defined before it"),
]


@pytest.mark.parametrize("text, line, message", [case[1:] for case in BAD_OBJ_FILES], ids=[c[0] for c in BAD_OBJ_FILES])
def test_a_bad_obj_file_names_its_line(small_renderer, tmp_path, text, line, message):
    (tmp_path / "mesh.obj").write_text(text)
    document = copy.deepcopy(BALL)
    document["geometries"] = [{"kind": "mesh", "material": "red", "file": "mesh.obj"}]
    with pytest.raises(SceneError) as raised:
        load_scene(small_renderer, write_scene(tmp_path, document))
    assert str(raised.value).startswith(f"scene.geometries[0].file: {tmp_path / 'mesh.obj'}:{line}: {message}")
