"""A small lit scene seen by a pinhole camera on the z axis, and where that camera sees a point."""

import math

import numpy as np
import pytest

import quillray7

WIDTH, HEIGHT = 48, 32
EYE_Z = 5.0
FOV = 40.0
BACKGROUND_RGBA8 = [0, 0, 255, 255]  # bg_color (0, 0, 1)
RED = (0.8, 0.2, 0.2)


def pixel_of(point, width=WIDTH, height=HEIGHT):
    """The pixel (x, y), row 0 at the top, that the test camera sees `point` in."""
    x, y, z = point
    half_height = (EYE_Z - z) * math.tan(math.radians(FOV / 2))
    half_width = half_height * width / height
    return int((x / half_width + 1) / 2 * width), int((1 - y / half_height) / 2 * height)


def make_renderer(width=WIDTH, height=HEIGHT, **options):
    renderer = quillray7.Renderer(width, height, variables={"bg_color": (0, 0, 1), "ambient_color": (0.2, 0.2, 0.2)},
                                  **options)
    renderer.camera(eye=(0, 0, EYE_Z), target=(0, 0, 0), fov=FOV)
    renderer.set_miss_program("miss.cu::__miss__background")
    renderer.set_lights([quillray7.sphere_light((3, 3, 4), 0.5, intensity=40.0)])
    return renderer


@pytest.fixture
def renderer():
    renderer = make_renderer()
    yield renderer
    renderer.close()


@pytest.fixture
def red(renderer):
    return renderer.material(base_color=RED)


@pytest.fixture
def scene(renderer, red):
    """A sphere of radius 1 at the origin and a square mesh right of it, rendered."""
    sphere = renderer.spheres(np.zeros((1, 3)), 1.0, red)
    quad = renderer.mesh([[1.5, -1, 0], [2.5, -1, 0], [2.5, 1, 0], [1.5, 1, 0]], [[0, 1, 2], [0, 2, 3]], red)
    renderer.render(4)
    return {"sphere": sphere, "mesh": quad}
