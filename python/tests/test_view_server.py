"""The viewer's render loop and HTTP server in this process, without a browser: the page's files,
refinement, the commands and their effect on the camera, picking, and the requests it refuses."""

import copy
import http.client
import json
import math
import socket
import threading
import time

import numpy as np
import pytest

import quillray7
from quillray7.scene.png_reader import decode_png
from quillray7.view import commands
from quillray7.view.frame_board import FrameBoard
from quillray7.view.render_loop import FOV_RANGE, RenderLoop, _Refinement
from quillray7.view.server import MAX_BODY, ViewerServer
from test_scene_file import BALL

WIDTH, HEIGHT, LIMIT = 32, 24, 24
CENTRE = (WIDTH // 2, HEIGHT // 2)


class Viewer:
    def __init__(self, loop: RenderLoop, server: ViewerServer) -> None:
        self.loop, self.server = loop, server

    def request(self, method, path, body=None, headers=None):
        """(status, headers, body) of a request; a dict or list body is sent as JSON."""
        connection = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=30)
        sent = dict(headers or {})
        if isinstance(body, (dict, list)):
            body = json.dumps(body)
            sent.setdefault("Content-Type", "application/json")
        try:
            connection.request(method, path, body=body, headers=sent)
            response = connection.getresponse()
            return response.status, response.headers, response.read()
        finally:
            connection.close()

    def post(self, path, body, expected=200):
        status, _, data = self.request("POST", path, body)
        assert status == expected, data
        return json.loads(data)

    def status(self):
        status, _, data = self.request("GET", "/api/status")
        assert status == 200
        return json.loads(data)

    def wait_for(self, condition, what, timeout=30.0):
        """The first status that meets `condition`."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            status = self.status()
            if condition(status):
                return status
            time.sleep(0.01)
        raise AssertionError(f"no status {what} within {timeout} s; the last: {status}")

    def converged(self, after_frame=0):
        return self.wait_for(lambda s: s["converged"] and s["frame"] > after_frame, f"converged after {after_frame}")


@pytest.fixture
def start_viewer(tmp_path):
    started = []

    def start(document=BALL, **server_options):
        path = tmp_path / f"scene{len(started)}.json"
        path.write_text(json.dumps(document))
        loop = RenderLoop(path, WIDTH, HEIGHT, LIMIT)
        loop.start()
        server = ViewerServer(loop, 0, **server_options)
        threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True).start()
        started.append((loop, server))
        return Viewer(loop, server)

    yield start
    for loop, server in started:
        server.shutdown()
        server.server_close()
        loop.stop()


@pytest.fixture
def viewer(start_viewer):
    return start_viewer()


def test_the_page_and_its_files_are_served_with_a_strict_policy(viewer):
    for path, kind in (("/", "text/html"), ("/page.js", "text/javascript"), ("/page.css", "text/css"),
                       ("/icon.svg", "image/svg+xml")):
        status, headers, body = viewer.request("GET", path)
        assert (status, headers["Content-Type"].split(";")[0]) == (200, kind), path
        assert "unsafe-inline" not in headers["Content-Security-Policy"]
        assert "frame-ancestors 'none'" in headers["Content-Security-Policy"]
        assert headers["Cross-Origin-Resource-Policy"] == "same-origin"
    assert b'src="/page.js"' in viewer.request("GET", "/")[2]


def test_the_image_refines_to_the_limit_and_the_frame_is_its_png(viewer):
    status = viewer.converged()
    assert status["samples"] == LIMIT and status["frame"] >= 1 and status["error"] is None
    assert status["spp_per_second"] > 0
    assert status["samples_per_second"] == pytest.approx(status["spp_per_second"] * WIDTH * HEIGHT)
    code, headers, body = viewer.request("GET", "/frame.png?cache=1")
    assert (code, headers["Content-Type"], int(headers["X-Frame"])) == (200, "image/png", status["frame"])
    assert headers["Cross-Origin-Resource-Policy"] == "same-origin", "no other page may embed the frame"
    image = decode_png(body)
    assert image.shape == (HEIGHT, WIDTH, 4)
    red = image[CENTRE[1], CENTRE[0]]
    assert red[0] > 2 * red[2], "the red sphere in the middle"


def _angle(a, b):
    a, b = np.asarray(a), np.asarray(b)
    return math.degrees(math.acos(np.clip(a @ b / np.linalg.norm(a) / np.linalg.norm(b), -1, 1)))


def test_an_orbit_turns_the_eye_half_a_degree_per_unit_and_refines_again(viewer):
    before = viewer.converged()
    camera = viewer.post("/api/orbit", {"dx": 20, "dy": 0, "pivot": "eye"})
    assert camera["target"] == before["camera"]["target"]
    assert np.linalg.norm(camera["eye"]) == pytest.approx(5.0, rel=1e-5)
    assert _angle(camera["eye"], before["camera"]["eye"]) == pytest.approx(10.0, abs=1e-3)
    assert camera["eye"][0] < 0 and camera["eye"][1] == pytest.approx(before["camera"]["eye"][1], abs=1e-5)
    assert camera["up"] == pytest.approx(before["camera"]["up"])  # a turntable: the horizon never rolls
    after = viewer.converged(after_frame=before["frame"])
    assert after["camera"]["eye"] == camera["eye"] and after["samples"] == LIMIT


def test_an_orbit_about_the_eye_moves_the_target(viewer):
    before = viewer.status()["camera"]
    camera = viewer.post("/api/orbit", {"dx": 0, "dy": -12, "pivot": "target"})
    assert camera["eye"] == pytest.approx(before["eye"])
    assert _angle(np.subtract(camera["target"], camera["eye"]), np.subtract(before["target"], before["eye"])) == \
        pytest.approx(6.0, abs=1e-3)


def test_a_pick_is_answered_from_the_image_of_the_view_it_follows(viewer):
    camera = viewer.post("/api/orbit", {"dx": 40, "dy": 0, "pivot": "eye"})
    hit = viewer.post("/api/pick", {"x": CENTRE[0], "y": CENTRE[1]})
    assert (hit["entry"], hit["kind"], hit["primitive"]) == ("scene.geometries[0]", "spheres", 0)
    assert isinstance(hit["geometry"], int)
    # The middle of the turned view: the sphere's point that faces the new eye.
    facing = np.asarray(camera["eye"]) / 5.0
    assert np.abs(np.subtract(hit["position"], facing)).max() < 0.08, (hit["position"], facing)
    assert hit["distance"] == pytest.approx(4.0, abs=0.05)
    assert viewer.post("/api/pick", {"x": 0, "y": 0}) == {"x": 0, "y": 0, "geometry": None}


def test_a_pick_posted_with_a_change_of_view_waits_for_the_image_of_the_new_view(tmp_path):
    (tmp_path / "ball.json").write_text(json.dumps(BALL))
    with quillray7.Renderer(WIDTH, HEIGHT) as renderer:
        refinement = _Refinement(renderer, quillray7.load_scene(renderer, tmp_path / "ball.json"), LIMIT, FrameBoard())
        refinement.refine()
        turn, pick = commands.Orbit(dx=40, dy=0, pivot="eye"), commands.Pick(x=CENTRE[0], y=CENTRE[1])
        refinement.carry_out(turn)
        refinement.carry_out(pick)
        assert not pick.result.done(), "the id image still shows the old view"
        refinement.refine()
        facing = np.asarray(turn.result.result(0)["eye"]) / 5.0
        assert np.abs(np.subtract(pick.result.result(0)["position"], facing)).max() < 0.08


@pytest.mark.parametrize("aperture, steps, fov, focus", [
    (0.0, 1, 30 * 1.1, 5.0),
    (0.0, -2.5, 30 * 1.1 ** -2.5, 5.0),
    (0.0, -50, FOV_RANGE[0], 5.0),
    (0.0, 50, FOV_RANGE[1], 5.0),
    (0.2, 2, 30.0, 5.0 * 1.1 ** 2),
])
def test_the_wheel_scales_the_field_of_view_or_with_an_aperture_the_focus(start_viewer, aperture, steps, fov, focus):
    document = copy.deepcopy(BALL)
    document["camera"]["aperture"] = aperture
    viewer = start_viewer(document)
    camera = viewer.post("/api/zoom", {"steps": steps})
    assert (camera["fov"], camera["focus"], camera["aperture"]) == pytest.approx((fov, focus, aperture))
    assert viewer.status()["camera"]["fov"] == pytest.approx(fov), "the status follows the command at once"


def _raw_request(viewer, lines: list[str]) -> int:
    """The status of a request written by hand, for what http.client always gets right."""
    connection = http.client.HTTPConnection("127.0.0.1", viewer.server.port, timeout=30)
    connection.connect()
    connection.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
    status = http.client.HTTPResponse(connection.sock)
    status.begin()
    connection.close()
    return status.status


def test_a_post_without_a_length_is_refused(viewer):
    port = viewer.server.port
    assert _raw_request(viewer, ["POST /api/zoom HTTP/1.1", f"Host: 127.0.0.1:{port}",
                                 "Content-Type: application/json"]) == 411


REFUSED = [
    ("an unknown path", "GET", "/nothing", None, {}, 404, "no such path"),
    ("a POST of the status", "POST", "/api/status", {}, {}, 405, "takes GET"),
    ("a GET of a command", "GET", "/api/orbit", None, {}, 405, "takes POST"),
    ("another host", "GET", "/api/status", None, {"Host": "attacker.example"}, 403, "answers to"),
    ("another site's page", "POST", "/api/zoom", {"steps": 1}, {"Origin": "http://attacker.example"}, 403,
     "own page only"),
    ("a form post", "POST", "/api/zoom", "steps=1", {"Content-Type": "application/x-www-form-urlencoded"}, 415,
     "application/json"),
    ("a body too large", "POST", "/api/zoom", {"steps": 1, "pad": "x" * MAX_BODY}, {}, 413, "at the most"),
    ("no JSON", "POST", "/api/zoom", "{steps", {"Content-Type": "application/json"}, 400, "not JSON"),
    ("JSON nested too deeply", "POST", "/api/zoom", "[" * 1000, {"Content-Type": "application/json"}, 400,
     "nested too deeply"),
    ("no object", "POST", "/api/zoom", [1], {}, 400, "a JSON object"),
    ("a missing field", "POST", "/api/orbit", {"dx": 1, "dy": 1}, {}, 400, "missing field 'pivot'"),
    ("an unknown field", "POST", "/api/pick", {"x": 1, "y": 1, "z": 1}, {}, 400, "unknown field 'z'"),
    ("a fractional delta", "POST", "/api/orbit", {"dx": 1.5, "dy": 0, "pivot": "eye"}, {}, 400,
     "dx must be an integer"),
    ("a boolean delta", "POST", "/api/orbit", {"dx": True, "dy": 0, "pivot": "eye"}, {}, 400, "dx must be an integer"),
    ("a huge delta", "POST", "/api/orbit", {"dx": 0, "dy": 10 ** 9, "pivot": "eye"}, {}, 400, "dy must be an integer"),
    ("an unknown pivot", "POST", "/api/orbit", {"dx": 1, "dy": 0, "pivot": "nose"}, {}, 400, "pivot must be one of"),
    ("a NaN step", "POST", "/api/zoom", '{"steps": NaN}', {"Content-Type": "application/json"}, 400,
     "steps must be a number"),
    ("too many steps", "POST", "/api/zoom", {"steps": 51}, {}, 400, "steps must be a number"),
    ("a step as text", "POST", "/api/zoom", {"steps": "2"}, {}, 400, "steps must be a number"),
    ("a pixel right of the image", "POST", "/api/pick", {"x": WIDTH, "y": 0}, {}, 400,
     f"x must be an integer from 0 to {WIDTH - 1}"),
    ("a pixel above the image", "POST", "/api/pick", {"x": 0, "y": -1}, {}, 400, "y must be an integer"),
]


@pytest.mark.parametrize("method, path, body, headers, code, message", [case[1:] for case in REFUSED],
                         ids=[case[0] for case in REFUSED])
def test_a_bad_request_is_refused_and_changes_nothing(viewer, method, path, body, headers, code, message):
    before = viewer.converged()
    status, response_headers, data = viewer.request(method, path, body, headers)
    assert status == code
    assert response_headers["Content-Type"] == "application/json"
    assert response_headers["Cross-Origin-Resource-Policy"] == "same-origin"
    assert message in json.loads(data)["error"]
    after = viewer.status()
    assert (after["frame"], after["camera"]) == (before["frame"], before["camera"]), "nothing reached the loop"


def test_the_base_servers_own_error_pages_carry_the_resource_policy_too(viewer):
    connection = socket.create_connection(("127.0.0.1", viewer.server.port), timeout=30)
    connection.sendall(b"GET / too many words HTTP/1.1\r\n\r\n")  # the base class answers
    answer = connection.makefile("rb").read()
    connection.close()
    assert answer.startswith(b"HTTP/1.1 400") and b"Cross-Origin-Resource-Policy: same-origin" in answer


def _closed_by_the_server(connection: socket.socket) -> bytes:
    """What the server sent until it closed the connection; fails when it keeps it open."""
    connection.settimeout(10)
    received = b""
    while chunk := connection.recv(4096):
        received += chunk
    return received


def test_a_silent_or_unfinished_connection_is_closed_after_the_timeout(start_viewer):
    viewer = start_viewer(timeout=0.2)
    port = viewer.server.port
    idle = socket.create_connection(("127.0.0.1", port))
    unfinished = socket.create_connection(("127.0.0.1", port))
    unfinished.sendall(f"POST /api/zoom HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: application/json\r\n"
                       "Content-Length: 100\r\n\r\n0123456789".encode())
    started = time.monotonic()
    assert _closed_by_the_server(idle) == b""
    assert _closed_by_the_server(unfinished) == b""
    assert time.monotonic() - started < 5
    idle.close()
    unfinished.close()
    assert viewer.status()["error"] is None


def test_connections_beyond_the_cap_are_answered_busy_until_one_is_closed(start_viewer):
    viewer = start_viewer(timeout=30, max_connections=2)
    port = viewer.server.port
    held = [socket.create_connection(("127.0.0.1", port)) for _ in range(2)]
    time.sleep(0.2)  # both accepted, each holding a thread
    refused = socket.create_connection(("127.0.0.1", port))
    answer = _closed_by_the_server(refused)
    refused.close()
    assert answer.startswith(b"HTTP/1.1 503") and b"too many open connections" in answer
    assert b"Cross-Origin-Resource-Policy: same-origin" in answer
    held.pop().close()
    # The closed connection's thread ends a moment later, and so does each polling request's, so
    # the answer that ends the wait is the one checked: a second request could meet a busy slot.
    deadline = time.monotonic() + 10
    while (status := viewer.request("GET", "/api/status")[0]) == 503 and time.monotonic() < deadline:
        time.sleep(0.01)
    assert status == 200
    for connection in held:
        connection.close()
