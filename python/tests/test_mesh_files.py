"""Mesh files in every format the readers take: the same cube from each gives the same arrays and
the same image as its OBJ file, in Python and in qr7-render; computed normals against the
analytic ones; and the refusals that only load_mesh reaches."""

import base64
import json
import os
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest

import quillray7
from quillray7.scene import load_scene
from quillray7.scene.normals import compute_normals
from quillray7.scene.png_reader import decode_png

MESHES = Path(__file__).resolve().parents[2] / "tests" / "data" / "meshes"
QR7_RENDER = Path(quillray7.library_path).parent.parent / "bin" / "qr7-render"
CUBE_FILES = ["cube_ascii.ply", "cube_binary.ply", "cube_ascii.stl", "cube_binary.stl", "cube.gltf", "cube.glb"]
try:
    import meshio  # noqa: F401
    MESHIO_FILES = ["cube.vtu"]
except ImportError:
    MESHIO_FILES = []

SCENE = {"camera": {"eye": [2.5, 2.0, 3.0], "target": [0.5, 0.5, 0.5], "fov": 40},
         "lights": [{"kind": "sphere", "position": [3, 4, 3], "radius": 0.5, "intensity": 30}],
         "materials": {"m": {"parameters": {"base_color": [0.8, 0.5, 0.3]}}}}
AXES = np.array([[0, 0, -1], [0, 0, 1], [0, -1, 0], [1, 0, 0], [0, 1, 0], [-1, 0, 0]], dtype=np.float32)


def scene_of(directory: Path, mesh_file: str, **fields) -> Path:
    shutil.copy(MESHES / mesh_file, directory / mesh_file)
    path = directory / f"{mesh_file}.json"
    path.write_text(json.dumps({**SCENE, "geometries": [{"kind": "mesh", "material": "m", "file": mesh_file,
                                                           **fields}]}))
    return path


def python_image(scene: Path) -> np.ndarray:
    with quillray7.Renderer(32, 24) as renderer:
        load_scene(renderer, scene)
        return renderer.render(2)


def qr7_render_image(scene: Path) -> np.ndarray:
    output = scene.with_suffix(".png")
    subprocess.run([QR7_RENDER, scene, "--width", "32", "--height", "24", "--spp", "2", "--output", output,
                    "--quiet"], check=True, stdout=subprocess.DEVNULL)
    return decode_png(output.read_bytes())


@pytest.mark.parametrize("name", CUBE_FILES + MESHIO_FILES)
def test_every_format_gives_the_arrays_of_the_obj_file(name):
    expected, mesh = quillray7.load_mesh(MESHES / "cube.obj"), quillray7.load_mesh(MESHES / name)
    assert mesh.vertices.dtype == np.float32 and mesh.faces.dtype == np.uint32
    assert np.array_equal(mesh.vertices, expected.vertices) and np.array_equal(mesh.faces, expected.faces)
    assert mesh.normals is None and mesh.uvs is None


@pytest.mark.parametrize("name", CUBE_FILES)
def test_every_scene_file_format_renders_the_image_of_the_obj_file(tmp_path, name):
    expected = python_image(scene_of(tmp_path, "cube.obj"))
    assert len(np.unique(expected.reshape(-1, 4), axis=0)) > 1, "the scene shows nothing to compare"
    assert np.array_equal(python_image(scene_of(tmp_path, name)), expected)
    if QR7_RENDER.is_file():
        assert np.array_equal(qr7_render_image(scene_of(tmp_path, name)), expected)


@pytest.mark.skipif(not QR7_RENDER.is_file(), reason=f"qr7-render is not built beside the library ({QR7_RENDER})")
@pytest.mark.parametrize("rule", ["smooth", "flat", 40, 180])
def test_computed_normals_render_as_qr7_render_computes_them(tmp_path, rule):
    scene = scene_of(tmp_path, "cube_binary.ply", compute_normals=rule)
    image = python_image(scene)
    assert np.abs(image.astype(int) - qr7_render_image(scene)).max() <= 1


