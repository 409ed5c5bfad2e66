"""The Renderer: one path-tracing instance of the library, its scene and its progressive image.

    with quillray7.Renderer(320, 240) as renderer:
        renderer.camera(eye=(0, 1, 5), target=(0, 0, 0), fov=40)
        red = renderer.material(base_color=(0.8, 0.2, 0.2))
        renderer.spheres([[0, 0, 0]], 1.0, red)
        picture = renderer.render(64, progress=True)

The library is called from one thread at a time: while a launch_async job runs, the renderer
refuses calls from other threads except break_launch().
"""

from __future__ import annotations

import ctypes
import math
import threading
import weakref

import numpy as np

from . import _arrays, _parameters, movie, quiet
from ._errortext import ErrorText, check
from ._geometry import GeometryMixin
from ._native import lib
from ._output import READBACK_MODES, OutputMixin
from ._postprocessing import PostprocessingMixin
from ._shading import SceneMixin
from ._views import ViewRegistry
from .bounds import SceneBounds
from .camera import Camera
from .errors import QuillrayError
from .launch import LaunchJob
from .progress import ProgressCallback, progress_callback

PINHOLE = "camera.cu::__raygen__pinhole"

_NO_ORDINAL = 0xFFFFFFFF
_LAUNCH_STATUS = {0x500: "unknown instance", 0x900: "launch failure", 0x901: "the scene could not be compiled"}
_RENDERED, _LIMIT_REACHED, _NOTHING_DONE = 0, 1, 2


def _destroy(tracer: int) -> None:
    lib.ApiDestroyPathTracer(tracer, None)


def _check_size(width, height) -> None:
    for name, value in (("width", width), ("height", height)):
        if not (isinstance(value, (int, np.integer)) and 1 <= value <= 0xFFFFFFFF):
            raise ValueError(f"{name} must be a positive integer, not {value!r}")


