"""The documents a scene file stands for. A scene may include other scene files ("include": a path
or an array of paths, relative to the including file): each included file comes before the file
that includes it, and each file once, so a shared stage (camera, lights, ground) is written once
and used by many scenes."""

from __future__ import annotations

import json
import math
import os
import re
from dataclasses import dataclass
from pathlib import Path

import numpy as np

from .fields import DiskFiles, JsonField, SceneError, SceneFiles
from .input_files import cannot_open, errno_reason, require_regular_file

# Deeper documents are refused before they are parsed: json recurses, and no scene needs more than
# a few levels. qr7-render refuses them at the same depth.
MAX_NESTING = 256

_STRING = re.compile(r'"(?:[^"\\]|\\.)*"', re.DOTALL)
_NOT_A_BRACKET = re.compile(r"[^\[\]{}]+")
_SURROGATE_ESCAPE = re.compile(r"\\u[dD][89a-fA-F]", re.IGNORECASE)
_SURROGATE = re.compile("[\ud800-\udfff]")


@dataclass
class SceneDocument:
    root: JsonField  # path "scene" for the file given, "<file>: scene" for a file it includes
    files: SceneFiles  # resolves the paths written in this document


class _NotJson(ValueError):
    """JSON that Python's parser takes and a strict one does not."""


def _refuse_constant(name: str):
    raise _NotJson(f"{name} is not a JSON value")


def _float(text: str) -> float:
    value = float(text)
    if not math.isfinite(value):
        raise _NotJson(f"number overflow parsing '{text}'")
    return value


def _integer(text: str) -> int | float:
    """Integers of 64 bits stay integers; longer ones become doubles, as qr7-render reads them."""
    if len(text.lstrip("-")) > 20:
        return _float(text)
    value = int(text)
    return value if -(2**63) <= value < 2**64 else _float(text)


def _nesting(text: str) -> int:
    """How deep the arrays and objects of the document nest, strings left out."""
    brackets = _NOT_A_BRACKET.sub("", _STRING.sub("", text)).encode("ascii")
    if not brackets:
        return 0
    codes = np.frombuffer(brackets, dtype=np.uint8)
    steps = np.where((codes == ord("[")) | (codes == ord("{")), 1, -1)
    return int(np.cumsum(steps).max())


def _lone_surrogate(document) -> bool:
    """Whether a string of the document holds half of a surrogate pair (from a \\ud800 escape)."""
    pending = [document]
    while pending:
        value = pending.pop()
        if isinstance(value, str):
            if _SURROGATE.search(value):
                return True
        elif isinstance(value, dict):
            pending.extend(value.keys())
            pending.extend(value.values())
        elif isinstance(value, list):
            pending.extend(value)
    return False


def _parse(text: str):
    """The document, parsed as strictly as qr7-render parses it: no NaN or Infinity, no number
    beyond a double, no lone surrogate, no nesting beyond MAX_NESTING. A UTF-8 byte-order mark is
    skipped, as it is there."""
    if _nesting(text) > MAX_NESTING:
        raise _NotJson(f"arrays and objects nest deeper than {MAX_NESTING} levels")
    try:
        document = json.loads(text, parse_constant=_refuse_constant, parse_float=_float, parse_int=_integer)
    except json.JSONDecodeError as error:
        raise _NotJson(f"not a JSON file: {error}") from None
    except _NotJson as error:
        raise _NotJson(f"not a JSON file: {error}") from None
    if _SURROGATE_ESCAPE.search(text) and _lone_surrogate(document):
        raise _NotJson("not a JSON file: a \\u escape names half of a surrogate pair")
    return document


def parse_json_text(text: str, path: str | os.PathLike):
    """JSON text parsed as strictly as scene files are (at most MAX_NESTING levels deep); errors
    name the file at `path`."""
    try:
        return _parse(text)
    except _NotJson as error:
        raise SceneError(str(path), str(error)) from None


def read_document(path: str | os.PathLike, where: str = ""):
    """The parsed JSON of a scene file; a file that cannot be opened is blamed on `where`, the
    include naming it (none for the scene given)."""
    require_regular_file(path, "scene file", where)
    try:
        with open(path, encoding="utf-8-sig") as file:
            text = file.read()
    except OSError as error:
        raise SceneError(where, cannot_open("scene file", path, errno_reason(error.errno))) from None
    except UnicodeDecodeError as error:
        raise SceneError(str(path), f"not a JSON file: {error}") from None
    return parse_json_text(text, path)


class _SceneLoader:
    def __init__(self, source: DiskFiles) -> None:
        self.source = source
        self.opened: list[Path] = []  # the chain of files being read, outermost first
        self.loaded: list[Path] = []
        self.documents: list[SceneDocument] = []

    def _local(self, path: Path, where: str) -> Path:
        """The file to read for `path`; a source without it is blamed on `where`, as a missing file is."""
        try:
            return self.source.local(path)
        except OSError as error:
            raise SceneError(where, cannot_open("scene file", path, errno_reason(error.errno))) from None

    def add(self, path: str | os.PathLike, root_path: str, included_at: str = "") -> None:
        identity = Path(path).resolve()
        self.opened.append(identity)
        parsed = read_document(self._local(Path(path), included_at), included_at)
        document = SceneDocument(JsonField(parsed, root_path), SceneFiles(path, self.source))
        document.root.expect_object()
        include = document.root.optional("include")
        if include is not None:
            self.add_includes(include, document.files)
        self.opened.pop()
        self.loaded.append(identity)
        self.documents.append(document)

    def add_includes(self, include: JsonField, files: SceneFiles) -> None:
        if isinstance(include.value, str):
            self.add_include(include, files)
            return
        if not isinstance(include.value, list):
            include.fail("expected a file name or an array of file names")
        for name in include.elements():
            self.add_include(name, files)

    def add_include(self, name: JsonField, files: SceneFiles) -> None:
        path = files.resolve(name)
        identity = path.resolve()
        if identity in self.opened:
            name.fail(f"includes {path}, which includes this file")
        if identity not in self.loaded:
            self.add(path, f"{path}: scene", name.path)


def load_documents(path: str | os.PathLike, source: DiskFiles | None = None) -> list[SceneDocument]:
    """The included documents first, the scene file itself last, read from `source` (default:
    the file system)."""
    loader = _SceneLoader(source or DiskFiles())
    loader.add(path, "scene")
    return loader.documents