def test_renderer_add_mesh_renders_what_the_scene_file_renders(tmp_path):
    expected = python_image(scene_of(tmp_path, "cube.obj", compute_normals="smooth"))
    with quillray7.Renderer(32, 24) as renderer:
        scene = load_scene(renderer, tmp_path / "cube.obj.json")
        renderer.delete_geometry(scene.geometries[0].id)
        renderer.add_mesh(quillray7.load_mesh(MESHES / "cube_ascii.stl", normals="smooth"), scene.materials["m"])
        assert np.array_equal(renderer.render(2), expected)


def per_corner(normals, normal_faces):
    return normals[normal_faces.reshape(-1)].reshape(-1, 3, 3)


@pytest.mark.parametrize("rule", ["flat", 0, 30, 89])
def test_a_cube_below_its_right_angles_is_flat(rule):
    cube = quillray7.load_mesh(MESHES / "cube.obj", normals=rule)
    expected = np.repeat(AXES, 2, axis=0)[:, None, :].repeat(3, axis=1)
    assert np.allclose(per_corner(cube.normals, cube.normal_faces), expected, atol=1e-6)


def test_a_smooth_cube_corner_points_along_its_diagonal():
    cube = quillray7.load_mesh(MESHES / "cube.obj", normals="smooth")
    # Every corner meets three faces at equal angles, whatever the cut of the quads.
    expected = (cube.vertices - 0.5) / np.linalg.norm(cube.vertices - 0.5, axis=1, keepdims=True)
    assert np.allclose(cube.normals, expected, atol=1e-6)


def uv_sphere(rings=24, segments=48):
    theta, phi = np.meshgrid(np.linspace(0, np.pi, rings + 1)[1:-1], np.linspace(0, 2 * np.pi, segments + 1)[:-1],
                             indexing="ij")
    points = np.stack([np.sin(theta) * np.cos(phi), np.cos(theta), np.sin(theta) * np.sin(phi)], axis=-1)
    vertices = np.concatenate([[[0, 1, 0]], points.reshape(-1, 3), [[0, -1, 0]]])
    ring = lambda r, s: 1 + r * segments + s % segments  # noqa: E731
    faces = [[0, ring(0, s + 1), ring(0, s)] for s in range(segments)]
    faces += [[ring(r, s), ring(r, s + 1), ring(r + 1, s + 1)] for r in range(rings - 2) for s in range(segments)]
    faces += [[ring(r, s), ring(r + 1, s + 1), ring(r + 1, s)] for r in range(rings - 2) for s in range(segments)]
    faces += [[len(vertices) - 1, ring(rings - 2, s), ring(rings - 2, s + 1)] for s in range(segments)]
    return vertices.astype(np.float32), np.array(faces, dtype=np.uint32)


@pytest.mark.parametrize("rule", ["smooth", 30])
def test_a_smooth_sphere_has_the_normals_of_the_sphere(rule):
    vertices, faces = uv_sphere()
    normals, normal_faces = compute_normals(vertices, faces, rule)
    corners = per_corner(normals, normal_faces)
    # Within a sixth of a degree: the rings next to the poles are the least regular.
    assert np.allclose(corners, vertices[faces], atol=3e-3)
    assert np.allclose(np.linalg.norm(normals, axis=1), 1, atol=1e-6)


def test_a_file_with_normals_keeps_them(tmp_path):
    path = tmp_path / "tilted.ply"
    path.write_text("ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
                    "property float nx\nproperty float ny\nproperty float nz\nproperty float s\nproperty float t\n"
                    "element face 1\nproperty list uchar uint vertex_indices\nend_header\n"
                    "0 0 0 0 0.6 0.8 0 0\n1 0 0 0 0.6 0.8 1 0\n0 1 0 0 0.6 0.8 0 0.25\n3 0 1 2\n")
    mesh = quillray7.load_mesh(path, normals="flat")
    assert mesh.normals.tolist() == [[0, np.float32(0.6), np.float32(0.8)]] * 3
    assert np.array_equal(mesh.normal_faces, mesh.faces)
    assert mesh.uvs.tolist() == [[0, 1], [1, 1], [0, 0.75]]  # v counts down from the top row


