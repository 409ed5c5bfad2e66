"""The viewer's render thread: the one thread that owns the library's instance.

It loads the scene, refines the progressive image in short launches and, between two launches,
carries out the commands that the HTTP threads post. A command that changes the view restarts
the refinement (the library restarts its accumulation when the current camera changes). What the
HTTP threads read, the latest frame and the status, is published to a FrameBoard.
"""

from __future__ import annotations

import os
import queue
import threading
import time

from .. import Renderer
from ..scene import LoadedScene, load_scene
from . import commands
from .frame_board import FrameBoard

# Launches of about this length keep the page lively and a command's wait short.
SECONDS_PER_LAUNCH = 0.05
MAX_SUBFRAMES_PER_LAUNCH = 64
FOV_RANGE = (1.0, 170.0)
FOCUS_RANGE = (1e-3, 1e6)


def _clamp(value: float, bounds: tuple[float, float]) -> float:
    return min(max(value, bounds[0]), bounds[1])


class _Refinement:
    """The renderer, its scene and the progressive image being refined: used on the render thread
    only."""

    def __init__(self, renderer: Renderer, scene: LoadedScene, limit: int, board: FrameBoard) -> None:
        self.renderer = renderer
        self.board = board
        self.scene = scene
        self.limit = limit
        self.samples = 0
        self.seconds = 0.0  # spent in launches since the last restart
        self.subframes = 1  # per launch, adapted to SECONDS_PER_LAUNCH
        self.frame = 0
        self.waiting_picks: list[commands.Pick] = []
        # The turntable's axis: the scene camera's up as loaded, which orbiting never rolls.
        self.world_up = scene.camera.up

    @property
    def converged(self) -> bool:
        return self.samples >= self.limit

    def restart(self) -> None:
        self.samples, self.seconds = 0, 0.0

    def refine(self) -> None:
        count = min(self.subframes, self.limit - self.samples)
        started = time.perf_counter()
        self.renderer.refine(count, self.limit)
        seconds = time.perf_counter() - started
        self.samples += count
        self.seconds += seconds
        self.frame += 1
        self.subframes = int(_clamp(SECONDS_PER_LAUNCH * count / max(seconds, 1e-6), (1, MAX_SUBFRAMES_PER_LAUNCH)))
        picks, self.waiting_picks = self.waiting_picks, []
        for pick in picks:
            pick.result.set_result(self.pick(pick))

    # ---- commands -------------------------------------------------------------------------------

    def carry_out(self, command: commands.Command) -> None:
        """Resolves the command's future, at once or (a pick before the restarted image has a
        sample) after the next launch."""
        try:
            if isinstance(command, commands.Pick):
                if self.samples == 0:
                    self.waiting_picks.append(command)
                    return
                answer = self.pick(command)
            elif isinstance(command, commands.Orbit):
                answer = self.orbit(command)
            else:
                answer = self.zoom(command)
        except Exception as error:  # handed to the request that posted it
            command.result.set_exception(error)
            return
        self.board.set_status(self.status())  # what the page reads next agrees with the answer
        command.result.set_result(answer)

    def orbit(self, orbit: commands.Orbit) -> dict:
        if orbit.dx or orbit.dy:
            camera = self.scene.camera
            if orbit.pivot == "eye":  # a turntable: a drag to the right turns the scene to the right
                camera.orbit(-orbit.dx * commands.DEGREES_PER_UNIT, orbit.dy * commands.DEGREES_PER_UNIT,
                             up=self.world_up)
            else:
                camera.rotate_target(orbit.dx, orbit.dy)
            self.restart()
        return self.camera_state()

    def zoom(self, zoom: commands.Zoom) -> dict:
        lens, camera = self.scene.lens, self.scene.camera
        scale = commands.ZOOM_FACTOR ** zoom.steps
        if lens.aperture > 0:  # a thin lens: the wheel moves the plane in focus
            focus = _clamp(lens.focus * scale, FOCUS_RANGE)
            if focus != lens.focus:
                camera.set_focus(focus)
                lens.focus = focus
                self.restart()
        else:
            fov = _clamp(lens.fov * scale, FOV_RANGE)
            if fov != lens.fov:
                camera.set_fov(fov)
                lens.fov = fov
                self.restart()
        return self.camera_state()

    def pick(self, pick: commands.Pick) -> dict:
        hit = self.renderer.pick(pick.x, pick.y)
        if hit is None:
            return {"x": pick.x, "y": pick.y, "geometry": None}
        entry = self.scene.geometry(hit.geometry)
        return {"x": pick.x, "y": pick.y, "geometry": hit.geometry,
                "entry": entry.path if entry else None, "kind": entry.kind if entry else hit.kind,
                "primitive": hit.value, "position": list(hit.position), "distance": hit.distance}

    # ---- what is published ----------------------------------------------------------------------

    def camera_state(self) -> dict:
        camera, lens = self.scene.camera, self.scene.lens
        return {"eye": list(camera.eye), "target": list(camera.target), "up": list(camera.up),
                "fov": lens.fov, "aperture": lens.aperture, "focus": lens.focus}

    def status(self) -> dict:
        per_second = self.samples / self.seconds if self.seconds > 0 else 0.0
        return {"frame": self.frame, "samples": self.samples, "limit": self.limit, "converged": self.converged,
                "spp_per_second": per_second,
                "samples_per_second": per_second * self.renderer.width * self.renderer.height,
                "width": self.renderer.width, "height": self.renderer.height, "camera": self.camera_state(),
                "error": None}

    def publish(self) -> None:
        self.board.publish(self.frame, self.renderer.image().copy(), self.status())


