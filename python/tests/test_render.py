"""Rendering through the friendly layer: what the image, the auxiliary images and picking show."""

import numpy as np
import pytest

import quillray7
from conftest import BACKGROUND_RGBA8, HEIGHT, RED, WIDTH, pixel_of

CENTRE = pixel_of((0, 0, 1))
MESH_PIXEL = pixel_of((2, 0, 0))
CORNER = (0, 0)


def test_geometry_is_seen_where_it_is_and_the_background_elsewhere(renderer, scene):
    image = renderer.image()
    assert image.shape == (HEIGHT, WIDTH, 4) and image.dtype == np.uint8
    assert image[CORNER[1], CORNER[0]].tolist() == BACKGROUND_RGBA8
    for x, y in (CENTRE, MESH_PIXEL):
        pixel = image[y, x]
        assert pixel.tolist() != BACKGROUND_RGBA8
        assert pixel[0] > pixel[2], "the red material, not the blue background"


def test_picking_returns_the_geometry_under_a_pixel(renderer, scene):
    sphere = renderer.pick(*CENTRE)
    assert (sphere.geometry, sphere.kind, sphere.value) == (scene["sphere"], 1, 0)
    assert np.linalg.norm(sphere.position) == pytest.approx(1.0, abs=1e-3)
    assert sphere.distance == pytest.approx(4.0, abs=0.05)
    mesh = renderer.pick(*MESH_PIXEL)
    assert (mesh.geometry, mesh.kind) == (scene["mesh"], 10)
    assert mesh.position[2] == pytest.approx(0.0, abs=1e-4)
    assert renderer.pick(*CORNER) is None


def test_the_auxiliary_images_agree_with_picking(renderer, scene):
    x, y = CENTRE
    positions = renderer.hit_positions()
    assert positions.shape == (HEIGHT, WIDTH, 4) and positions.dtype == np.float32
    assert positions[y, x, :3].tolist() == pytest.approx(list(renderer.pick(x, y).position))
    assert positions[CORNER[1], CORNER[0], 3] == 0.0
    geometry, code, value = quillray7.split_ids(renderer.ids())
    assert (geometry[y, x], code[y, x], value[y, x]) == (scene["sphere"], 0, 0)
    assert geometry[MESH_PIXEL[1], MESH_PIXEL[0]] == scene["mesh"]
    assert (geometry[0, 0], code[0, 0]) == (0x3FFFFFFF, 3)


def test_guide_images_are_gathered_when_switched_on(renderer, scene):
    with pytest.raises(quillray7.QuillrayError, match="albedo image is not gathered"):
        renderer.albedo()
    renderer.save_albedo = True
    renderer.save_normals = True
    renderer.render(2)
    x, y = CENTRE
    assert renderer.albedo()[y, x, :3].tolist() == pytest.approx(RED, abs=1e-4)
    assert renderer.normals()[y, x, 2] > 0.95, "the sphere's normal faces the camera"


def test_render_returns_a_copy_in_the_readback_format_or_the_float_image(renderer, scene):
    first = renderer.render(1)
    renderer.set_variables(bg_color=(1, 0, 0))
    second = renderer.render(1)
    assert first[0, 0].tolist() == BACKGROUND_RGBA8
    assert second[0, 0].tolist() == [255, 0, 0, 255]
    renderer.readback = "none"
    raw = renderer.render(1)
    assert raw.dtype == np.float32 and raw.shape == (HEIGHT, WIDTH, 4)
    assert raw[0, 0, :3].tolist() == pytest.approx([1.0, 0.0, 0.0])
    with pytest.raises(quillray7.QuillrayError, match="readback mode is 'none'"):
        renderer.image()


@pytest.mark.parametrize("mode, dtype, white", [("rgba8", np.uint8, 255), ("bgra16", np.uint16, 65535),
                                                 ("rgba32", np.float32, 1.0)])
def test_conversions_into_every_pixel_type(renderer, scene, mode, dtype, white):
    converted = renderer.image(mode)
    assert converted.dtype == dtype and converted.shape == (HEIGHT, WIDTH, 4)
    blue = 0 if mode.startswith("bgra") else 2
    assert converted[0, 0, blue] == pytest.approx(white, rel=1e-3)
    assert converted[0, 0, 2 - blue] == 0


def test_the_view_vectors_and_devices_of_an_instance(renderer):
    camera = renderer.current_camera
    assert camera.is_current
    assert camera.eye == pytest.approx((0, 0, 5)) and camera.target == pytest.approx((0, 0, 0))
    camera.eye = (1, 2, 3)
    assert camera.eye == pytest.approx((1, 2, 3))
    other = renderer.camera(eye=(0, 0, 9), current=False)
    assert renderer.current_camera is camera and not other.is_current
    assert renderer.devices == [renderer.output_device]


