"""A camera of a renderer: its view vectors, lens settings and orbiting.

Changes to the renderer's current camera reach the devices at once (and restart the
accumulation); changes to another camera take effect when it becomes current.
"""

from __future__ import annotations

import ctypes

from . import _arrays
from ._errortext import ErrorText, check
from ._native import lib

_float3 = ctypes.c_float * 3


class Camera:
    """Created by Renderer.camera(); `id` is the library's (process-wide) camera id."""

    def __init__(self, renderer, camera_id: int) -> None:
        self._renderer = renderer
        self.id = camera_id

    def __repr__(self) -> str:
        return f"<quillray7.Camera {self.id} eye={self.eye} target={self.target}>"

    @property
    def is_current(self) -> bool:
        return self._renderer.current_camera is self

    def make_current(self) -> None:
        """Renders through this camera from now on."""
        error = ErrorText()
        check(lib.ApiSetCurrentCamera(self._tracer(), self.id, error.buffer) == 1, "making the camera current", error)
        self._renderer._current_camera = self

    # ---- view vectors ---------------------------------------------------------------------------

    @property
    def eye(self) -> tuple[float, float, float]:
        return self._get(lib.ApiGetCameraEye, "eye")

    @eye.setter
    def eye(self, value) -> None:
        self._set_vector(lib.ApiSetCameraEye, "eye", value)

    @property
    def target(self) -> tuple[float, float, float]:
        return self._get(lib.ApiGetCameraTarget, "target")

    @target.setter
    def target(self, value) -> None:
        self._set_vector(lib.ApiSetCameraTarget, "target", value)

    @property
    def up(self) -> tuple[float, float, float]:
        return self._get(lib.ApiGetCameraUp, "up")

    @up.setter
    def up(self, value) -> None:
        self._set_vector(lib.ApiSetCameraUp, "up", value)

    # ---- lens -----------------------------------------------------------------------------------

    def set_fov(self, degrees: float) -> None:
        """The vertical field of view."""
        self._set_number(lib.ApiSetCameraFov, "the field of view", degrees)

    def set_aperture(self, aperture: float) -> None:
        self._set_number(lib.ApiSetCameraAperture, "the aperture", aperture)

    def set_focus(self, distance: float) -> None:
        self._set_number(lib.ApiSetCameraFocus, "the focus", distance)

    # ---- orbiting -------------------------------------------------------------------------------

    @property
    def glock(self) -> bool:
        """Whether the camera's up vector is locked while orbiting."""
        return lib.ApiGetCameraGLock(self._tracer(), self.id) != 0

    @glock.setter
    def glock(self, locked: bool) -> None:
        check(lib.ApiSetCameraGLock(self._tracer(), self.id, bool(locked)) == 1, "setting the camera's up lock")

    def rotate_eye(self, dx: float, dy: float) -> None:
        """Orbits the eye around the target by mouse-style deltas, half a degree per unit."""
        self._rotate(lib.ApiRotateCameraEye, "orbiting the eye", dx, dy)

    def rotate_target(self, dx: float, dy: float) -> None:
        """Orbits the target around the eye by mouse-style deltas, half a degree per unit."""
        self._rotate(lib.ApiRotateCameraTarget, "orbiting the target", dx, dy)

    # ---- calls ----------------------------------------------------------------------------------

    def _tracer(self) -> int:
        return self._renderer._tracer()

    def _get(self, getter, name: str) -> tuple[float, float, float]:
        out = _float3()
        check(getter(self._tracer(), self.id, out) == 1, f"reading the camera's {name}")
        return tuple(out)

    def _set_vector(self, setter, name: str, value) -> None:
        vector = _float3(*_arrays.vector(name, value, 3).tolist())
        check(setter(self._tracer(), self.id, vector, self.is_current) == 1, f"setting the camera's {name}")

    def _set_number(self, setter, what: str, value: float) -> None:
        check(setter(self._tracer(), self.id, float(value), self.is_current) == 1, f"setting {what}")

    def _rotate(self, rotate, what: str, dx: float, dy: float) -> None:
        check(rotate(self._tracer(), self.id, float(dx), float(dy), self.is_current) == 1, what)
