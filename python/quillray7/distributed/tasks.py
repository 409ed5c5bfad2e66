"""What the client sends with every task and what a worker sends back: small, picklable records.

A SceneTask names the scene (its file and, for a shipped scene, the content hash of every file it
reads), the image size, the guide images the client's post-processing needs and the scene
variables a frame changes. Its identity is a hash of all of that, so a worker process reuses one
renderer for every task of the same scene and builds a new one when any of it changes.
"""

from __future__ import annotations

import hashlib
import json
from dataclasses import dataclass, field

import numpy as np


@dataclass(frozen=True)
class Frame:
    """One frame of an animation: the camera pose and scene variables that differ from the
    scene file's (None keeps the scene's)."""

    eye: tuple[float, float, float] | None = None
    target: tuple[float, float, float] | None = None
    up: tuple[float, float, float] | None = None
    fov: float | None = None
    variables: dict = field(default_factory=dict)

    @classmethod
    def of(cls, value) -> Frame:
        """A Frame, or one from a dict with the same members (a JSON animation's entry)."""
        if isinstance(value, Frame):
            return value
        if not isinstance(value, dict):
            raise ValueError(f"a frame is a Frame or a dict of eye, target, up, fov, variables, not {value!r}")
        unknown = set(value) - {"eye", "target", "up", "fov", "variables"}
        if unknown:
            raise ValueError(f"unknown frame members {sorted(unknown)} (expected eye, target, up, fov, variables)")
        vector = lambda name: None if value.get(name) is None else tuple(float(v) for v in value[name])  # noqa: E731
        fov = value.get("fov")
        return cls(vector("eye"), vector("target"), vector("up"), None if fov is None else float(fov),
                   dict(value.get("variables") or {}))

    @property
    def pose(self) -> tuple:
        return self.eye, self.target, self.up, self.fov


@dataclass(frozen=True)
class SceneTask:
    path: str  # the scene file, absolute, as the client resolved it
    width: int
    height: int
    albedo: bool  # guide images the client's post-processing needs
    normals: bool
    shipped: tuple[tuple[str, str], ...] | None  # (path, content hash) of every file, or None: shared storage
    variables: tuple[tuple[str, object], ...] = ()  # a frame's scene variables, applied after the scene's

    @property
    def identity(self) -> str:
        text = json.dumps([self.path, self.width, self.height, self.albedo, self.normals, self.shipped,
                           [[name, np.asarray(value).tolist()] for name, value in self.variables]])
        return hashlib.sha256(text.encode()).hexdigest()

    def with_variables(self, variables: dict) -> SceneTask:
        return SceneTask(self.path, self.width, self.height, self.albedo, self.normals, self.shipped,
                         tuple(sorted(variables.items())))


@dataclass
class RangeResult:
    """Samples [start, stop) of every pixel: the linear colour mean (float RGBA, image order),
    the albedo mean and unit normal when asked for, and the first-hit images when start is 0."""

    start: int
    stop: int
    colour: np.ndarray
    albedo: np.ndarray | None = None
    normals: np.ndarray | None = None
    hit_positions: np.ndarray | None = None
    ids: np.ndarray | None = None

    @property
    def samples(self) -> int:
        return self.stop - self.start


@dataclass
class TaskFailure:
    """A task's failure as a value, so a bad scene fails once on the client with the reader's
    message instead of as a traceback per worker."""

    message: str