def _launch_sizes(spp, batch) -> tuple[int, int]:
    if not (isinstance(spp, (int, np.integer)) and 1 <= spp <= 0xFFFFFFFF):
        raise ValueError(f"spp must be a positive integer, not {spp!r}")
    if batch is None:
        batch = max(1, spp // 16)  # about 16 progress reports per render
    if not (isinstance(batch, (int, np.integer)) and batch >= 1):
        raise ValueError(f"batch must be a positive integer, not {batch!r}")
    return int(spp), int(batch)


# What rays leaving the scene see until the host chooses: the constant environment
# (ambient_color), which also lights the scene.
DEFAULT_MISS_PROGRAM = "miss.cu::__miss__ambient"


class Renderer(SceneMixin, PostprocessingMixin, GeometryMixin, OutputMixin):
    """A path tracer rendering `width` x `height` pixels.

    `readback`: the format every launch converts the image into (none, rgba8, bgra8, rgba16,
    bgra16). `variables`: initial scene variables (see set_variables). `devices`: CUDA ordinals,
    primary first (default: every capable device). `optix_log_level`: 0 to 4, OptiX messages on
    standard error. Close it (or use it as a context manager) to free the library's instance.
    """

    def __init__(self, width: int, height: int, *, readback: str = "rgba8", variables: dict | None = None,
                 devices=None, optix_log_level: int = 0) -> None:
        _check_size(width, height)
        if readback not in READBACK_MODES:
            raise ValueError(f"readback must be one of {', '.join(READBACK_MODES)}, not {readback!r}")
        arrays = _parameters.pack(variables or {}, _parameters.SCENE_VARIABLES, _parameters.VARIABLE_TYPES,
                                  "scene variable")
        ordinals = [int(device) for device in devices or ()]
        device_array = (ctypes.c_uint32 * len(ordinals))(*ordinals) if ordinals else None
        device_count = lib.ApiGetDeviceCount()
        if device_count < 1:
            raise QuillrayError(f"no usable device (the library counts {device_count})")
        error = ErrorText()
        tracer = lib.ApiCreatePathTracer(int(width), int(height), READBACK_MODES[readback], *arrays,
                                         device_array, len(ordinals),
                                         int(optix_log_level), error.buffer)
        check(tracer != 0, "creating the path tracer", error)
        self._id = tracer
        self._width, self._height = int(width), int(height)
        self._readback = readback
        self._views = ViewRegistry()
        self._job: LaunchJob | None = None
        self._current_camera: Camera | None = None
        self._texture_formats: dict[int, tuple[int, int]] = {}
        self._primitive_layouts: dict[int, dict] = {}
        self._bounds = SceneBounds()
        self._stages: set[str] = set()
        self._materials: dict = {}  # material id -> MaterialSpec, for changing its programs
        self._material_aliases: dict[int, int] = {}  # material id -> the library's, once programs changed
        self._geometry_materials: dict[int, int] = {}  # geometry id -> material id
        self._has_denoiser = False
        self._save_albedo = self._save_normals = False
        self._converted_mode: int | None = None
        # A renderer dropped without close() frees its instance; at exit the library does.
        self._finalizer = weakref.finalize(self, _destroy, tracer)
        self._finalizer.atexit = False
        # The library starts without a miss program, and a launch without one fails.
        self.set_miss_program(DEFAULT_MISS_PROGRAM)

    def __repr__(self) -> str:
        state = "closed" if not self._id else f"id {self._id}"
        return f"<quillray7.Renderer {self._width}x{self._height} {state}>"

    # ---- lifetime -------------------------------------------------------------------------------

    def __enter__(self) -> Renderer:
        return self

    def __exit__(self, kind, error, traceback) -> None:
        if self._job is not None and not self._job.done:
            self._job.cancel()
        self.close()

    def close(self) -> None:
        """Closes the renderer: every later call is refused. The library's instance is destroyed
        now, or, while zero-copy views of its images are still alive (a notebook's Out[] may keep
        one), once they and the renderer object are gone: the views hold the renderer, whose
        finalizer frees the instance, so the memory they show stays valid."""
        if not self._id:
            return
        self._tracer()  # refused while another thread's launch runs
        if not self._views.alive():
            self._finalizer()
        self._id = 0

    @property
    def closed(self) -> bool:
        return not self._id

    @property
    def id(self) -> int:
        return self._id

    @property
    def width(self) -> int:
        return self._width

    @property
    def height(self) -> int:
        return self._height

    @property
    def devices(self) -> list[int]:
        """The CUDA ordinals the instance renders on, primary first."""
        tracer = self._tracer()
        ordinals = []
        while (ordinal := lib.ApiCudaOrdinal(tracer, len(ordinals))) != _NO_ORDINAL:
            ordinals.append(ordinal)
        return ordinals

    @property
    def output_device(self) -> int:
        """The CUDA ordinal of the device that owns the output images."""
        return lib.ApiOutputCudaOrdinal(self._tracer())

    def resize(self, width: int, height: int) -> None:
        """A new image size; restarts the accumulation. Refused while views are alive."""
        _check_size(width, height)
        tracer = self._tracer()
        self._views.replace(None, "resize the image")
        error = ErrorText()
        check(lib.ApiResize(tracer, int(width), int(height), error.buffer) == 1, "resizing", error)
        self._width, self._height = int(width), int(height)

    # ---- cameras --------------------------------------------------------------------------------

    def camera(self, eye=(0.0, 0.0, 5.0), target=(0.0, 0.0, 0.0), up=(0.0, 1.0, 0.0), fov: float = 45.0, *,
               program: str = PINHOLE, aperture: float = 0.0, focus: float = 1.0, values=(0.0, 0.0, 0.0),
               blend: float = 1.0, glock: bool = False, textures=(), current: bool = True) -> Camera:
        """A camera of ray-generation `program`; `fov` is vertical, in degrees. `values` are the
        program's three free parameters, `textures` its two camera textures. It becomes the
        current camera unless `current` is False."""
        vectors = [(ctypes.c_float * 3)(*_arrays.vector(name, value, 3).tolist()) for name, value in
                   (("eye", eye), ("target", target), ("up", up))]
        value1, value2, value3 = (float(value) for value in values)
        texture_ids = [int(texture) for texture in textures]
        texture_array = (ctypes.c_uint32 * len(texture_ids))(*texture_ids) if texture_ids else None
        camera_id = lib.ApiSetupCamera(self._tracer(), program.encode(), *vectors, float(fov), float(aperture), value1,
                                       float(focus), value2, value3, float(blend), bool(glock), texture_array,
                                       len(texture_ids))
        check(camera_id != 0, f"creating a camera of '{program}'")
        camera = Camera(self, camera_id, fov)
        if current:
            camera.make_current()
        return camera

    @property
    def current_camera(self) -> Camera | None:
        return self._current_camera

    @property
    def bounds(self) -> tuple[np.ndarray, np.ndarray] | None:
        """(low corner, high corner) of the geometry added through this renderer, None before any."""
        return self._bounds.box()

    def frame_all(self, margin: float = 1.05) -> Camera:
        """Aims the current camera (made by camera() first if there is none) at the centre of the
        scene's bounds and moves its eye along its view direction until the bounds' sphere,
        enlarged by `margin`, fits the field of view; returns the camera."""
        box = self._bounds.box()
        if box is None:
            raise ValueError("there is no geometry to frame")
        self._ensure_camera()
        camera = self._current_camera
        centre = (box[0] + box[1]) / 2
        radius = max(float(np.linalg.norm(box[1] - box[0])) / 2, 1e-6) * float(margin)
        half_height = math.radians(camera.fov) / 2
        half_width = math.atan(math.tan(half_height) * self._width / self._height)
        distance = radius / math.sin(min(half_height, half_width))
        view = np.subtract(camera.target, camera.eye)
        norm = np.linalg.norm(view)
        direction = view / norm if norm > 0 else np.array([0.0, 0.0, -1.0])
        camera.target = centre
        camera.eye = centre - direction * distance
        return camera

    def render_movie(self, directory, eyes, spp: int, **options):
        """Renders a frame per eye position into PNG files and, where ffmpeg is on PATH, MP4 or
        GIF; see quillray7.movie.render_movie for the options."""
        return movie.render_movie(self, directory, eyes, spp, **options)

    # ---- rendering ------------------------------------------------------------------------------

    def compile(self) -> None:
        """Brings the devices up to date with the scene (render() does this itself)."""
        error = ErrorText()
        mark = quiet.capture.mark()
        status = lib.ApiCompile(self._tracer(), error.buffer)
        if status == 0 and not error.text:  # the build's reasons are in the library's output
            printed = " | ".join(quiet.capture.since(mark)[-8:]) or "see the library's output"
            raise QuillrayError(f"compiling the scene failed (a build failed): {printed}")
        check(status == 1, "compiling the scene", error)

    def clear_accumulation(self) -> None:
        """The next launch starts a new image."""
        check(lib.ApiClearAccumulation(self._tracer()) == 1, "clearing the accumulation")

    def render(self, spp: int, *, batch: int | None = None, progress=None) -> np.ndarray:
        """Renders a new image of `spp` samples per pixel, `batch` subframes per launch, and
        returns it (a copy): in the readback format, or the float RGBA image for readback none —
        linear values, as the post-processing chain leaves them; display_image() is the picture
        encoded for the screen. `progress`: True for a bar (a live one in a notebook, else on
        standard error, with rate and time left), or a callable(done, total)."""
        spp, batch = _launch_sizes(spp, batch)
        self._ensure_camera()
        return self._render(spp, batch, progress_callback(progress), None)

    def launch_async(self, spp: int, *, batch: int | None = None, progress=None) -> LaunchJob:
        """Starts render(spp) on a thread of its own and returns its job (cancel, wait, samples).
        `progress` runs on that thread."""
        spp, batch = _launch_sizes(spp, batch)
        self._ensure_camera()
        tracer = self._tracer()
        job = LaunchJob(lambda stop, report: self._render(spp, batch, report, stop),
                        lambda: lib.ApiBreakLaunch(tracer), progress_callback(progress))
        self._job = job
        job.start()
        return job

    def refine(self, subframes: int, limit: int) -> bool:
        """Renders `subframes` more subframes into the progressive image without restarting it,
        unless `limit` subframes are accumulated already; True when the limit is reached. The
        library checks the limit before the launch only, so pass no more subframes than remain.
        Camera and scene changes restart the image, clear_accumulation() does it explicitly."""
        limit, subframes = _launch_sizes(limit, subframes)
        self._ensure_camera()
        return self._launch(self._tracer(), subframes, limit) != _RENDERED

    def break_launch(self) -> bool:
        """From another thread: the running launch ends after its current subframe. False when no
        launch runs."""
        if not self._id:
            raise QuillrayError("the renderer is closed")
        return lib.ApiBreakLaunch(self._id) == 1

    def _ensure_camera(self) -> None:
        """The library has no camera until the host makes one: the first render without one gets
        the default camera() (from +z towards the origin)."""
        if self._current_camera is None:
            self.camera()

    def _render(self, spp: int, batch: int, report: ProgressCallback | None, stop: threading.Event | None):
        tracer = self._tracer()
        check(lib.ApiClearAccumulation(tracer) == 1, "clearing the accumulation")
        done = 0
        if report is not None:
            report(done, spp)
        while done < spp and not (stop is not None and stop.is_set()):
            count = min(batch, spp - done)
            status = self._launch(tracer, count, spp)
            if stop is not None and stop.is_set():
                break  # the launch may have been broken: its samples are not counted
            done += count
            if report is not None:
                report(done, spp)
            if status != _RENDERED:
                break
        return (self.raw_image() if self._readback == "none" else self.image()).copy()

    def _launch(self, tracer: int, subframes: int, limit: int) -> int:
        error = ErrorText()
        status = lib.ApiLaunch(tracer, subframes, limit, error.buffer)
        if status not in (_RENDERED, _LIMIT_REACHED, _NOTHING_DONE):
            reason = _LAUNCH_STATUS.get(status, f"status {status:#x}")
            raise QuillrayError(f"rendering failed ({reason}): {error.text}" if error.text else
                                f"rendering failed ({reason})")
        return status

    def _tracer(self) -> int:
        """The instance id for a call, refused when the renderer is closed or when another
        thread's launch is running."""
        if not self._id:
            raise QuillrayError("the renderer is closed")
        job = self._job
        if job is not None and not job.done and threading.get_ident() != job.thread_id:
            raise QuillrayError("a launch of this renderer is running on another thread: wait() for it or cancel() "
                                "it first")
        return self._id

