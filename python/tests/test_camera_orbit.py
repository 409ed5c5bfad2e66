"""The turntable orbit, framing the scene and camera paths."""

import math

import numpy as np
import pytest

from quillray7.camera import turntable_eye


def test_a_full_turn_keeps_the_eye_height_distance_and_up(renderer):
    camera = renderer.camera(eye=(0, 2, 5), target=(0, 0.5, 0), fov=40)
    heights, distances = [], []
    for _ in range(36):
        camera.orbit(10)
        heights.append(camera.eye[1])
        distances.append(math.dist(camera.eye, camera.target))
        assert camera.up == pytest.approx((0, 1, 0))
    np.testing.assert_allclose(heights, 2.0, atol=1e-5)
    np.testing.assert_allclose(distances, math.hypot(1.5, 5), rtol=1e-5)
    np.testing.assert_allclose(camera.eye, (0, 2, 5), atol=1e-4)


def test_azimuth_turns_counter_clockwise_seen_from_up_and_elevation_stops_short_of_the_pole():
    np.testing.assert_allclose(turntable_eye((0, 0, 1), (0, 0, 0), (0, 1, 0), 90, 0), (1, 0, 0), atol=1e-12)
    raised = turntable_eye((1, 0, 0), (0, 0, 0), (0, 1, 0), 0, 200)
    assert math.degrees(math.asin(raised[1])) == pytest.approx(89.0)
    from_the_pole = turntable_eye((0, 0, 2), (0, 0, 0), (0, 0, 5), 90, 0)  # up of any length
    assert math.degrees(math.asin(from_the_pole[2] / 2)) == pytest.approx(89.0)
    assert np.linalg.norm(from_the_pole) == pytest.approx(2.0)


def test_the_orbit_path_is_a_loop_that_leaves_the_camera_alone(renderer):
    camera = renderer.camera(eye=(0, 1, 4), target=(0, 0, 0))
    eyes = camera.orbit_path(4)
    np.testing.assert_allclose(eyes, [(0, 1, 4), (4, 1, 0), (0, 1, -4), (-4, 1, 0)], atol=1e-5)
    assert camera.eye == pytest.approx((0, 1, 4))
    with pytest.raises(ValueError, match="frames must be a positive integer"):
        camera.orbit_path(0)


def test_frame_all_fits_the_geometry_in_the_view(renderer, red):
    renderer.spheres([[10, 0, 0], [14, 0, 0]], 1.0, red)
    camera = renderer.camera(eye=(0, 0, 5), target=(0, 0, 0), fov=40)
    renderer.frame_all()
    assert camera.target == pytest.approx((12, 0, 0))
    centre, radius = np.array([12, 0, 0]), math.sqrt(3**2 + 1 + 1)
    distance = math.dist(camera.eye, centre)
    half = math.radians(20)
    assert radius / distance <= math.sin(half) + 1e-6  # the bounding sphere fits the vertical view
    np.testing.assert_allclose(np.subtract(camera.target, camera.eye) / distance, (0, 0, -1), atol=1e-5)
    renderer.render(2)
    assert renderer.pick(renderer.width // 2, renderer.height // 2) is None  # between the two balls


def test_frame_all_of_an_empty_scene_is_refused(renderer):
    with pytest.raises(ValueError, match="no geometry"):
        renderer.frame_all()
