"""A camera of a renderer: its view vectors, lens settings and orbiting.

Changes to the renderer's current camera reach the devices at once (and restart the
accumulation); changes to another camera take effect when it becomes current.
"""

from __future__ import annotations

import ctypes
import math

import numpy as np

from . import _arrays
from ._errortext import ErrorText, check
from ._native import lib

_float3 = ctypes.c_float * 3
WORLD_UP = (0.0, 1.0, 0.0)
# A turntable stops short of the poles, where the up vector and the view direction meet.
MAX_ELEVATION = 89.0


def _unit(vector: np.ndarray) -> np.ndarray:
    length = np.linalg.norm(vector)
    if not length > 1e-12:
        raise ValueError("the camera's eye and target (or its up vector) coincide")
    return vector / length


def _rotated(vector: np.ndarray, axis: np.ndarray, degrees: float) -> np.ndarray:
    """`vector` turned about the unit `axis` (Rodrigues' formula), counter-clockwise seen from
    the axis' tip."""
    angle = math.radians(degrees)
    return (vector * math.cos(angle) + np.cross(axis, vector) * math.sin(angle)
            + axis * np.dot(axis, vector) * (1 - math.cos(angle)))


def turntable_eye(eye, target, up, azimuth: float, elevation: float) -> np.ndarray:
    """The eye turned `azimuth` degrees about the axis `up` through `target` and raised
    `elevation` degrees towards it (the elevation kept within +-89 degrees); the distance to
    the target stays."""
    eye, target, axis = (np.asarray(v, dtype=np.float64) for v in (eye, target, up))
    axis = _unit(axis)
    offset = eye - target
    distance = np.linalg.norm(offset)
    height = float(np.dot(offset, axis))
    across = offset - height * axis
    if np.linalg.norm(across) < 1e-9 * max(distance, 1e-30):  # straight above or below: any side will do
        across = np.cross(axis, [1.0, 0.0, 0.0] if abs(axis[0]) < 0.9 else [0.0, 0.0, 1.0])
    across = _unit(_rotated(across, axis, azimuth))
    current = math.degrees(math.atan2(height, float(np.linalg.norm(offset - height * axis))))
    raised = math.radians(min(MAX_ELEVATION, max(-MAX_ELEVATION, current + elevation)))
    return target + distance * (math.cos(raised) * across + math.sin(raised) * axis)


class Camera:
    """Created by Renderer.camera(); `id` is the library's (process-wide) camera id."""

    def __init__(self, renderer, camera_id: int, fov: float = 45.0) -> None:
        self._renderer = renderer
        self.id = camera_id
        self._fov = float(fov)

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

    @property
    def fov(self) -> float:
        """The vertical field of view in degrees, as last set through Python."""
        return self._fov

    def set_fov(self, degrees: float) -> None:
        """The vertical field of view."""
        self._set_number(lib.ApiSetCameraFov, "the field of view", degrees)
        self._fov = float(degrees)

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

    def orbit(self, azimuth: float, elevation: float = 0.0, *, up=WORLD_UP) -> None:
        """A turntable: turns the eye `azimuth` degrees about the world's `up` axis through the
        target (counter-clockwise seen from above) and raises it `elevation` degrees, within
        +-89 degrees of the horizon. The distance to the target and the eye's height over a full
        turn stay, and the camera's up becomes `up`, so the horizon never rolls."""
        axis = _unit(_arrays.vector("up", up, 3).astype(np.float64))
        eye = turntable_eye(self.eye, self.target, axis, float(azimuth), float(elevation))
        self.up = axis
        self.eye = eye

    def orbit_path(self, frames: int, turn: float = 360.0, elevation: float = 0.0, *, up=WORLD_UP) -> np.ndarray:
        """(frames, 3) eye positions of a turntable path from the current eye: `turn` degrees
        about `up` in equal steps (a full turn ends one step short of the start, so a looping
        movie does not show the same frame twice), the elevation changing by `elevation` degrees
        over the path. The camera is not moved; see Renderer.render_movie."""
        if not (isinstance(frames, (int, np.integer)) and frames >= 1):
            raise ValueError(f"frames must be a positive integer, not {frames!r}")
        eye, target = self.eye, self.target
        steps = np.arange(frames) / frames if abs(turn) == 360.0 else np.linspace(0.0, 1.0, frames)
        return np.array([turntable_eye(eye, target, up, turn * t, elevation * t) for t in steps])

    def rotate_eye(self, dx: float, dy: float) -> None:
        """Orbits the eye around the target by mouse-style deltas, half a degree per unit (the
        library's trackball, which may roll the horizon; orbit() is a turntable)."""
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
