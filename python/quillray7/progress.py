"""A simple progress bar on standard error for renders."""

from __future__ import annotations

import sys
from typing import Callable, TextIO

# A progress callback receives the samples per pixel done and the total asked for.
ProgressCallback = Callable[[int, int], None]


class ProgressBar:
    """``rendering [##########----------] 32/64 spp`` rewritten in place; a new line at the end."""

    def __init__(self, label: str = "rendering", width: int = 30, stream: TextIO | None = None) -> None:
        self._label = label
        self._width = width
        self._stream = stream if stream is not None else sys.stderr

    def __call__(self, done: int, total: int) -> None:
        filled = self._width * done // total if total else self._width
        bar = "#" * filled + "-" * (self._width - filled)
        end = "\n" if done >= total else ""
        self._stream.write(f"\r{self._label} [{bar}] {done}/{total} spp{end}")
        self._stream.flush()


def progress_callback(progress) -> ProgressCallback | None:
    """`progress` as a callback: True gives a ProgressBar, None or False none, a callable itself."""
    if progress is True:
        return ProgressBar()
    if progress is None or progress is False:
        return None
    if not callable(progress):
        raise ValueError(f"progress must be True, False, None or a callable, not {progress!r}")
    return progress
