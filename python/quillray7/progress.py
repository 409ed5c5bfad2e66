"""Progress bars for renders: a text bar on standard error, or a live bar in a notebook.

Both show the samples per pixel done, the rate and the time left, estimated from the rate so far.
"""

from __future__ import annotations

import sys
import time
from typing import Callable, TextIO

# A progress callback receives the samples per pixel done and the total asked for.
ProgressCallback = Callable[[int, int], None]


def _duration(seconds: float) -> str:
    seconds = int(round(seconds))
    hours, rest = divmod(seconds, 3600)
    return f"{hours}:{rest // 60:02d}:{rest % 60:02d}" if hours else f"{rest // 60}:{rest % 60:02d}"


class _Rate:
    """The rate and time left of a render, from the first report on."""

    def __init__(self, clock: Callable[[], float], unit: str) -> None:
        self._clock, self._unit = clock, unit
        self._start: float | None = None
        self._first = self._last = 0

    def text(self, done: int, total: int) -> str:
        now = self._clock()
        if self._start is None or done == 0 or done < self._last:  # a new render through the same bar
            self._start, self._first = now, done
        self._last = done
        elapsed = now - self._start
        if done <= self._first or elapsed <= 0:
            return f"-- {self._unit}/s, ETA --"
        rate = (done - self._first) / elapsed
        if done >= total:
            return f"{rate:.3g} {self._unit}/s, {_duration(elapsed)}"
        return f"{rate:.3g} {self._unit}/s, ETA {_duration((total - done) / rate)}"


class ProgressBar:
    """``rendering [##########----------] 32/64 spp  12.5 spp/s, ETA 0:03`` rewritten in place;
    a new line at the end."""

    def __init__(self, label: str = "rendering", width: int = 30, stream: TextIO | None = None,
                 clock: Callable[[], float] = time.monotonic, unit: str = "spp") -> None:
        self._label, self._unit = label, unit
        self._width = width
        self._stream = stream if stream is not None else sys.stderr
        self._rate = _Rate(clock, unit)

    def __call__(self, done: int, total: int) -> None:
        filled = self._width * done // total if total else self._width
        bar = "#" * filled + "-" * (self._width - filled)
        end = "\n" if done >= total else ""
        self._stream.write(f"\r{self._label} [{bar}] {done}/{total} {self._unit}  {self._rate.text(done, total)}{end}")
        self._stream.flush()


class NotebookProgressBar:
    """A live HTML progress bar in a Jupyter notebook's output, updated in place."""

    def __init__(self, label: str = "rendering", clock: Callable[[], float] = time.monotonic,
                 unit: str = "spp") -> None:
        from IPython.display import HTML, display
        self._html, self._label, self._unit, self._rate = HTML, label, unit, _Rate(clock, unit)
        self._handle = display(HTML(""), display_id=True)

    def __call__(self, done: int, total: int) -> None:
        self._handle.update(self._html(
            f'{self._label} <progress value="{done}" max="{max(total, 1)}" style="width: 20em"></progress> '
            f"{done}/{total} {self._unit} &nbsp; {self._rate.text(done, total)}"))


def in_notebook() -> bool:
    """Whether the code runs in a Jupyter kernel (which shows HTML output)."""
    shell = sys.modules.get("IPython")
    if shell is None:
        return False
    ipython = shell.get_ipython()
    return ipython is not None and hasattr(ipython, "kernel")


def progress_callback(progress, label: str = "rendering", unit: str = "spp") -> ProgressCallback | None:
    """`progress` as a callback: True gives a NotebookProgressBar in a notebook and a ProgressBar
    elsewhere, None or False none, a callable itself."""
    if progress is True:
        return NotebookProgressBar(label, unit=unit) if in_notebook() else ProgressBar(label, unit=unit)
    if progress is None or progress is False:
        return None
    if not callable(progress):
        raise ValueError(f"progress must be True, False, None or a callable, not {progress!r}")
    return progress
