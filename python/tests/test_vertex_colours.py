"""Colours per vertex and per control point through Renderer.mesh and Renderer.curves, seen in
the albedo guide at the centres of pixels, where the blend is known."""

import math

import numpy as np
import pytest

from conftest import EYE_Z, FOV, HEIGHT, WIDTH, pixel_of

HALF_WIDTH = EYE_Z * math.tan(math.radians(FOV / 2)) * WIDTH / HEIGHT
SRGB_HALF = 0.21404114  # grey 0.5 of an sRGB colormap, in linear


def centre_x(point):
    """The x of the plane z = 0 at the centre of the pixel that shows `point`."""
    x, _ = pixel_of(point)
    return ((x + 0.5) / WIDTH * 2 - 1) * HALF_WIDTH


def albedo_at(renderer, point):
    x, y = pixel_of(point)
    return renderer.albedo()[y, x, :3].tolist()


def test_colours_per_vertex_reach_the_albedo_guide(renderer):
    """A quad whose left vertices are red and right ones blue, and a linear curve from green to
    red: halfway across each the albedo guide shows the even blend."""
    material = renderer.material()
    quad = [(-1.5, -1, 0), (-0.5, -1, 0), (-0.5, 1, 0), (-1.5, 1, 0)]
    renderer.mesh(quad, [(0, 1, 2), (0, 2, 3)], material, colors=[(1, 0, 0), (0, 0, 1), (0, 0, 1), (1, 0, 0)])
    renderer.curves([(0.5, 0, 0), (1.5, 0, 0)], 0.25, material, basis="linear", colors=[(0, 1, 0), (1, 0, 0)])
    renderer.save_albedo = True
    renderer.render(16)
    t = centre_x((-1.0, 0, 0)) + 1.5  # the quad's blend runs from x = -1.5
    assert albedo_at(renderer, (-1.0, 0, 0)) == pytest.approx([1 - t, 0, t], abs=0.02)
    t = centre_x((1.0, 0, 0)) * (EYE_Z - 0.25) / EYE_Z - 0.5  # the ray meets the curve at its front, z = 0.25
    assert albedo_at(renderer, (1.0, 0, 0)) == pytest.approx([t, 1 - t, 0], abs=0.02)


def test_as_many_vertices_as_triangles_still_blend_per_vertex(renderer):
    """Three vertices and three triangles (one of them twice over, the third degenerate): the
    package tells the library the colours are per vertex, not per triangle."""
    renderer.mesh([(-1, -1, 0), (1, -1, 0), (-1, 1, 0)], [(0, 1, 2), (0, 1, 2), (0, 0, 1)], renderer.material(),
                  colors=[(1, 0, 0), (0, 1, 0), (0, 0, 1)])
    renderer.save_albedo = True
    renderer.render(16)
    x = centre_x((-0.5, -0.5, 0))
    _, row = pixel_of((-0.5, -0.5, 0))
    y = (1 - (row + 0.5) / HEIGHT * 2) * HALF_WIDTH * HEIGHT / WIDTH
    weights = [1 - (x + 1) / 2 - (y + 1) / 2, (x + 1) / 2, (y + 1) / 2]
    assert albedo_at(renderer, (-0.5, -0.5, 0)) == pytest.approx(weights, abs=0.02)


def test_scalars_through_the_colormap_and_its_limits_colour_the_vertices(renderer):
    """Gray between clim (0, 10): on the quad 5 is sRGB grey 0.5 and 25 clips to white; on the
    curve -3 clips to black. Halfway across each, the albedo guide shows the linear blend."""
    material = renderer.material()
    quad = [(-1.5, -1, 0), (-0.5, -1, 0), (-0.5, 1, 0), (-1.5, 1, 0)]
    renderer.mesh(quad, [(0, 1, 2), (0, 2, 3)], material, scalars=[5, 25, 25, 5], cmap="gray", clim=(0, 10))
    renderer.curves([(0.5, 0, 0), (1.5, 0, 0)], 0.25, material, basis="linear", scalars=[-3, 5], cmap="gray",
                    clim=(0, 10))
    renderer.save_albedo = True
    renderer.render(16)
    t = centre_x((-1.0, 0, 0)) + 1.5
    assert albedo_at(renderer, (-1.0, 0, 0)) == pytest.approx([(1 - t) * SRGB_HALF + t] * 3, abs=0.02)
    t = centre_x((1.0, 0, 0)) * (EYE_Z - 0.25) / EYE_Z - 0.5
    assert albedo_at(renderer, (1.0, 0, 0)) == pytest.approx([t * SRGB_HALF] * 3, abs=0.02)


def test_one_colour_per_strand_colours_every_point_of_it(renderer):
    """Two linear strands of two points each: two 8-bit sRGB colours are one per strand, not per
    point, and each strand shows its own colour along its length."""
    points = [(0.5, 0.5, 0), (1.5, 0.5, 0), (0.5, -0.5, 0), (1.5, -0.5, 0)]
    renderer.curves(points, 0.2, renderer.material(), basis="linear", segments=[0, 2],
                    colors=np.array([(255, 128, 0), (0, 0, 255)], dtype=np.uint8))
    renderer.save_albedo = True
    renderer.render(16)
    for x in (0.75, 1.25):
        assert albedo_at(renderer, (x, 0.5, 0)) == pytest.approx([1, 0.21586, 0], abs=0.01)
        assert albedo_at(renderer, (x, -0.5, 0)) == pytest.approx([0, 0, 1], abs=0.01)
