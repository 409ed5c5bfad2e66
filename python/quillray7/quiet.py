"""The library's standard output, routed to the logger "quillray7" instead of the terminal.

The library prints (its device list, the errors it also returns, compiler messages) with C stdio
on file descriptor 1. While any of its calls runs, descriptor 1 is a pipe that a thread reads
line by line into ``logging.getLogger("quillray7")`` at level INFO; when the last call running
returns (a launch on another thread counts), C stdio is flushed and the descriptor restored, and
the lines read meanwhile are logged (so a log handler on standard output never writes into the
pipe).
``sys.stdout``, when it is the process's own standard output, is moved to a descriptor of its
own at the first capture (the same file, encoding and buffering), so Python's ``print`` from any
thread reaches the terminal during a long launch; only writers of descriptor 1 itself (C
extensions, objects that kept the old ``sys.stdout``) go to the log with the library meanwhile.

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
        self._lock = threading.RLock()
        self._depth = 0
        self._saved: int | None = None
        self._python_stdout_moved = False
        self._pipe: tuple[int, int] | None = None
        self._libc = ctypes.CDLL(None)
        self._lines: collections.deque[str] = collections.deque(maxlen=200)
        self._pending: collections.deque[str] = collections.deque()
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
                os.dup2(self._saved, 1)
                os.close(self._saved)
                self._saved = None
                self._log_pending()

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
            self._move_python_stdout()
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

    def _move_python_stdout(self) -> None:
        """Once: sys.stdout, when it is the process's own on descriptor 1, becomes the same stream
        on a descriptor of its own, so Python's print never writes into the pipe, from any
        thread, at any moment. (Swapping sys.stdout for each call instead races with print on
        other threads, which holds sys.stdout without a reference.)"""
        stream = sys.stdout
        try:
            if self._python_stdout_moved or stream is None or stream is not sys.__stdout__ or stream.fileno() != 1:
                return
            stream.flush()
            sys.stdout = io.TextIOWrapper(io.FileIO(os.dup(1), "w"), encoding=stream.encoding, errors=stream.errors,
                                          line_buffering=stream.line_buffering, write_through=stream.write_through)
        except (AttributeError, OSError, ValueError):
            return
        self._python_stdout_moved = True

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
                    self._pending.append(text)
            self._log_pending()

    def _log_pending(self) -> None:
        """Logs the lines read so far, unless descriptor 1 is the pipe: a handler that writes to
        the process's standard output (logging.basicConfig(stream=sys.stdout)) would feed the pipe
        its own lines again. Lines read during a call are logged when it ends."""
        with self._lock:
            if self._saved is not None:
                return
            while self._pending:
                logger.info("%s", self._pending.popleft())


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