def test_a_quad_is_cut_into_two_triangles_around_its_first_corner(tmp_path):
    path = tmp_path / "quad.ply"
    path.write_bytes(b"ply\r\nformat binary_big_endian 1.0\r\nelement vertex 4\r\nproperty double x\r\n"
                     b"property double y\r\nproperty double z\r\nelement face 1\r\nproperty list uint8 uint16 "
                     b"vertex_index\r\nend_header\r\n" + np.arange(12, dtype=">f8").tobytes() +
                     b"\x04" + np.array([3, 2, 1, 0], dtype=">u2").tobytes())
    mesh = quillray7.load_mesh(path)
    assert mesh.faces.tolist() == [[3, 2, 1], [3, 1, 0]]
    assert mesh.vertices.tolist() == np.arange(12).reshape(4, 3).tolist()


@pytest.mark.parametrize("rule, message", [
    ("round", 'expected "flat", "smooth" or a crease angle in degrees'),
    (181, "a crease angle is from 0 to 180 degrees"),
])
def test_a_bad_normal_rule_names_the_file(rule, message):
    with pytest.raises(quillray7.SceneError, match=f"cube.obj: {message}"):
        quillray7.load_mesh(MESHES / "cube.obj", normals=rule)


@pytest.mark.skipif(not MESHIO_FILES, reason="meshio (python3-meshio) is not installed")
def test_a_vtu_file_is_checked_as_the_other_formats_are(tmp_path):
    import meshio
    path = tmp_path / "bad.vtu"
    meshio.write(path, meshio.Mesh(np.eye(3), [("triangle", np.array([[0, 1, 5]]))]), binary=False)
    with pytest.raises(quillray7.SceneError, match="bad.vtu: triangle 0 names vertex 5, but there are 3 vertices"):
        quillray7.load_mesh(path)
    meshio.write(tmp_path / "packed.vtu", meshio.Mesh(np.eye(3), [("triangle", np.array([[0, 1, 2]]))]),
                 compression="zlib")
    with pytest.raises(quillray7.SceneError, match="packed.vtu: compressed VTU files are not read"):
        quillray7.load_mesh(tmp_path / "packed.vtu")
    os.mkfifo(tmp_path / "pipe.vtu")
    with pytest.raises(quillray7.SceneError, match="pipe.vtu': not a regular file"):
        quillray7.load_mesh(tmp_path / "pipe.vtu")
    with pytest.raises(quillray7.SceneError, match="absent.vtu': no such file or directory"):
        quillray7.load_mesh(tmp_path / "absent.vtu")


def test_a_crease_angle_refuses_a_vertex_shared_by_too_many_triangles():
    triangles = (1 << 14) + 1  # around vertex 0: more than 2^28 corner pairs there
    angles = np.arange(triangles + 2) * 1e-4
    vertices = np.stack([np.cos(angles), np.sin(angles), (angles == 0).astype(float)], axis=1)
    faces = np.stack([np.zeros(triangles), np.arange(1, triangles + 1), np.arange(2, triangles + 2)], axis=1)
    with pytest.raises(ValueError, match="more than 268435456"):
        compute_normals(vertices, faces, 30)
    assert len(compute_normals(vertices, faces, "smooth")[0]) == len(vertices)


