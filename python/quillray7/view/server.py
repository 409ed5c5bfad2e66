"""The viewer's HTTP server: the page, the latest frame, the status, and the commands the page
posts. It listens on 127.0.0.1 only.

Handlers never call the library: they read the FrameBoard and post commands to the render
thread. Requests are checked before anything is posted: a Host header other than this server's
own address is refused (so a page of another site cannot reach it by DNS rebinding), a POST must
come from this server's own page (its Origin, when sent, is ours) with a JSON body of at most
MAX_BODY bytes, and every field is range-checked (commands.py).

Every response carries Cross-Origin-Resource-Policy: same-origin, so no other page can embed the
frame. A connection that stays silent for CONNECTION_TIMEOUT seconds is closed, and at most
MAX_CONNECTIONS are served at once (each holds a thread); one more is answered 503 and closed.
"""

from __future__ import annotations

import json
import socket
import threading
from concurrent.futures import TimeoutError as FutureTimeout
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from urllib.parse import urlsplit

from . import commands
from .render_loop import RenderLoop

LOOPBACK = "127.0.0.1"
MAX_BODY = 1024
DRAINED_BODY = 65536
# A command waits for the launch that runs when it arrives; a pick perhaps for one more.
COMMAND_TIMEOUT = 30.0
# The page polls over a few keep-alive connections; a browser opens six per host at the most.
CONNECTION_TIMEOUT = 10.0
MAX_CONNECTIONS = 32

_STATIC = Path(__file__).resolve().parent / "static"
_PAGES = {
    "/": ("page.html", "text/html; charset=utf-8"),
    "/page.js": ("page.js", "text/javascript; charset=utf-8"),
    "/page.css": ("page.css", "text/css; charset=utf-8"),
    "/icon.svg": ("icon.svg", "image/svg+xml"),
}
# The page loads nothing from elsewhere, runs no inline script and may not be framed.
_CONTENT_SECURITY = ("default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob:; "
                     "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'")


class ViewerServer(ThreadingHTTPServer):
    """Serves `loop` on 127.0.0.1:`port` (0: a free port; see `port`). `timeout` is the longest
    silence of a connection in seconds, `max_connections` the number served at once."""

    daemon_threads = True

    def __init__(self, loop: RenderLoop, port: int, *, timeout: float = CONNECTION_TIMEOUT,
                 max_connections: int = MAX_CONNECTIONS) -> None:
        super().__init__((LOOPBACK, port), _Handler)
        self.loop = loop
        self.connection_timeout = timeout
        self._slots = threading.BoundedSemaphore(max_connections)
        self.pages = {path: ((_STATIC / name).read_bytes(), kind) for path, (name, kind) in _PAGES.items()}

    @property
    def port(self) -> int:
        return self.server_address[1]

    @property
    def url(self) -> str:
        return f"http://{LOOPBACK}:{self.port}/"

    def allows_host(self, host: str | None) -> bool:
        return host in (f"{LOOPBACK}:{self.port}", f"localhost:{self.port}")

    def process_request(self, request, client_address) -> None:
        if not self._slots.acquire(blocking=False):
            _refuse_busy(request)
            self.shutdown_request(request)
            return
        try:
            super().process_request(request, client_address)
        except BaseException:
            self._slots.release()
            raise

    def process_request_thread(self, request, client_address) -> None:
        try:
            super().process_request_thread(request, client_address)
        finally:
            self._slots.release()


_BUSY_BODY = json.dumps({"error": "too many open connections"}).encode()
_BUSY = (b"HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nConnection: close\r\n"
         b"Cross-Origin-Resource-Policy: same-origin\r\nContent-Length: %d\r\n\r\n%s" % (len(_BUSY_BODY), _BUSY_BODY))


def _refuse_busy(request: socket.socket) -> None:
    """Answers on the accepting thread without waiting: a fresh socket's buffer takes the answer."""
    try:
        request.setblocking(False)
        request.send(_BUSY)
    except OSError:
        pass


