"""The package installs with pip offline, from a copy of the source, into a fresh environment."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

SOURCE = Path(__file__).resolve().parent.parent


@pytest.mark.skipif(shutil.which("pip3") is None and subprocess.run(
    [sys.executable, "-m", "pip", "--version"], capture_output=True).returncode != 0, reason="pip is not installed")
def test_pip_installs_the_package_offline_and_it_renders(tmp_path):
    source = tmp_path / "python"
    shutil.copytree(SOURCE, source, ignore=shutil.ignore_patterns("tests", "build", "*.egg-info", "__pycache__"))
    environment = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(environment)], check=True)
    python = environment / "bin" / "python"
    # No index: a build that wanted to download anything fails here.
    installed = subprocess.run([str(python), "-m", "pip", "install", "--no-index", str(source)],
                               capture_output=True, text=True)
    assert installed.returncode == 0, installed.stdout + installed.stderr
    script = ("import numpy as np, quillray7\n"
              "with quillray7.Renderer(16, 16) as r:\n"
              "    r.spheres(np.zeros((1, 3)), 1.0, r.material())\n"
              "    print(r.render(1).shape)\n")
    outside = tmp_path / "elsewhere"
    outside.mkdir()
    environ = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    run = subprocess.run([str(python), "-c", script], cwd=outside, capture_output=True, text=True, env=environ)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip().endswith("(16, 16, 4)")
    assert str(environment) in subprocess.run([str(python), "-c", "import quillray7; print(quillray7.__file__)"],
                                              cwd=outside, capture_output=True, text=True, env=environ).stdout


def test_a_wheel_is_tagged_for_the_platform(tmp_path):
    if subprocess.run([sys.executable, "-c", "import wheel"], capture_output=True).returncode != 0:
        pytest.skip("the wheel package is not installed")
    source = tmp_path / "python"
    shutil.copytree(SOURCE, source, ignore=shutil.ignore_patterns("tests", "build", "*.egg-info", "__pycache__"))
    built = subprocess.run([sys.executable, "setup.py", "-q", "bdist_wheel", "-d", str(tmp_path / "dist")],
                           cwd=source, capture_output=True, text=True)
    assert built.returncode == 0, built.stdout + built.stderr
    wheels = [path.name for path in (tmp_path / "dist").glob("*.whl")]
    assert len(wheels) == 1 and wheels[0].startswith("quillray7-7.0.0-py3-none-linux_"), wheels


def test_an_interpreter_without_numpy_is_told_how_to_fix_it(tmp_path):
    # -S: no site-packages, so Debian's numpy is not importable, as in a bare pyenv or conda python.
    run = subprocess.run([sys.executable, "-S", "-c", f"import sys; sys.path.insert(0, {str(SOURCE)!r}); "
                          "import quillray7"], capture_output=True, text=True)
    assert run.returncode != 0
    assert "quillray7 needs numpy" in run.stderr and "/usr/bin/python3" in run.stderr
    assert "pip install numpy" in run.stderr
