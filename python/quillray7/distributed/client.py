"""The client side: the scene checked and post-processed here, its samples or frames rendered on
the workers of a Dask cluster.

    from distributed import Client
    from quillray7.distributed import SceneRender

    with Client("tcp://scheduler:8786") as client, SceneRender(client, "scene.json", 640, 400) as scene:
        picture = scene.render(256, progress=True)

The client loads the scene into a renderer of its own first: a broken scene fails here, once,
with the reader's message, and that renderer's post-processing chain (levels, gamma, tone
mapping, the denoiser) is what runs over the merged accumulation.
"""

from __future__ import annotations

import os
import tempfile
import uuid
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Iterable, Iterator

import numpy as np

from .. import _parameters
from ..errors import QuillrayError
from ..renderer import Renderer
from ..scene import load_scene
from .accumulation import MergedAccumulation
from .scene_files import RecordingFiles, content_hash, write_document
from .tasks import Frame, RangeResult, SceneTask, TaskFailure
from .worker import render_samples

TASKS_PER_WORKER = 4  # enough for faster workers to take more, few enough to keep overhead low
FRAME_RENDERERS = 3  # client renderers kept for frames whose variables differ from the scene's


class DistributedRenderError(QuillrayError):
    """A task failed on a worker; the message is the worker's (a scene reader's, for example)."""


@dataclass
class Rendered:
    """A picture of `samples` samples per pixel: `image` post-processed, in the client renderer's
    readback format (RGBA8 by default), `raw` the float RGBA image after post-processing."""

    image: np.ndarray
    raw: np.ndarray
    samples: int


