"""The Python reader on the scene readers' shared cases (tests/scene_cases/cases.json), which
qr7-render's tests read too: a scene that loads, loads; one that is refused raises the SceneError
that the case names, as qr7-render's error line names it."""

import json
import os
from pathlib import Path

import pytest

import quillray7
from quillray7.scene import SceneError, load_scene

CASES = json.loads((Path(__file__).resolve().parents[2] / "tests" / "scene_cases" / "cases.json").read_text())


def write_case(directory: Path, files: dict) -> Path:
    for name, contents in files.items():
        data = contents.encode("utf-8") if isinstance(contents, str) else bytes.fromhex(contents["hex"])
        (directory / name).write_bytes(data)
    return directory / "scene.json"


@pytest.fixture(scope="module")
def renderer():
    with quillray7.Renderer(4, 4) as renderer:
        yield renderer


@pytest.mark.parametrize("case", CASES, ids=[case["name"] for case in CASES])
def test_a_shared_case_loads_or_is_refused_as_it_says(renderer, tmp_path, case):
    scene = write_case(tmp_path, case["files"])
    if case["error"] is None:
        load_scene(renderer, scene)
        return
    with pytest.raises(SceneError) as raised:
        load_scene(renderer, scene)
    assert str(raised.value).startswith(case["error"].replace("{dir}", str(tmp_path)))
    assert "\n" not in str(raised.value)


FIFO_ROLES = {
    "include": '"include": "pipe"',
    "texture": '"textures": {"t": {"file": "pipe"}}',
    "array": '"geometries": [{"kind": "spheres", "material": "m", "centres": "pipe", "radii": [1]}]',
    "npy": '"geometries": [{"kind": "spheres", "material": "m", "centres": "pipe.npy", "radii": [1]}]',
    "obj": '"geometries": [{"kind": "mesh", "material": "m", "file": "pipe"}]',
}


@pytest.mark.parametrize("role", FIFO_ROLES)
def test_a_fifo_is_refused_without_waiting_for_a_writer(renderer, tmp_path, role):
    for name in ("pipe", "pipe.npy"):
        os.mkfifo(tmp_path / name)
    scene = tmp_path / "scene.json"
    scene.write_text('{"camera": {"eye": [0, 0, 5], "target": [0, 0, 0]}, "materials": {"m": {}}, '
                     + FIFO_ROLES[role] + "}")
    with pytest.raises(SceneError, match="pipe(.npy)?': not a regular file"):
        load_scene(renderer, scene)
    os.mkfifo(tmp_path / "scene.fifo")
    with pytest.raises(SceneError, match="scene.fifo': not a regular file"):
        load_scene(renderer, tmp_path / "scene.fifo")
