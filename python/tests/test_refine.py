"""Renderer.refine: more subframes into the same progressive image, up to a limit."""

import numpy as np
import pytest

import quillray7


def test_refining_adds_to_the_image_that_render_would_make(renderer, scene):
    expected = renderer.render(5)
    renderer.clear_accumulation()
    assert renderer.refine(2, 5) is False
    assert renderer.refine(3, 5) is True, "the fifth subframe reaches the limit"
    assert renderer.refine(1, 5) is True, "nothing more is done at the limit"
    assert np.array_equal(renderer.image(), expected)


def test_a_camera_change_restarts_what_refine_adds_to(renderer, scene):
    renderer.clear_accumulation()
    renderer.refine(3, 3)
    renderer.current_camera.rotate_eye(10, 0)
    assert renderer.refine(2, 3) is False, "the limit counts from the restart"
    assert renderer.refine(1, 3) is True
    turned = renderer.image().copy()
    assert np.array_equal(renderer.render(3), turned)


@pytest.mark.parametrize("subframes, limit", [(0, 4), (2, 0), (1.5, 4)])
def test_refine_takes_positive_counts(renderer, subframes, limit):
    with pytest.raises(ValueError):
        renderer.refine(subframes, limit)


def test_refine_reports_a_failed_launch(renderer, scene):
    renderer.set_miss_program("miss.cu::__miss__nosuch")
    with pytest.raises(quillray7.QuillrayError, match="rendering failed"):
        renderer.refine(1, 4)