def write_gltf(path: Path, node: dict, positions, indices, normals=None) -> Path:
    """A glTF file of one primitive, placed by the node given (under a root that changes nothing)."""
    arrays = [np.asarray(positions, "<f4"), np.asarray(indices, "<u4")] + ([np.asarray(normals, "<f4")] if normals
                                                                          is not None else [])
    data, views, offset = b"", [], 0
    for array in arrays:
        views.append({"buffer": 0, "byteOffset": offset, "byteLength": array.nbytes})
        data, offset = data + array.tobytes(), offset + array.nbytes
    accessors = [{"bufferView": 0, "componentType": 5126, "count": len(arrays[0]), "type": "VEC3"},
                 {"bufferView": 1, "componentType": 5125, "count": arrays[1].size, "type": "SCALAR"}]
    attributes = {"POSITION": 0}
    if normals is not None:
        accessors.append({"bufferView": 2, "componentType": 5126, "count": len(arrays[2]), "type": "VEC3"})
        attributes["NORMAL"] = 2
    path.write_text(json.dumps({
        "asset": {"version": "2.0"}, "scenes": [{"nodes": [0]}], "nodes": [{"children": [1]}, {**node, "mesh": 0}],
        "meshes": [{"primitives": [{"attributes": attributes, "indices": 1}]}],
        "buffers": [{"byteLength": len(data), "uri": "data:application/octet-stream;base64," +
                     base64.b64encode(data).decode()}],
        "bufferViews": views, "accessors": accessors}))
    return path


TRIANGLE = [[0, 0, 0], [1, 0, 0], [0, 1, 0]]


def test_a_mirroring_glTF_node_turns_the_triangles_over_and_the_normals_with_the_surface(tmp_path):
    mesh = quillray7.load_mesh(write_gltf(tmp_path / "m.gltf", {"scale": [-1, 1, 1]}, TRIANGLE, [0, 1, 2],
                                          normals=[[0.6, 0, 0.8]] * 3))
    assert mesh.vertices.tolist() == [[0, 0, 0], [-1, 0, 0], [0, 1, 0]]
    assert mesh.faces.tolist() == [[0, 2, 1]]  # still facing +z, as its normals do
    assert np.allclose(mesh.normals, [[-0.6, 0, 0.8]] * 3)


def test_glTF_nodes_compose_matrices_and_translation_rotation_scale(tmp_path):
    turn = [0, 0, np.sin(np.pi / 4), np.cos(np.pi / 4)]  # 90 degrees about z
    node = {"translation": [0, 0, 2], "rotation": turn, "scale": [2, 2, 2]}
    mesh = quillray7.load_mesh(write_gltf(tmp_path / "m.gltf", node, TRIANGLE, [0, 1, 2]))
    assert np.allclose(mesh.vertices, [[0, 0, 2], [0, 2, 2], [-2, 0, 2]], atol=1e-6)
    matrix = {"matrix": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1]}  # column-major: a translation
    mesh = quillray7.load_mesh(write_gltf(tmp_path / "n.gltf", matrix, TRIANGLE, [0, 1, 2]))
    assert mesh.vertices.tolist() == [[5, 6, 7], [6, 6, 7], [5, 7, 7]]


@pytest.mark.skipif(not QR7_RENDER.is_file(), reason=f"qr7-render is not built beside the library ({QR7_RENDER})")
def test_placed_glTF_meshes_render_as_qr7_render_renders_them(tmp_path):
    node = {"translation": [0.2, 0.1, 0.3], "rotation": [0.1, 0.3, 0.2, 0.927], "scale": [1.2, -0.8, 1.1]}
    cube = quillray7.load_mesh(MESHES / "cube.obj", normals="smooth")
    write_gltf(tmp_path / "cube.gltf", node, cube.vertices, cube.faces, normals=cube.normals)
    scene = scene_of(tmp_path, "cube.obj")
    scene.write_text(scene.read_text().replace("cube.obj", "cube.gltf"))
    image = python_image(scene)
    assert len(np.unique(image.reshape(-1, 4), axis=0)) > 1
    assert np.array_equal(image, qr7_render_image(scene))