def _kinds():
    """Each geometry kind alone at the origin: how to add it and the kind code it picks as."""
    line = np.array([[-1.5, 0, 0], [-0.5, 0, 0], [0.5, 0, 0], [1.5, 0, 0]])
    return [
        ("spheres", lambda r, m: r.spheres([[0, 0, 0]], [1.0], m), 1),
        ("spheres with axes", lambda r, m: r.spheres([[0, 0, 0]], 1.0, m, axes=([[1, 0, 0]], [[0, 1, 0]])), 4),
        ("bezier tubes", lambda r, m: r.bezier_tubes(line[np.newaxis], [[0.4, 0.4]], m), 5),
        ("parallelograms", lambda r, m: r.parallelograms([[-1, -1, 0]], [[2, 0, 0]], [[0, 2, 0]], m), 7),
        ("parallelepipeds", lambda r, m: r.parallelepipeds([[-0.5] * 3], [[1, 0, 0]], [[0, 1, 0]], [[0, 0, 1]], m), 8),
        ("mesh", lambda r, m: r.mesh([[-1, -1, 0], [1, -1, 0], [0, 1, 0]], [[0, 1, 2]], m), 10),
        ("mesh with normals and uvs", lambda r, m: r.mesh([[-1, -1, 0], [1, -1, 0], [0, 1, 0]], [[0, 1, 2]], m,
                                                          normals=[[0, 0, 1]], normal_faces=[[0, 0, 0]],
                                                          uvs=[[0, 0], [1, 0], [0, 1]]), 10),
        ("linear curves", lambda r, m: r.curves(line[1:3], 0.4, m, basis="linear"), 11),
        ("quadratic curves", lambda r, m: r.curves([[-1, 0, 0], [0, 0, 0], [1, 0, 0]], 0.4, m, basis="quadratic"), 12),
        ("cubic curves", lambda r, m: r.curves(line, 0.4, m), 13),
    ]


@pytest.mark.parametrize("name, add, kind", _kinds(), ids=[kind[0] for kind in _kinds()])
def test_every_geometry_kind_renders_and_picks_as_itself(renderer, red, name, add, kind):
    geometry = add(renderer, red)
    renderer.render(1)
    x, y = pixel_of((0, 0, 0))
    picked = renderer.pick(x, y)
    assert picked is not None, f"{name} not seen"
    assert (picked.geometry, picked.kind) == (geometry, kind)
    assert renderer.image()[y, x].tolist() != BACKGROUND_RGBA8


def test_arrays_of_any_dtype_and_memory_order_upload_the_same_values(renderer, red):
    centres = np.array([[0, 0, 0], [2, 1, -1], [-3, 2, 4]])
    expected = centres.astype(np.float32)
    for variant in (centres.astype(np.int16), np.asfortranarray(centres, dtype=np.float64),
                    np.repeat(centres, 2, axis=0)[::2], centres.tolist()):
        geometry = renderer.spheres(variant, np.arange(1, 4, dtype=np.uint8), red)
        assert renderer.download_buffer(geometry, 0).tolist() == expected.tolist()
        assert renderer.download_buffer(geometry, 4).tolist() == [1.0, 2.0, 3.0]


def test_the_library_normalises_particle_axes(renderer, red):
    geometry = renderer.spheres([[0, 0, 0]], 1.0, red, axes=([[2, 0, 0]], [[0, 0, 3]]))
    renderer.compile()
    assert renderer.download_buffer(geometry, 2).tolist() == [[1, 0, 0]]
    assert renderer.download_buffer(geometry, 3).tolist() == [[0, 0, 1]]


def test_a_deleted_geometry_is_no_longer_seen(renderer, scene):
    renderer.delete_geometry(scene["sphere"])
    renderer.render(1)
    assert renderer.pick(*CENTRE) is None
    assert renderer.pick(*MESH_PIXEL).geometry == scene["mesh"]


def test_textures_keep_their_format_across_updates(renderer):
    gray = renderer.texture(np.linspace(0, 255, 16, dtype=np.uint8)[np.newaxis])
    rgb = renderer.texture(np.zeros((2, 2, 3), dtype=np.float64), address_mode="clamp")
    with pytest.raises(ValueError, match="1 channels of 8 bits"):
        renderer.update_texture(gray, np.zeros((1, 4), dtype=np.float32))
    renderer.update_texture(rgb, np.ones((4, 4, 4), dtype=np.float32))
    renderer.update_texture(gray, np.zeros((3, 5), dtype=np.uint8))


def test_a_gamma_stage_of_exposure_zero_renders_black(renderer, scene):
    renderer.add_postprocessing("gamma")
    renderer.set_gamma(2.2, exposure=0.0)
    assert renderer.render(1)[..., :3].max() == 0


def test_each_particle_takes_its_own_colour_from_colors(renderer):
    white = renderer.material(base_color=(1, 1, 1))
    renderer.save_albedo = True
    colors = np.array([[1, 0, 0], [0, 0.5, 1]], dtype=np.float64)
    renderer.spheres([[0, 0, 1], [2, 0, 0]], [1.0, 0.5], white, colors=colors)
    renderer.render(1)
    albedo = renderer.albedo()
    x, y = CENTRE
    assert albedo[y, x, :3].tolist() == pytest.approx([1, 0, 0], abs=1e-5)
    x, y = MESH_PIXEL
    assert albedo[y, x, :3].tolist() == pytest.approx([0, 0.5, 1], abs=1e-5)
    with pytest.raises(ValueError, match="colors"):
        renderer.spheres([[0, 0, 0]], 1.0, white, colors=[[1, 0, 0], [0, 1, 0]])