class _Handler(BaseHTTPRequestHandler):
    server: ViewerServer
    server_version = "quillray7-view"
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args) -> None:  # the page polls: one line per request is noise
        pass

    def setup(self) -> None:
        # The base class applies it to the socket and closes the connection when a read or write
        # times out, also in the middle of a body.
        self.timeout = self.server.connection_timeout
        super().setup()

    def end_headers(self) -> None:
        # Every answer, the base class's own error pages included.
        self.send_header("Cross-Origin-Resource-Policy", "same-origin")
        super().end_headers()

    # ---- routes ---------------------------------------------------------------------------------

    def do_GET(self) -> None:
        path = self._route("GET")
        if path is None:
            return
        if path in self.server.pages:
            body, kind = self.server.pages[path]
            self._send(HTTPStatus.OK, body, kind)
        elif path == "/frame.png":
            self._send_frame()
        else:
            self._send_json(HTTPStatus.OK, self.server.loop.board.status())

    def do_POST(self) -> None:
        data = self._read_body()
        if data is None:
            return
        path = self._route("POST")
        if path is None:
            return
        origin = self.headers.get("Origin")
        if origin is not None and not self.server.allows_host(urlsplit(origin).netloc):
            self._send_error(HTTPStatus.FORBIDDEN, "commands are taken from this server's own page only")
            return
        if self.headers.get("Content-Type", "").split(";")[0].strip().lower() != "application/json":
            self._send_error(HTTPStatus.UNSUPPORTED_MEDIA_TYPE, "the body must be application/json")
            return
        try:
            command = _POSTS[path](json.loads(data.decode("utf-8")), self.server.loop.width, self.server.loop.height)
        except (UnicodeDecodeError, json.JSONDecodeError) as error:
            self._send_error(HTTPStatus.BAD_REQUEST, f"the body is not JSON: {error}")
            return
        except RecursionError:
            self._send_error(HTTPStatus.BAD_REQUEST, "the body is not JSON this server takes: it is nested too deeply")
            return
        except commands.CommandError as error:
            self._send_error(HTTPStatus.BAD_REQUEST, str(error))
            return
        self._answer(self.server.loop.post(command))

    def _route(self, method: str) -> str | None:
        """The request's path when this server takes it with `method`; else None, answered."""
        if not self.server.allows_host(self.headers.get("Host")):
            self._send_error(HTTPStatus.FORBIDDEN, f"this server answers to {self.server.url} only")
            return None
        path = urlsplit(self.path).path
        methods = [name for name, paths in (("GET", [*self.server.pages, *_GETS]), ("POST", _POSTS)) if path in paths]
        if method in methods:
            return path
        if methods:
            self._send_error(HTTPStatus.METHOD_NOT_ALLOWED, f"{path} takes {methods[0]}", {"Allow": methods[0]})
        else:
            self._send_error(HTTPStatus.NOT_FOUND, f"no such path: {path}")
        return None

    def _send_frame(self) -> None:
        latest = self.server.loop.board.png()
        if latest is None:
            self._send_error(HTTPStatus.SERVICE_UNAVAILABLE, "no frame yet")
            return
        frame, data = latest
        self._send(HTTPStatus.OK, data, "image/png", {"X-Frame": str(frame)})

    # ---- commands -------------------------------------------------------------------------------

    def _read_body(self) -> bytes | None:
        """The request's body; None when it has been refused (and answered). A refused body is
        still read when it is small, since closing a socket with unread input resets the
        connection, and the answer with it."""
        length = self.headers.get("Content-Length", "")
        if not length.isdigit():
            self.close_connection = True
            self._send_error(HTTPStatus.LENGTH_REQUIRED, "a Content-Length is required")
            return None
        if int(length) > MAX_BODY:
            if int(length) <= DRAINED_BODY:
                self.rfile.read(int(length))
            else:
                self.close_connection = True
            self._send_error(HTTPStatus.REQUEST_ENTITY_TOO_LARGE, f"the body may have {MAX_BODY} bytes at the most")
            return None
        return self.rfile.read(int(length))

    def _answer(self, command: commands.Command) -> None:
        try:
            answer = command.result.result(timeout=COMMAND_TIMEOUT)
        except FutureTimeout:
            self._send_error(HTTPStatus.SERVICE_UNAVAILABLE, "the render thread did not answer in time")
        except Exception as error:
            self._send_error(HTTPStatus.INTERNAL_SERVER_ERROR, str(error))
        else:
            self._send_json(HTTPStatus.OK, answer)

    # ---- responses ------------------------------------------------------------------------------

    def _send_error(self, status: HTTPStatus, reason: str, headers: dict | None = None) -> None:
        self._send_json(status, {"error": reason}, headers)

    def _send_json(self, status: HTTPStatus, value, headers: dict | None = None) -> None:
        self._send(status, json.dumps(value).encode(), "application/json", headers)

    def _send(self, status: HTTPStatus, body: bytes, kind: str, headers: dict | None = None) -> None:
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.send_header("X-Content-Type-Options", "nosniff")
        self.send_header("Content-Security-Policy", _CONTENT_SECURITY)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)


_GETS = ("/frame.png", "/api/status")
_POSTS = {
    "/api/orbit": lambda body, width, height: commands.orbit(body),
    "/api/zoom": lambda body, width, height: commands.zoom(body),
    "/api/pick": commands.pick,
}
