"""Colour input of geometry calls: what each kind of array means, and scalars through colormaps."""

import numpy as np
import pytest

import quillray7
from quillray7 import colors

SRGB_HALF = 0.21404114  # sRGB 0.5 in linear


@pytest.mark.parametrize("name, given, expected", [
    ("linear floats stay", [[0.5, 0.25, 1.0]], [0.5, 0.25, 1.0]),
    ("uint8 is 8-bit sRGB", np.array([[255, 0, 128]], dtype=np.uint8), [1.0, 0.0, 0.21586]),
    ("Python ints above 1 are 8-bit sRGB", [[255, 0, 0]], [1.0, 0.0, 0.0]),
    ("ints of only 0 and 1 are linear 0 and 1", [[1, 0, 1]], [1.0, 0.0, 1.0]),
    ("RGBA drops alpha", [[0.5, 0.5, 0.5, 0.1]], [0.5, 0.5, 0.5]),
    ("uint8 RGBA drops alpha", np.array([[255, 255, 255, 0]], dtype=np.uint8), [1.0, 1.0, 1.0]),
    ("float64 F-order", np.asfortranarray([[0.1, 0.2, 0.3]]), [0.1, 0.2, 0.3]),
])
def test_colours_are_read_by_kind(renderer, red, name, given, expected):
    sphere = renderer.spheres(np.zeros((1, 3)), 1.0, red, colors=given)
    np.testing.assert_allclose(renderer.download_buffer(sphere, 1)[0], expected, atol=1e-4)


@pytest.mark.parametrize("given, message", [
    (np.array([[300, 0, 0]], dtype=np.int32), "8-bit sRGB from 0 to 255"),
    ([[1, 0]], r"shape \(N, 3\) or \(N, 4\)"),
    ([[True, False, True]], "integers or floats"),
    ([[np.nan, 0, 0]], "NaN"),
])
def test_bad_colours_are_refused(renderer, red, given, message):
    with pytest.raises(ValueError, match=message):
        renderer.spheres(np.zeros((1, 3)), 1.0, red, colors=given)


def test_scalars_map_through_the_colormap_between_the_limits(renderer, red):
    centres = np.zeros((4, 3))
    sphere = renderer.spheres(centres, 1.0, red, scalars=[0, 5, 10, 20], cmap="gray", clim=(0, 10))
    np.testing.assert_allclose(renderer.download_buffer(sphere, 1)[:, 0], [0.0, SRGB_HALF, 1.0, 1.0], atol=2e-3)
    reversed_map = renderer.spheres(centres, 1.0, red, scalars=[0, 5, 10, 20], cmap="gray", clim=(10, 0))
    np.testing.assert_allclose(renderer.download_buffer(reversed_map, 1)[:, 0], [1.0, SRGB_HALF, 0.0, 0.0], atol=2e-3)
    default_limits = renderer.spheres(centres, 1.0, red, scalars=[-1, 0, 1, 3], cmap="gray")
    np.testing.assert_allclose(renderer.download_buffer(default_limits, 1)[[0, 3], 0], [0.0, 1.0], atol=1e-6)


def test_a_colormap_object_or_callable_is_used_and_its_srgb_made_linear():
    red_ramp = lambda values: np.stack([values, np.zeros_like(values), np.zeros_like(values), np.ones_like(values)], 1)
    mapped = colors.map_scalars([0.0, 0.5, 1.0], red_ramp)
    np.testing.assert_allclose(mapped[:, 0], [0.0, SRGB_HALF, 1.0], atol=1e-5)


@pytest.mark.parametrize("name", ["viridis", "magma", "coolwarm", "gray"])
def test_built_in_colormaps_run_from_their_first_to_their_last_colour(name):
    table = colors._table_colormap(name)
    ends = table(np.array([0.0, 1.0]))
    np.testing.assert_allclose(ends * 255, [colors._TABLES[name][0], colors._TABLES[name][-1]], atol=1e-9)
    assert colors.colormap(name) is not None  # matplotlib's or the table, whichever is installed


@pytest.mark.parametrize("call, message", [
    (lambda r, m: r.spheres(np.zeros((2, 3)), 1.0, m, scalars=[1, 2, 3]), "3 values where 2"),
    (lambda r, m: r.spheres(np.zeros((1, 3)), 1.0, m, scalars=[1], colors=[[1, 0, 0]]), "not both"),
    (lambda r, m: r.spheres(np.zeros((1, 3)), 1.0, m, cmap="gray"), "need scalars"),
    (lambda r, m: r.spheres(np.zeros((1, 3)), 1.0, m, scalars=[1], cmap="no-such-map"), "no-such-map"),
    (lambda r, m: r.spheres(np.zeros((1, 3)), 1.0, m, scalars=[1], clim=(0,)), "clim must be two numbers"),
    (lambda r, m: r.spheres(np.zeros((1, 3)), 1.0, m, scalars=[np.inf]), "NaN or infinite"),
    (lambda r, m: r.mesh(np.eye(3), [[0, 1, 2]], m, scalars=[1, 2]), "2 values where 3 are needed, one per vertex"),
    (lambda r, m: r.mesh(np.eye(3), [[0, 1, 2]], m, colors=[[1, 0, 0]]), "1 elements where 3 .* per vertex"),
    (lambda r, m: r.mesh(np.eye(3), [[0, 1, 2]], m, clim=(0, 1)), "need scalars"),
    (lambda r, m: r.add_mesh(quillray7.meshes.Mesh(np.eye(3), [[0, 1, 2]]), m, scalars=[1]), "one per vertex"),
    (lambda r, m: r.curves(np.eye(4, 3), 1.0, m, basis="linear", segments=[0, 2], scalars=[1, 2, 3]),
     r"3 elements: curves take one per control point \(4\) or one per strand \(2\)"),
    (lambda r, m: r.curves(np.eye(4, 3), 1.0, m, basis="linear", scalars=[1], colors=[[1, 0, 0]]), "not both"),
])
def test_bad_scalar_arguments_are_refused(renderer, red, call, message):
    with pytest.raises(ValueError, match=message):
        call(renderer, red)


def test_a_constant_colour_follows_the_same_rules(renderer, red):
    with pytest.raises(ValueError, match="8-bit sRGB from 0 to 255"):
        renderer.spheres(np.zeros((1, 3)), 1.0, red, color=(256, 0, 0))
    renderer.mesh([[0, 0, 0], [1, 0, 0], [0, 1, 0]], [[0, 1, 2]], red, color=np.array([255, 128, 0, 255], np.uint8))
    assert quillray7.colors.linear_colors("c", (255, 255, 255))[0].tolist() == [1.0, 1.0, 1.0]


def test_matplotlib_colormaps_by_name_and_object_agree_with_the_built_in_tables():
    matplotlib = pytest.importorskip("matplotlib")
    by_object = colors.map_scalars([0.0, 0.5, 1.0], matplotlib.colormaps["viridis"])
    np.testing.assert_allclose(colors.map_scalars([0.0, 0.5, 1.0], "viridis"), by_object)
    table = colors.srgb_to_linear(colors._table_colormap("viridis")(np.array([0.0, 0.5, 1.0])))
    np.testing.assert_allclose(by_object, table, atol=0.003)  # the stops, rounded to 8 bits
    with pytest.raises(ValueError, match="matplotlib has no colormap 'no-such-map'"):
        colors.colormap("no-such-map")
