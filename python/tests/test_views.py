"""Zero-copy views: they show the library's memory, and the renderer refuses to free it while
they are alive."""

import gc

import numpy as np
import pytest

import quillray7
from conftest import BACKGROUND_RGBA8, make_renderer


def test_a_view_shows_the_library_memory_read_only(renderer, scene):
    view = renderer.image()
    assert not view.flags.writeable
    with pytest.raises(ValueError):
        view[0, 0, 0] = 1
    renderer.set_variables(bg_color=(1, 0, 0))
    renderer.render(1)
    assert view[0, 0].tolist() == [255, 0, 0, 255], "the view follows the next render"


def test_close_under_a_live_view_closes_the_renderer_and_keeps_the_memory_until_the_view_goes():
    renderer = make_renderer()
    renderer.render(1)
    view = renderer.hit_positions()
    shown = view.copy()
    destroyed = renderer._finalizer
    renderer.close()
    assert renderer.closed and destroyed.alive, "the instance outlives the close while a view shows it"
    np.testing.assert_array_equal(view, shown)
    with pytest.raises(quillray7.QuillrayError, match="closed"):
        renderer.image()
    renderer.close()  # closing twice is harmless
    del view, renderer
    gc.collect()
    assert not destroyed.alive, "the last view and the renderer gone, the instance is destroyed"


def test_close_without_views_destroys_the_instance_at_once():
    renderer = make_renderer()
    renderer.render(1)
    view = renderer.image()
    del view
    renderer.close()
    assert not renderer._finalizer.alive


def test_a_context_manager_closes_under_a_live_view_as_a_notebook_cell_may_leave_one():
    with make_renderer() as renderer:
        renderer.render(1)
        kept = renderer.image()
    assert renderer.closed
    assert kept.shape == (renderer.height, renderer.width, 4)


@pytest.mark.parametrize("view_of", ["image", "raw_image", "hit_positions", "ids"])
def test_resize_is_refused_while_any_slice_of_a_view_lives(renderer, scene, view_of):
    corner = getattr(renderer, view_of)()[:2, :2]
    with pytest.raises(quillray7.ViewsAliveError, match="cannot resize"):
        renderer.resize(20, 10)
    assert (renderer.width, renderer.height) == (48, 32)
    copy = corner.copy()
    del corner
    renderer.resize(20, 10)
    assert renderer.render(1).shape == (10, 20, 4)
    assert copy.shape[:2] == (2, 2), "copies live on"


def test_only_the_images_an_operation_replaces_guard_it(renderer, scene):
    positions = renderer.hit_positions()
    renderer.readback = "rgba16"  # the hit-position image stays where it is
    image = renderer.image()
    assert image.dtype == np.uint16
    with pytest.raises(quillray7.ViewsAliveError, match="readback mode"):
        renderer.readback = "rgba8"
    assert renderer.readback == "rgba16"
    renderer.save_albedo = True
    albedo = renderer.albedo()
    with pytest.raises(quillray7.ViewsAliveError, match="albedo"):
        renderer.save_normals = True
    with pytest.raises(quillray7.ViewsAliveError, match="albedo"):
        renderer.add_postprocessing("denoiser")
    del albedo
    renderer.save_normals = True
    assert positions.shape[2] == image.shape[2] == 4


def test_a_conversion_into_another_mode_is_refused_while_the_last_one_is_viewed(renderer, scene, tmp_path):
    converted = renderer.image("bgra8")
    again = renderer.image("bgra8")  # the same mode converts into the same memory
    with pytest.raises(quillray7.ViewsAliveError, match="another mode"):
        renderer.image("rgba32")
    with pytest.raises(quillray7.ViewsAliveError):
        renderer.save_png(tmp_path / "refused.png")
    assert converted[0, 0].tolist() == again[0, 0].tolist() == [255, 0, 0, 255]
    del converted, again
    assert renderer.image("rgba32").dtype == np.float32


def test_views_held_only_by_unreachable_cycles_do_not_block(renderer, scene):
    cycle = [renderer.image()]
    cycle.append(cycle)
    del cycle
    renderer.resize(8, 8)
    gc.collect()


def test_a_view_keeps_its_renderer_alive():
    view = make_renderer().image()
    gc.collect()
    assert view.base.owner.id != 0
    assert view.shape == (32, 48, 4)
    view.base.owner.render(1)
    assert view[0, 0].tolist() == BACKGROUND_RGBA8
