"""The files of a scene as a render process sees them: read from shared storage, or shipped.

On the client, RecordingFiles notes every file the scene reader opens (the scene file, the files
it includes, meshes, textures and arrays), so the client can ship exactly those, each under the
SHA-256 of its bytes. On a worker, ShippedFiles serves the reader a local copy of each; the
copies live in a cache folder of the worker's user, one file per content hash, so a mesh used by
many scenes or tasks is written once per machine.
"""

from __future__ import annotations

import hashlib
import json
import os
import tempfile
from pathlib import Path

import numpy as np

from ..scene.fields import DiskFiles


def content_hash(data: bytes) -> str:
    return hashlib.sha256(data).hexdigest()


class RecordingFiles(DiskFiles):
    """The file system, noting the bytes of every file read (by absolute path)."""

    def __init__(self) -> None:
        self.read: dict[str, bytes] = {}

    def local(self, path: Path) -> Path:
        try:
            self.read[str(path)] = path.read_bytes()
        except OSError:
            pass  # the reader reports the file it cannot open
        return path


class ShippedFiles(DiskFiles):
    """Files shipped from the client: `names` maps each path the scene names to its content hash,
    `local_copies` each hash to the file written on this machine."""

    def __init__(self, names: dict[str, str], local_copies: dict[str, Path]) -> None:
        self.names = names
        self.local_copies = local_copies

    def local(self, path: Path) -> Path:
        digest = self.names.get(str(path))
        if digest is None:
            raise FileNotFoundError(2, "not shipped with the scene", str(path))
        return self.local_copies[digest]


def cache_folder() -> Path:
    """QUILLRAY_SCENE_CACHE, or a folder of this user's in the temporary directory, readable by
    this user only (the files it holds become scenes this process renders)."""
    configured = os.environ.get("QUILLRAY_SCENE_CACHE")
    folder = Path(configured) if configured else Path(tempfile.gettempdir()) / f"quillray7-scenes-{os.getuid()}"
    folder.mkdir(mode=0o700, parents=True, exist_ok=True)
    if folder.stat().st_uid != os.getuid():
        raise PermissionError(f"{folder} belongs to another user; set QUILLRAY_SCENE_CACHE")
    return folder


def local_copy(digest: str, suffix: str, data: bytes) -> Path:
    """The cached file of `data`: written once (atomically, so concurrent workers of one machine
    never read half a file) and checked against its hash."""
    if content_hash(data) != digest:
        raise ValueError(f"shipped file {digest} does not match its hash")
    path = cache_folder() / (digest + suffix)
    if path.exists() and path.stat().st_size == len(data):
        return path
    handle, partial = tempfile.mkstemp(dir=path.parent, suffix=".partial")
    with os.fdopen(handle, "wb") as file:
        file.write(data)
    os.replace(partial, path)
    return path


def write_document(document: dict, folder: Path) -> Path:
    """A scene document given as a dict written as a scene file into `folder`, each numpy array
    in it as a .npy file of its own that the document names instead (so big arrays travel as
    files, once per worker). File names the document itself gives must be absolute."""
    counter = iter(range(1 << 62))

    def replaced(value):
        if isinstance(value, np.ndarray):
            name = f"array-{next(counter)}.npy"
            np.save(folder / name, _npy_compatible(value), allow_pickle=False)
            return name
        if isinstance(value, dict):
            return {key: replaced(member) for key, member in value.items()}
        if isinstance(value, (list, tuple)):
            return [replaced(element) for element in value]
        return value

    path = folder / "scene.json"
    path.write_text(json.dumps(replaced(document)), encoding="utf-8")
    return path


def _npy_compatible(array: np.ndarray) -> np.ndarray:
    """The array in an element type scene files take: float32 or float64, int32, or float64 for
    integers beyond int32 (which holds every uint32 index exactly)."""
    array = np.ascontiguousarray(array)
    if array.dtype.kind == "f":
        return array.astype("<f4" if array.dtype.itemsize <= 4 else "<f8")
    if array.dtype.kind in "iub":
        if array.size == 0 or (array.min() >= -(2**31) and array.max() < 2**31):
            return array.astype("<i4")
        return array.astype("<f8")
    raise ValueError(f"a scene array must be numeric, not {array.dtype}")