def split_samples(spp: int, tasks: int) -> list[tuple[int, int]]:
    """[0, spp) cut into `tasks` ranges (at most spp) whose sizes differ by at most one."""
    if spp < 1:
        raise ValueError(f"spp must be a positive integer, not {spp!r}")
    tasks = max(1, min(int(tasks), spp))
    edges = [spp * k // tasks for k in range(tasks + 1)]
    return list(zip(edges[:-1], edges[1:]))


class SceneRender:
    """A scene file rendered on `client`'s workers at `width` x `height`.

    `scene`: the path of a scene file, or a scene document as a dict (numpy arrays in it are
    shipped as .npy files; file names it gives must be absolute), which is always shipped.
    `ship`: False reads the scene (and every file it names) from the same path on every worker,
    which needs shared storage; True sends the files through the scheduler instead, each once per
    worker, keyed by its content hash. `variables`: scene variables applied after the scene's.
    """

    def __init__(self, client, scene: str | os.PathLike | dict, width: int = 640, height: int = 400, *,
                 ship: bool = False, variables: dict | None = None, readback: str = "rgba8") -> None:
        self.client = client
        self._document_folder = None
        if isinstance(scene, dict):
            self._document_folder = tempfile.TemporaryDirectory(prefix="quillray7-scene-")
            scene, ship = write_document(scene, Path(self._document_folder.name)), True
        # Not resolved: the path as the user names it, which a link may lead elsewhere on a worker.
        self.path = os.path.abspath(scene)
        self._readback = readback
        self._renderers: dict[str, Renderer] = {}
        recording = RecordingFiles()
        renderer = self._load(width, height, variables or {}, recording)
        albedo, normals = _gathered(renderer)
        shipped = None
        self._files: dict = {}
        if ship:
            shipped = tuple(sorted((path, content_hash(data)) for path, data in recording.read.items()))
            by_hash = {digest: recording.read[path] for path, digest in shipped}
            # Keys of this render's own: a key another render released a moment ago may still be
            # on its way out of the scheduler, taking the data with it.
            nonce = uuid.uuid4().hex[:8]
            keys = {digest: f"quillray-file-{digest}-{nonce}" for digest in by_hash}
            futures = client.scatter({keys[digest]: data for digest, data in by_hash.items()}, broadcast=True)
            self._files = {digest: futures[keys[digest]] for digest in by_hash}
        self.task = SceneTask(self.path, int(width), int(height), albedo, normals, shipped,
                              tuple(sorted((variables or {}).items())))
        self._renderers[self.task.identity] = renderer

    def __enter__(self) -> SceneRender:
        return self

    def __exit__(self, *exception) -> None:
        self.close()

    @property
    def renderer(self) -> Renderer:
        """The client's renderer of the scene, which shows the last merged picture."""
        return self._renderers[self.task.identity]

    def close(self) -> None:
        for renderer in self._renderers.values():
            renderer.close()
        self._renderers.clear()
        self._files = {}
        if self._document_folder is not None:
            self._document_folder.cleanup()
            self._document_folder = None

    # ---- one picture ----------------------------------------------------------------------------

    def progressive(self, spp: int, *, tasks: int | None = None) -> Iterator[Rendered]:
        """The picture of `spp` samples per pixel, refined as sample ranges arrive: one Rendered
        per range, the last one of all `spp` samples."""
        ranges = split_samples(spp, tasks or TASKS_PER_WORKER * self._worker_count())
        run = uuid.uuid4().hex[:8]
        futures = [self._submit(run, self.task, None, start, stop) for start, stop in ranges]
        merged = MergedAccumulation()
        renderer = self.renderer
        for result in self._completed(futures):
            merged.add(result)
            merged.load_into(renderer)
            yield self._picture(renderer, merged.samples)

    def render(self, spp: int, *, tasks: int | None = None, progress=None,
               on_image: Callable[[Rendered], None] | None = None) -> Rendered:
        """The picture of `spp` samples per pixel. `progress`: True for a bar on standard error
        or a callable(done, total); `on_image` receives every intermediate picture."""
        report = _progress(progress)
        if report:
            report(0, spp)
        picture = None
        for picture in self.progressive(spp, tasks=tasks):
            if report:
                report(picture.samples, spp)
            if on_image:
                on_image(picture)
        return picture

    # ---- animations -----------------------------------------------------------------------------

    def frames(self, frames: Iterable, spp: int, output: str | None = None) -> Iterator[tuple[int, Rendered]]:
        """Every frame (a Frame or a dict of eye, target, up, fov, variables) rendered with `spp`
        samples on a worker of its own, frames in parallel; yields (index, picture) as each one
        arrives and, with `output` (a pattern such as "frame-{:04d}.png"), writes it there first."""
        frames = [Frame.of(frame) for frame in frames]
        for frame in frames:  # a wrong name or value fails here, before anything is sent
            _parameters.pack(frame.variables, _parameters.SCENE_VARIABLES, _parameters.VARIABLE_TYPES,
                             "scene variable")
        futures = {}
        run = uuid.uuid4().hex[:8]
        for index, frame in enumerate(frames):
            task = self.task.with_variables({**dict(self.task.variables), **frame.variables})
            futures[self._submit(f"{run}-frame{index}", task, frame, 0, spp)] = (index, task)
        for future, result in self._completed(list(futures), with_futures=True):
            index, task = futures[future]
            merged = MergedAccumulation()
            merged.add(result)
            renderer = self._renderer_for(task)
            merged.load_into(renderer)
            picture = self._picture(renderer, spp)
            if output is not None:
                renderer.save_png(output.format(index))
            yield index, picture

    # ---- calls ----------------------------------------------------------------------------------

    def _load(self, width: int, height: int, variables: dict, source=None) -> Renderer:
        renderer = Renderer(width, height, readback=self._readback)
        try:
            load_scene(renderer, self.path, source=source)
            if variables:
                renderer.set_variables(**variables)
        except BaseException:
            renderer.close()
            raise
        return renderer

    def _renderer_for(self, task: SceneTask) -> Renderer:
        """The client renderer whose post-processing fits the frame's variables (one per set)."""
        renderer = self._renderers.get(task.identity)
        if renderer is not None:
            return renderer
        others = [identity for identity in self._renderers if identity != self.task.identity]
        if len(others) >= FRAME_RENDERERS:
            self._renderers.pop(others[0]).close()
        renderer = self._load(task.width, task.height, dict(task.variables))
        self._renderers[task.identity] = renderer
        return renderer

    def _submit(self, run: str, task: SceneTask, frame: Frame | None, start: int, stop: int):
        files = {digest: self._files[digest] for _, digest in task.shipped} if task.shipped else None
        key = f"quillray-samples-{task.identity[:16]}-{run}-{start}-{stop}"
        return self.client.submit(render_samples, task, frame, start, stop, files, key=key, pure=False)

    def _completed(self, futures: list, with_futures: bool = False):
        """Results as tasks finish; the first failure cancels the rest and is raised once."""
        from distributed import as_completed

        try:
            for future in as_completed(futures):
                result = future.result()
                if isinstance(result, TaskFailure):
                    raise DistributedRenderError(result.message)
                if not isinstance(result, RangeResult):
                    raise DistributedRenderError(f"a worker returned {type(result).__name__}, not samples")
                yield (future, result) if with_futures else result
        finally:
            self.client.cancel([future for future in futures if not future.done()])

    def _worker_count(self) -> int:
        return max(1, len(self.client.scheduler_info().get("workers", {})))

    def _picture(self, renderer: Renderer, samples: int) -> Rendered:
        raw = renderer.raw_image().copy()
        image = raw if self._readback == "none" else renderer.image().copy()
        return Rendered(image, raw, samples)


def _gathered(renderer: Renderer) -> tuple[bool, bool]:
    """Which guide images the renderer's post-processing needs (the denoiser's kind decides)."""
    return (_has_image(renderer, "albedo"), _has_image(renderer, "normals"))


def _has_image(renderer: Renderer, image: str) -> bool:
    try:
        view = getattr(renderer, image)()
    except QuillrayError:
        return False
    del view
    return True


def _progress(progress):
    from ..progress import progress_callback

    return progress_callback(progress)


def render(client, scene, spp: int, width: int = 640, height: int = 400, **options) -> Rendered:
    """One picture of `spp` samples per pixel of a scene file on `client`'s workers (see
    SceneRender for `ship` and `variables`; `tasks`, `progress`, `on_image` as render())."""
    render_options = {name: options.pop(name) for name in ("tasks", "progress", "on_image") if name in options}
    with SceneRender(client, scene, width, height, **options) as scene_render:
        return scene_render.render(spp, **render_options)
