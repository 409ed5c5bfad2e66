"""Scene files loaded into a Renderer: the gallery as qr7-render renders it, errors that name the
JSON path at fault, arrays from inline JSON, .npy and raw files, and OBJ meshes."""

import copy
import json
import subprocess
from pathlib import Path

import numpy as np
import pytest

import quillray7
from quillray7._obj_reader import read_obj
from quillray7._png_reader import decode_png
from quillray7._scene_arrays import read_floats, read_indices
from quillray7._scene_json import JsonField, SceneFiles
from quillray7.scene_file import SceneError, load_scene

GALLERY = Path(__file__).resolve().parents[2] / "examples" / "scenes" / "gallery.json"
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
def test_the_gallery_renders_bitwise_as_qr7_render_renders_it(tmp_path):
    output = tmp_path / "gallery.png"
    # One sample per pixel: qr7-render's launches then need no batching of their own.
    subprocess.run([QR7_RENDER, GALLERY, "--width", "48", "--height", "30", "--spp", "1", "--output", output,
                    "--quiet"], check=True, stdout=subprocess.DEVNULL)
    with quillray7.Renderer(48, 30) as renderer:
        load_scene(renderer, GALLERY)
        image = renderer.render(1)
    expected = decode_png(output.read_bytes())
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
    ("a radius the library refuses", _change(f"{SPHERE}.radii", [0]), "scene.geometries[0]: radii must be positive"),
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
     "not a readable .npy file"),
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
    vertices, read_faces = read_obj(tmp_path / "mesh.obj")
    assert vertices.shape == (4, 3) and vertices[2].tolist() == [1, 1, 0]
    assert read_faces.tolist() == faces


BAD_OBJ_FILES = [
    ("two corners", SQUARE + "f 1 2\n", 5, "a face needs at least three corners"),
    ("a corner beyond the vertices", SQUARE + "f 1 2 5\n", 5, "face corner 5 names no vertex defined before it"),
    ("a corner before its vertex", "v 0 0 0\nf 1 2 3\nv 1 0 0\nv 0 1 0\n", 2, "face corner 2 names no vertex"),
    ("index zero", SQUARE + "f 0 1 2\n", 5, "face corner 0 names no vertex"),
    ("a word for a corner", SQUARE + "f 1 two 3\n", 5, "bad face corner 'two'"),
    ("a short vertex", "v 0 0\n", 1, "a vertex needs three finite coordinates"),
    ("an infinite vertex", "v 0 inf 0\n", 1, "a vertex needs three finite coordinates"),
]


@pytest.mark.parametrize("text, line, message", [case[1:] for case in BAD_OBJ_FILES], ids=[c[0] for c in BAD_OBJ_FILES])
def test_a_bad_obj_file_names_its_line(small_renderer, tmp_path, text, line, message):
    (tmp_path / "mesh.obj").write_text(text)
    document = copy.deepcopy(BALL)
    document["geometries"] = [{"kind": "mesh", "material": "red", "file": "mesh.obj"}]
    with pytest.raises(SceneError) as raised:
        load_scene(small_renderer, write_scene(tmp_path, document))
    assert str(raised.value).startswith(f"scene.geometries[0].file: {tmp_path / 'mesh.obj'}:{line}: {message}")
