"""The task a worker runs: samples [start, stop) of a scene, with one renderer per worker process
kept for every task of the same scene.

A worker process may run tasks on several threads; the library is called from one thread at a
time, so tasks of one process take turns (give workers one thread each: the library's own threads
do the work, QUILLRAY_CPU_THREADS of them).
"""

from __future__ import annotations

import threading
from pathlib import Path

from ..errors import QuillrayError
from ..renderer import Renderer
from ..scene import SceneError, load_scene
from .scene_files import ShippedFiles, local_copy
from .tasks import Frame, RangeResult, SceneTask, TaskFailure

_lock = threading.Lock()
_current: _WorkerScene | None = None


class _WorkerScene:
    """A scene loaded into a renderer that keeps the linear image: no post-processing stages, the
    guides the client asked for."""

    def __init__(self, task: SceneTask, files: dict[str, bytes] | None) -> None:
        self.identity = task.identity
        self.renderer = Renderer(task.width, task.height, readback="none")
        try:
            source = None if task.shipped is None else _shipped(task, files or {})
            self.loaded = load_scene(self.renderer, task.path, source=source, postprocessing=False)
            if task.variables:
                self.renderer.set_variables(**dict(task.variables))
            self.renderer.save_albedo = task.albedo
            self.renderer.save_normals = task.normals
        except BaseException:
            self.renderer.close()
            raise
        camera = self.loaded.camera
        self.scene_pose = (camera.eye, camera.target, camera.up, self.loaded.lens.fov)
        self.pose = self.scene_pose

    def render(self, frame: Frame | None, start: int, stop: int, albedo: bool, normals: bool) -> RangeResult:
        self.place_camera(frame)
        renderer = self.renderer
        renderer.set_variables(sample_offset=start)
        colour = renderer.render(stop - start, batch=stop - start)
        result = RangeResult(start, stop, colour)
        if albedo:
            result.albedo = renderer.albedo().copy()
        if normals:
            result.normals = renderer.normals().copy()
        if start == 0:  # the first-hit images are those of sample 0
            result.hit_positions = renderer.hit_positions().copy()
            result.ids = renderer.ids().copy()
        return result

    def place_camera(self, frame: Frame | None) -> None:
        """The scene's pose with the frame's changes; the camera is touched only when the pose
        differs from the last task's, so plain renders see exactly the scene's camera."""
        wanted = tuple(scene if mine is None else mine
                       for scene, mine in zip(self.scene_pose, frame.pose if frame else (None,) * 4))
        if wanted == self.pose:
            return
        camera = self.loaded.camera
        camera.eye, camera.target, camera.up = wanted[0], wanted[1], wanted[2]
        camera.set_fov(wanted[3])
        self.pose = wanted

    def close(self) -> None:
        self.renderer.close()


def _shipped(task: SceneTask, files: dict[str, bytes]) -> ShippedFiles:
    names = dict(task.shipped)
    suffixes = {digest: _safe_suffix(path) for path, digest in task.shipped}
    copies = {}
    for digest, suffix in suffixes.items():
        if digest not in files:
            raise SceneError(task.path, f"a file of the scene (hash {digest[:12]}) was not shipped")
        copies[digest] = local_copy(digest, suffix, files[digest])
    return ShippedFiles(names, copies)


def _safe_suffix(path: str) -> str:
    """The file's suffix (the readers tell .npy files by it), when it is a plain one."""
    suffix = Path(path).suffix
    return suffix if len(suffix) <= 16 and suffix[1:].isalnum() else ""


def _scene(task: SceneTask, files: dict[str, bytes] | None) -> _WorkerScene:
    global _current
    if _current is not None and _current.identity == task.identity:
        return _current
    if _current is not None:
        _current.close()
        _current = None
    _current = _WorkerScene(task, files)
    return _current


def render_samples(task: SceneTask, frame: Frame | None, start: int, stop: int,
                   files: dict[str, bytes] | None = None) -> RangeResult | TaskFailure:
    """Samples [start, stop) of the scene of `task` (seen as `frame` changes it), or the reason
    they cannot be rendered."""
    try:
        with _lock:
            return _scene(task, files).render(frame, start, stop, task.albedo, task.normals)
    except (SceneError, QuillrayError, ValueError, OSError) as error:
        return TaskFailure(str(error))


def forget_scene() -> None:
    """Frees this process's renderer (for a worker that should give its memory back)."""
    global _current
    with _lock:
        if _current is not None:
            _current.close()
            _current = None
