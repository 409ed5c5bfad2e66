"""Opening a file for reading only when it is a regular file, checked on the open descriptor: a
device such as /dev/zero never ends and a FIFO blocks (it is opened without blocking), so neither
bounds what reading yields."""

from __future__ import annotations

import os
import stat


def open_regular(path: str | os.PathLike):
    """A binary file object of the regular file at `path` and its size; OSError for anything else
    (IsADirectoryError for a folder)."""
    descriptor = os.open(path, os.O_RDONLY | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0))
    try:
        mode = os.fstat(descriptor).st_mode
        if stat.S_ISDIR(mode):
            raise IsADirectoryError(f"{os.fspath(path)}: is a directory")
        if not stat.S_ISREG(mode):
            raise OSError(f"{os.fspath(path)}: not a regular file")
        os.set_blocking(descriptor, True)
        file = os.fdopen(descriptor, "rb")
    except BaseException:
        os.close(descriptor)
        raise
    return file, os.fstat(file.fileno()).st_size
