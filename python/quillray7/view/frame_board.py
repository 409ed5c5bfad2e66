"""Where the render thread leaves the latest frame and status for the HTTP threads to read.

The render thread only copies the image here; the PNG is encoded by the first request that wants
that frame, on its own thread, so encoding never slows the refinement.
"""

from __future__ import annotations

import copy
import threading

import numpy as np

from ..png import encode_png


class FrameBoard:
    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._frame = 0
        self._image: np.ndarray | None = None
        self._status: dict = {}
        self._png: tuple[int, bytes] | None = None

    def publish(self, frame: int, image: np.ndarray, status: dict) -> None:
        """A new frame (an image the board may keep) and the status that goes with it."""
        with self._lock:
            self._frame, self._image, self._status = frame, image, status

    def set_status(self, status: dict) -> None:
        """A new status for the frame on the board (the view changed; no new image yet)."""
        with self._lock:
            self._status = status

    def fail(self, reason: str) -> None:
        with self._lock:
            self._status = {**self._status, "error": reason}

    def status(self) -> dict:
        with self._lock:
            return copy.deepcopy(self._status)

    def png(self) -> tuple[int, bytes] | None:
        """The latest frame's number and PNG file; None before the first frame."""
        with self._lock:
            frame, image, cached = self._frame, self._image, self._png
        if image is None:
            return None
        if cached is not None and cached[0] == frame:
            return cached
        encoded = (frame, encode_png(image))
        with self._lock:
            if self._png is None or self._png[0] < frame:
                self._png = encoded
        return encoded
