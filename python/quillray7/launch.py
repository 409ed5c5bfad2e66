"""Renders on a thread of their own, which the caller can watch and break.

The library's calls release the GIL (ctypes.CDLL), so while the job's thread waits in ApiLaunch
the caller's thread runs and may call ApiBreakLaunch: the launch then ends after the subframe it
is running.
"""

from __future__ import annotations

import atexit
import threading
from typing import Callable

import numpy as np

from .progress import ProgressCallback

# Jobs whose thread is still running: broken at interpreter exit, before the library's own exit
# code runs beneath a thread that is still inside a launch.
_running: set[LaunchJob] = set()

# The render a job runs: it gets the stop event and a progress reporter, returns the image.
RenderFunction = Callable[[threading.Event, ProgressCallback], np.ndarray]


class LaunchJob:
    """A render started by Renderer.launch_async.

    ``cancel()`` breaks it, ``wait()`` returns its image (a copy) or raises its error; ``samples``
    counts the samples per pixel known to be accumulated. The progress callback runs on the
    job's thread. While the job runs, its renderer refuses calls from other threads.
    """

    def __init__(self, render: RenderFunction, break_launch: Callable[[], int], progress: ProgressCallback | None):
        self._render: RenderFunction | None = render
        self._break_launch = break_launch
        self._progress = progress
        self._stop = threading.Event()
        self._finished = threading.Event()
        self._result: np.ndarray | None = None
        self._error: BaseException | None = None
        self.samples = 0
        self.total = 0
        self._thread = threading.Thread(target=self._work, name="quillray7-launch", daemon=True)

    def start(self) -> None:
        _running.add(self)
        self._thread.start()

    @property
    def thread_id(self) -> int | None:
        return self._thread.ident

    @property
    def done(self) -> bool:
        return self._finished.is_set()

    @property
    def cancelled(self) -> bool:
        return self._stop.is_set()

    def cancel(self) -> None:
        """Breaks the render and waits until its thread has left the library."""
        self._stop.set()
        # A break between two launches finds none running (the job then stops before the next
        # one); repeating it also catches a launch that was just starting.
        while not self._finished.is_set():
            self._break_launch()
            self._finished.wait(0.005)

    def wait(self, timeout: float | None = None) -> np.ndarray:
        """The rendered image (a copy); TimeoutError when the job is still running after
        `timeout` seconds."""
        if not self._finished.wait(timeout):
            raise TimeoutError("the launch is still running")
        if self._error is not None:
            raise self._error
        return self._result

    def _report(self, done: int, total: int) -> None:
        self.samples, self.total = done, total
        if self._progress is not None:
            self._progress(done, total)

    def _work(self) -> None:
        try:
            self._result = self._render(self._stop, self._report)
        except BaseException as error:  # handed to wait()
            self._error = error
        finally:
            self._render = None  # the renderer is no longer needed by this job
            self._finished.set()
            _running.discard(self)


@atexit.register
def _break_running_jobs() -> None:
    for job in list(_running):
        job.cancel()
