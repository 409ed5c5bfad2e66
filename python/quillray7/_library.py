"""Finding and loading libquillray7.so.

The library is looked up, in this order, at
  1. ``$QUILLRAY_LIBRARY`` (the path of the .so itself),
  2. the package's own directory (a copy installed next to this file),
  3. ``build/release/lib/libquillray7.so`` of the package's directory or one of its parents (a
     source checkout), then of the current directory or one of its parents (an installed package
     used inside the checkout).
"""

from __future__ import annotations

import ctypes
import os
from pathlib import Path

LIBRARY_NAME = "libquillray7.so"
ENVIRONMENT_VARIABLE = "QUILLRAY_LIBRARY"
_BUILD_TREE_LIBRARY = Path("build") / "release" / "lib" / LIBRARY_NAME


def _upwards(start: Path):
    yield start
    yield from start.parents


def candidates() -> list[Path]:
    """Every place the library is looked for, in order."""
    explicit = os.environ.get(ENVIRONMENT_VARIABLE)
    if explicit:
        return [Path(explicit)]
    package = Path(__file__).resolve().parent
    places = [package / LIBRARY_NAME]
    for start in (package, Path.cwd().resolve()):
        places.extend(directory / _BUILD_TREE_LIBRARY for directory in _upwards(start))
    return places


def find() -> Path:
    """The path of the library to load; ImportError naming the places tried when there is none."""
    places = candidates()
    for place in places:
        if place.is_file():
            return place.resolve()
    tried = "\n  ".join(str(place) for place in places)
    raise ImportError(
        f"quillray7: {LIBRARY_NAME} not found; build it (./quillray test release) or set "
        f"{ENVIRONMENT_VARIABLE} to its path. Tried:\n  {tried}"
    )


def load() -> tuple[ctypes.CDLL, Path]:
    """The library and its path. ctypes.CDLL releases the GIL during every call, so a second
    thread can break a launch."""
    path = find()
    return ctypes.CDLL(str(path)), path
