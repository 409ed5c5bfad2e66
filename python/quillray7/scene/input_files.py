"""The checks every file a scene reads passes before it is opened, as qr7-render makes them.

Only a regular file has a size that bounds what reading it yields: a device such as /dev/zero
never ends and a FIFO blocks, so both are refused. Names are bounded by what a Linux file system
takes, and a NUL would cut a name short (or, here, fail deep inside the file functions).
"""

from __future__ import annotations

import os
import stat
from pathlib import Path

from .errors import SceneError

MAX_PATH_BYTES = 4095  # PATH_MAX less its terminating NUL
MAX_NAME_BYTES = 255  # NAME_MAX: one component


def require_regular_file(path: str | os.PathLike) -> None:
    """Refuses a file that exists and is not a regular file (after symbolic links); one that does
    not exist is left to the caller's "cannot open"."""
    try:
        mode = os.stat(path).st_mode
    except (OSError, ValueError):
        return
    if not stat.S_ISREG(mode):
        raise SceneError(str(path), "not a regular file")


def file_name_problem(name: str) -> str | None:
    """The reason a file name cannot name a file, or None when it can."""
    if "\0" in name:
        return "a file name cannot contain a NUL character"
    encoded = name.encode("utf-8", "surrogateescape")
    if len(encoded) > MAX_PATH_BYTES:
        return f"a file name is at most {MAX_PATH_BYTES} bytes long"
    if any(len(part) > MAX_NAME_BYTES for part in encoded.split(b"/")):
        return f"a file name's parts between slashes are at most {MAX_NAME_BYTES} bytes long"
    return None


def read_regular_file(path: Path) -> bytes:
    """The bytes of the regular file at `path`."""
    require_regular_file(path)
    return path.read_bytes()
