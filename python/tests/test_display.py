"""Display-ready pictures: sRGB encoding unless the chain encodes, notebook display by copies."""

import numpy as np
import pytest

from conftest import make_renderer
from quillray7.scene.png_reader import read_png


@pytest.fixture
def grey_scene():
    """A constant background of linear 0.2: sRGB 124 where the library's conversion gives 51."""
    renderer = make_renderer(8, 4, readback="rgba8")
    renderer.set_variables(bg_color=(0.2, 0.2, 0.2))
    renderer.render(1)
    yield renderer
    renderer.close()


def test_save_png_encodes_the_linear_image_for_display(grey_scene, tmp_path):
    grey_scene.save_png(tmp_path / "auto.png")
    grey_scene.save_png(tmp_path / "none.png", encoding="none")
    grey_scene.save_png(tmp_path / "deep.png", bits=16)
    assert read_png(tmp_path / "auto.png")[0, 0].tolist() == [124, 124, 124, 255]
    assert read_png(tmp_path / "none.png")[0, 0].tolist() == [51, 51, 51, 255]
    assert read_png(tmp_path / "deep.png")[0, 0, 0] == pytest.approx(0.48453 * 65535, abs=4)


def test_a_gamma_stage_is_not_encoded_twice(grey_scene):
    grey_scene.add_postprocessing("gamma")
    grey_scene.render(1)
    assert grey_scene.display_encoded
    np.testing.assert_array_equal(grey_scene.display_image(), grey_scene.image())
    assert grey_scene.display_image(encoding="srgb")[0, 0, 0] > grey_scene.image()[0, 0, 0]


def test_the_notebook_display_is_a_copy_that_pins_no_view(grey_scene):
    data = grey_scene._repr_png_()
    assert data.startswith(b"\x89PNG")
    assert grey_scene._views.alive() == []
    grey_scene.resize(6, 3)  # nothing refuses: no view escaped
    assert grey_scene.display_image().shape == (3, 6, 4)
    grey_scene.close()
    assert grey_scene._repr_png_() is None


@pytest.mark.parametrize("call, message", [
    (lambda r: r.display_image(bits=12), "bits must be 8 or 16"),
    (lambda r: r.save_png("x.png", encoding="gamma"), "encoding must be one of"),
])
def test_bad_display_arguments_are_refused(grey_scene, call, message):
    with pytest.raises(ValueError, match=message):
        call(grey_scene)
