"""The cookbook's scripts run, quickly (QUILLRAY_EXAMPLE_QUICK), and write their pictures."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

from quillray7.scene.png_reader import read_png

EXAMPLES = Path(__file__).resolve().parents[2] / "examples" / "python"
PACKAGE = Path(__file__).resolve().parents[1]
SCRIPTS = {
    "points_colormap.py": ["points_colormap.png"],
    "height_field.py": ["height_field.png"],
    "streamlines.py": ["streamlines.png"],
    "orbit_movie.py": [f"orbit/frame_{index:04d}.png" for index in (0, 29)],
    "notebook_flow.py": ["notebook_diffuse.png", "notebook_metal.png"],
}


def test_every_script_of_the_cookbook_is_run_here():
    assert sorted(SCRIPTS) == sorted(p.name for p in EXAMPLES.glob("*.py") if p.name != "example_settings.py")


@pytest.mark.parametrize("script", sorted(SCRIPTS))
def test_a_cookbook_script_runs_and_writes_its_pictures(script, tmp_path):
    assert len((EXAMPLES / script).read_text().splitlines()) <= 40
    environment = {**os.environ, "QUILLRAY_EXAMPLE_QUICK": "1", "QUILLRAY_EXAMPLE_OUTPUT": str(tmp_path),
                   "PYTHONPATH": os.pathsep.join([str(PACKAGE), os.environ.get("PYTHONPATH", "")])}
    run = subprocess.run([sys.executable, str(EXAMPLES / script)], cwd=tmp_path, env=environment,
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    for picture in SCRIPTS[script]:
        assert read_png(tmp_path / picture).shape == (40, 64, 4), picture