class RenderLoop:
    """Starts the render thread for the scene file at `scene_path`, `width` x `height` pixels,
    refining up to `limit` samples per pixel after each change of the view."""

    def __init__(self, scene_path: str | os.PathLike, width: int, height: int, limit: int) -> None:
        self.scene_path = scene_path
        self.width, self.height, self.limit = width, height, limit
        self.board = FrameBoard()
        self._commands: queue.Queue[commands.Command] = queue.Queue()
        self._ready = threading.Event()
        self._startup_error: BaseException | None = None
        self._thread = threading.Thread(target=self._run, name="quillray7-view", daemon=True)

    def start(self) -> None:
        """Returns when the scene is loaded and its first frame rendered; raises what failed."""
        self._thread.start()
        self._ready.wait()
        if self._startup_error is not None:
            self._thread.join()
            raise self._startup_error

    def post(self, command: commands.Command) -> commands.Command:
        """Hands the command to the render thread; its `result` future gives the answer."""
        self._commands.put(command)
        return command

    def stop(self) -> None:
        """Ends the render thread after its current launch and frees the instance."""
        if self._thread.is_alive():
            self.post(commands.Stop())
            self._thread.join()

    # ---- the render thread ----------------------------------------------------------------------

    def _run(self) -> None:
        try:
            renderer = Renderer(self.width, self.height)
        except BaseException as error:
            self._fail_start(error)
            return
        with renderer:
            try:
                refinement = _Refinement(renderer, load_scene(renderer, self.scene_path), self.limit, self.board)
                refinement.refine()
                refinement.publish()
            except BaseException as error:
                self._fail_start(error)
                return
            self._ready.set()
            self._serve(refinement)

    def _fail_start(self, error: BaseException) -> None:
        self._startup_error = error
        self._ready.set()

    def _serve(self, refinement: _Refinement) -> None:
        failure: str | None = None
        while True:
            idle = failure is not None or refinement.converged
            for command in self._take(block=idle):
                if isinstance(command, commands.Stop):
                    command.result.set_result(None)
                    return
                if failure is not None:
                    command.result.set_exception(RuntimeError(failure))
                else:
                    refinement.carry_out(command)
            if failure is None and not refinement.converged:
                try:
                    refinement.refine()
                    refinement.publish()
                except Exception as error:  # the image stays as it was; the page shows why
                    failure = str(error)
                    self.board.fail(failure)
                    for pick in refinement.waiting_picks:
                        pick.result.set_exception(RuntimeError(failure))

    def _take(self, block: bool) -> list[commands.Command]:
        """The commands posted so far; with `block`, at least one."""
        taken = [self._commands.get()] if block else []
        while True:
            try:
                taken.append(self._commands.get_nowait())
            except queue.Empty:
                return taken

