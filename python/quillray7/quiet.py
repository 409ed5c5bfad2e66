"""The library's standard output, routed to the logger "quillray7" instead of the terminal.

The library prints (its device list, the errors it also returns, compiler messages) with C stdio
on file descriptor 1. While any of its calls runs, descriptor 1 is a pipe that a thread reads
line by line into ``logging.getLogger("quillray7")`` at level INFO; when the last call running
returns (a launch on another thread counts), C stdio is flushed and the descriptor restored.
Meanwhile ``sys.stdout``, when it is the process's own standard output, writes to the saved
descriptor, so Python's ``print`` from any thread still reaches the terminal during a long
launch; only other writers of descriptor 1 itself (C extensions) go to the log with the library.

``set_verbose(True)`` (or QUILLRAY_VERBOSE=1 in the environment) leaves the library's output on
the terminal instead.
"""

from __future__ import annotations

import atexit
import collections
import ctypes
import io
import logging
import os
import sys
import threading

logger = logging.getLogger("quillray7")
_SENTINEL = b"\0quillray7-drained\0\n"


class OutputCapture:
    """Descriptor 1 redirected into a pipe while at least one library call runs."""

    def __init__(self) -> None:
        self.verbose = os.environ.get("QUILLRAY_VERBOSE", "") not in ("", "0")
        self._lock = threading.Lock()
        self._depth = 0
        self._saved: int | None = None
        self._python_stdout = None  # sys.stdout while it is detoured to the saved descriptor
        self._pipe: tuple[int, int] | None = None
        self._libc = ctypes.CDLL(None)
        self._lines: collections.deque[str] = collections.deque(maxlen=200)
        self._drained = threading.Condition()
        self._drains = 0
        self._count = 0

    def __enter__(self) -> OutputCapture:
        with self._lock:
            self._depth += 1
            if self._depth == 1 and not self.verbose:
                self._redirect()
        return self

    def __exit__(self, *exception) -> None:
        with self._lock:
            self._depth -= 1
            if self._depth == 0 and self._saved is not None:
                self._libc.fflush(None)
                self._end_detour()
                os.dup2(self._saved, 1)
                os.close(self._saved)
                self._saved = None

    def mark(self) -> int:
        """A position in the output, for since()."""
        return self._count

    def since(self, mark: int) -> list[str]:
        """The lines written after `mark` (of the last 200), once everything written so far is
        read."""
        if self._pipe is not None and self._saved is None:
            with self._drained:
                wanted = self._drains + 1
                os.write(self._pipe[1], _SENTINEL)
                self._drained.wait_for(lambda: self._drains >= wanted, timeout=1.0)
        return list(self._lines)[max(0, len(self._lines) - (self._count - mark)):]

    def _redirect(self) -> None:
        try:
            if self._pipe is None:
                self._pipe = os.pipe()
                threading.Thread(target=self._read, args=(self._pipe[0],), name="quillray7-output",
                                 daemon=True).start()
            for stream in (sys.stdout, sys.__stdout__):
                if stream is not None:
                    stream.flush()  # what Python wrote before stays before
            self._libc.fflush(None)
            self._saved = os.dup(1)
        except (OSError, ValueError):  # no descriptor 1 (or no pipe): the output goes where it goes
            self._saved = None
            return
        os.dup2(self._pipe[1], 1)
        self._detour()

    def _detour(self) -> None:
        """Points sys.stdout at the saved descriptor while descriptor 1 is the pipe."""
        stream = sys.stdout
        try:
            if stream is None or stream is not sys.__stdout__ or stream.fileno() != 1:
                return
        except (AttributeError, OSError, ValueError):
            return
        sys.stdout = io.TextIOWrapper(io.FileIO(self._saved, "w", closefd=False), encoding=stream.encoding,
                                      errors=stream.errors, line_buffering=True, write_through=True)
        self._python_stdout = stream

    def _end_detour(self) -> None:
        if self._python_stdout is None:
            return
        detour, sys.stdout, self._python_stdout = sys.stdout, self._python_stdout, None
        try:
            detour.flush()
        except (OSError, ValueError):
            pass

    def _read(self, descriptor: int) -> None:
        pending = b""
        while chunk := os.read(descriptor, 65536):
            pending += chunk
            *lines, pending = pending.split(b"\n")
            for line in lines:
                if line == _SENTINEL[:-1]:
                    with self._drained:
                        self._drains += 1
                        self._drained.notify_all()
                elif line.strip():
                    text = line.decode(errors="replace").rstrip()
                    self._lines.append(text)
                    self._count += 1
                    logger.info("%s", text)


capture = OutputCapture()
# What the library printed last reaches the log before the interpreter ends.
atexit.register(lambda: capture.since(capture.mark()))


def set_verbose(verbose: bool = True) -> None:
    """True: the library prints on standard output as it does for C hosts. False (the default):
    its output goes to the logger "quillray7"."""
    capture.verbose = bool(verbose)


class QuietFunction:
    """A bound library function that runs inside the capture; it shows the ctypes function's
    types."""

    __slots__ = ("_function", "__name__")

    def __init__(self, function) -> None:
        self._function = function
        self.__name__ = function.__name__

    @property
    def restype(self):
        return self._function.restype

    @property
    def argtypes(self):
        return self._function.argtypes

    def __call__(self, *arguments):
        with capture:
            return self._function(*arguments)


class QuietLibrary:
    """The library with every function wrapped in QuietFunction; ``raw`` is the ctypes.CDLL."""

    def __init__(self, library: ctypes.CDLL, names) -> None:
        self.raw = library
        for name in names:
            setattr(self, name, QuietFunction(getattr(library, name)))
