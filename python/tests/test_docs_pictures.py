"""The scenes of docs/render_pictures.py still load: the pictures of docs/programs.md can be made again."""

import importlib.util
import json
import sys
from pathlib import Path

import pytest

import quillray7
from quillray7.scene import load_scene

SCRIPT = Path(__file__).resolve().parents[2] / "docs" / "render_pictures.py"


def pictures_script():
    spec = importlib.util.spec_from_file_location("render_pictures", SCRIPT)
    module = importlib.util.module_from_spec(spec)
    sys.modules[spec.name] = module  # its dataclasses look their module up
    spec.loader.exec_module(module)
    return module


PICTURES = pictures_script().PICTURES


@pytest.mark.parametrize("name", sorted(PICTURES))
def test_every_panel_of_the_picture_loads_and_renders(tmp_path, name):
    picture = PICTURES[name]()
    assert picture.panels
    for n, panel in enumerate(picture.panels):
        scene = tmp_path / f"{name}-{n}.json"
        scene.write_text(json.dumps(panel.scene))
        with quillray7.Renderer(8, 6) as renderer:
            load_scene(renderer, scene)
            image = renderer.render(1)
        assert image.max() > 0, f"{scene.name} renders black"
