"""The viewer's command line: load the scene, start the render thread, serve the page until
Ctrl+C (or SIGTERM)."""

from __future__ import annotations

import argparse
import os
import signal
import sys
import webbrowser

from ..errors import QuillrayError
from ..scene import SceneError
from ..system import NO_WORKING_DIRECTORY_PROGRAMS
from .render_loop import RenderLoop
from .server import ViewerServer

DEFAULT_PORT = 8077
MAX_SIZE = 16384


def _integer(low: int, high: int):
    def parse(text: str) -> int:
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"expected an integer, got '{text}'") from None
        if not low <= value <= high:
            raise argparse.ArgumentTypeError(f"expected an integer from {low} to {high}, got '{text}'")
        return value

    return parse


def parse_arguments(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog="python -m quillray7.view",
        description="Renders a JSON scene file (docs/scene-files.md) progressively and shows it in the browser: "
                    "drag to orbit, shift or right drag to turn the view, the wheel for the field of view (the "
                    "focus distance with an aperture), click to pick. Serves on 127.0.0.1 only.")
    parser.add_argument("scene", help="the scene file")
    parser.add_argument("--port", type=_integer(0, 65535), default=DEFAULT_PORT,
                        help=f"the port on 127.0.0.1 (default {DEFAULT_PORT}; 0 picks a free one)")
    parser.add_argument("--width", type=_integer(1, MAX_SIZE), default=640, help="image width (default 640)")
    parser.add_argument("--height", type=_integer(1, MAX_SIZE), default=400, help="image height (default 400)")
    parser.add_argument("--spp", type=_integer(1, 0xFFFFFFFF), default=1024,
                        help="samples per pixel to refine to after each change of the view (default 1024)")
    parser.add_argument("--no-browser", action="store_true", help="do not open the page in a browser")
    return parser.parse_args(argv)


def _stop_on_terminate() -> None:
    def interrupt(signal_number, frame):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, interrupt)


def main(argv: list[str] | None = None) -> int:
    arguments = parse_arguments(argv)
    # A scene folder may ship cuda/*.ir files, which are native code: the viewer takes programs
    # from the library's folder only, unless the variable is set (to 0) by whoever starts it.
    os.environ.setdefault(NO_WORKING_DIRECTORY_PROGRAMS, "1")
    loop = RenderLoop(arguments.scene, arguments.width, arguments.height, arguments.spp)
    try:
        loop.start()
    except (SceneError, QuillrayError) as error:
        print(f"quillray7.view: {error}", file=sys.stderr)
        return 1
    try:
        server = ViewerServer(loop, arguments.port)
    except OSError as error:
        loop.stop()
        print(f"quillray7.view: cannot listen on 127.0.0.1:{arguments.port}: {error.strerror or error}", file=sys.stderr)
        return 1
    _stop_on_terminate()
    print(f"quillray7.view: serving {server.url} (Ctrl+C stops)", flush=True)
    if not arguments.no_browser:
        webbrowser.open(server.url)
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
        loop.stop()
    return 0
