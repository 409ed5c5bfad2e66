"""The checks every file a scene reads passes before it is opened, as qr7-render makes them, and
the words for a file that cannot be opened.

Only a regular file has a size that bounds what reading it yields: a device such as /dev/zero
never ends and a FIFO blocks, so both are refused before they are opened, as is a folder. Names are bounded by what a Linux file system
takes, and a NUL would cut a name short (or, here, fail deep inside the file functions).
"""

from __future__ import annotations

import errno
import os
import stat
from pathlib import Path

from .errors import SceneError

MAX_PATH_BYTES = 4095  # PATH_MAX less its terminating NUL
MAX_NAME_BYTES = 255  # NAME_MAX: one component


def cannot_open(what: str, path: str | os.PathLike, reason: str) -> str:
    """"cannot open the <what> '<path>': <reason>", as qr7-render words it."""
    return f"cannot open the {what} '{os.fspath(path)}': {reason}"


def errno_reason(error: int | None) -> str:
    """The C library's words for the errno value `error`, starting in lower case ("no such file or
    directory")."""
    reason = os.strerror(error) if error else "cannot be read"
    return reason[:1].lower() + reason[1:]


def require_regular_file(path: str | os.PathLike, what: str = "file", where: str = "") -> None:
    """Raises SceneError(where, cannot_open(...)) when the file exists and is not a regular file
    (after symbolic links): "is a directory" for a folder, "not a regular file" for anything else.
    One that does not exist is left to the opening, which says so."""
    try:
        mode = os.stat(path).st_mode
    except (OSError, ValueError):
        return
    if stat.S_ISREG(mode):
        return
    reason = errno_reason(errno.EISDIR) if stat.S_ISDIR(mode) else "not a regular file"
    raise SceneError(where, cannot_open(what, path, reason))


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
