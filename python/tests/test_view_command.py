"""`python -m quillray7.view` as a user runs it: refusals at start, a launch that fails later,
stopping on SIGTERM, and the page driven in headless Chromium by playwright-core."""

import http.client
import json
import os
import queue
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path
from urllib.parse import urlsplit

import pytest

from test_scene_file import BALL

REPOSITORY = Path(__file__).resolve().parents[2]
BROWSER_SCRIPT = Path(__file__).with_name("viewer_browser.mjs")
PLAYWRIGHT_CORE = Path(os.environ.get("QUILLRAY_PLAYWRIGHT_CORE",
                                      REPOSITORY / "build" / "node" / "node_modules" / "playwright-core"))
CHROMIUM = os.environ.get("QUILLRAY_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
NODE = shutil.which("node")
# The viewer renders without a pause until its limit: two threads leave the browser room on CI.
VIEWER_ENVIRONMENT = {**os.environ, "QUILLRAY_CPU_THREADS": "2"}


class ViewerProcess:
    """The viewer on a free port; `url` once it serves."""

    def __init__(self, scene: Path, *options: str, environment=None, timeout=60.0) -> None:
        self.process = subprocess.Popen(
            [sys.executable, "-m", "quillray7.view", str(scene), "--port", "0", "--no-browser", *options],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=environment or VIEWER_ENVIRONMENT)
        self.lines: queue.Queue[str] = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.url = self._wait_for_url(timeout)

    def _read(self) -> None:
        for line in self.process.stdout:
            self.lines.put(line)
        self.lines.put("")  # the end

    def _wait_for_url(self, timeout: float) -> str:
        deadline = time.monotonic() + timeout
        while (left := deadline - time.monotonic()) > 0:
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                break
            if not line:
                raise AssertionError(f"the viewer ended ({self.process.wait()}): {self.process.stderr.read()}")
            found = re.search(r"serving (http://127\.0\.0\.1:\d+/)", line)
            if found:
                return found.group(1)
        self.process.kill()
        raise AssertionError(f"the viewer did not serve within {timeout} s")

    def request(self, method: str, path: str, body=None):
        address = urlsplit(self.url)
        connection = http.client.HTTPConnection(address.hostname, address.port, timeout=30)
        try:
            connection.request(method, path, body=None if body is None else json.dumps(body),
                               headers={"Content-Type": "application/json"} if body is not None else {})
            response = connection.getresponse()
            return response.status, json.loads(response.read())
        finally:
            connection.close()

    def terminate(self) -> tuple[int, str]:
        """Stops the viewer as a service manager would; its exit status and standard error."""
        self.process.send_signal(signal.SIGTERM)
        try:
            _, errors = self.process.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise
        return self.process.returncode, errors


@pytest.fixture
def ball_scene(tmp_path) -> Path:
    path = tmp_path / "ball.json"
    path.write_text(json.dumps(BALL))
    return path


def _run(*arguments: str):
    return subprocess.run([sys.executable, "-m", "quillray7.view", *arguments, "--port", "0", "--no-browser"],
                          capture_output=True, text=True, timeout=60, env=VIEWER_ENVIRONMENT)


def test_a_broken_scene_ends_the_viewer_with_its_json_path(tmp_path):
    broken = {**BALL, "geometries": [{**BALL["geometries"][0], "radii": "none"}]}
    (tmp_path / "broken.json").write_text(json.dumps(broken))
    result = _run(str(tmp_path / "broken.json"))
    assert result.returncode == 1
    assert result.stderr.strip().splitlines()[-1] == (
        f"quillray7.view: scene.geometries[0].radii: cannot open the file '{tmp_path / 'none'}': "
        "no such file or directory")
    missing = _run(str(tmp_path / "missing.json"))
    assert missing.returncode == 1 and "cannot open the scene file" in missing.stderr


@pytest.mark.parametrize("option, message", [
    (["--width", "0"], "argument --width: expected an integer from 1 to 16384, got '0'"),
    (["--spp", "many"], "argument --spp: expected an integer, got 'many'"),
    (["--port", "70000"], "argument --port: expected an integer from 0 to 65535"),
])
def test_bad_options_are_refused_before_anything_renders(ball_scene, option, message):
    result = _run(str(ball_scene), *option)
    assert result.returncode == 2 and message in result.stderr


def test_a_port_in_use_is_refused(ball_scene):
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        result = subprocess.run([sys.executable, "-m", "quillray7.view", str(ball_scene), "--port", str(port),
                                 "--no-browser"], capture_output=True, text=True, timeout=60, env=VIEWER_ENVIRONMENT)
    assert result.returncode == 1
    assert f"quillray7.view: cannot listen on 127.0.0.1:{port}" in result.stderr


def test_a_launch_that_fails_later_is_shown_and_fails_the_commands(ball_scene):
    # The first launches render; a later one meets an asynchronous fault of the device.
    viewer = ViewerProcess(ball_scene, "--width", "16", "--height", "12", "--spp", "100000",
                           environment={**VIEWER_ENVIRONMENT, "QUILLRAY_OPTIX_FAULTS": "optixLaunch@0#6=700"})
    try:
        deadline = time.monotonic() + 30
        while (status := viewer.request("GET", "/api/status")[1])["error"] is None and time.monotonic() < deadline:
            time.sleep(0.02)
        assert "rendering failed" in status["error"]
        code, answer = viewer.request("POST", "/api/zoom", {"steps": 1})
        assert code == 500 and answer["error"] == status["error"]
    finally:
        code, errors = viewer.terminate()
    assert code == 0, errors


BROWSER_MISSING = [what for what, found in (("node", NODE), ("chromium", CHROMIUM),
                                            (f"playwright-core in {PLAYWRIGHT_CORE}", PLAYWRIGHT_CORE.is_dir()))
                   if not found]


@pytest.mark.skipif(bool(BROWSER_MISSING), reason=f"the browser test needs {', '.join(BROWSER_MISSING)}: ./quillray test "
                    "installs chromium (apt) and playwright-core (npm, into build/node)")
def test_the_page_in_a_browser_refines_orbits_zooms_and_picks(ball_scene):
    viewer = ViewerProcess(ball_scene, "--width", "64", "--height", "48", "--spp", "100000")
    # Node and Chromium are no programs to run with the sanitizer runtime of an asan build.
    environment = {name: value for name, value in os.environ.items() if name not in ("LD_PRELOAD", "ASAN_OPTIONS")}
    environment.update(VIEWER_URL=viewer.url, PLAYWRIGHT_CORE=str(PLAYWRIGHT_CORE), CHROMIUM=CHROMIUM)
    try:
        result = subprocess.run([NODE, BROWSER_SCRIPT], capture_output=True, text=True, timeout=120, env=environment)
    finally:
        code, errors = viewer.terminate()
    assert result.returncode == 0, result.stderr
    assert code == 0, errors
    seen = json.loads(result.stdout.strip().splitlines()[-1])
    assert seen["size"] == [64, 48]
    assert seen["samples"][1] > seen["samples"][0]
    assert "scene.geometries[0]" in seen["object"]["text"] and "spheres" in seen["object"]["text"]
    assert seen["background"] == {"geometry": "none", "text": "pixel (0, 0): background, no geometry"}
    assert seen["eye"][0] != seen["eye"][1] and seen["target"][0] != seen["target"][1]
    assert seen["fov"][1] > seen["fov"][0]
