"""The documents a scene file stands for. A scene may include other scene files ("include": a path
or an array of paths, relative to the including file): each included file comes before the file
that includes it, and each file once, so a shared stage (camera, lights, ground) is written once
and used by many scenes."""

from __future__ import annotations

import json
import os
from dataclasses import dataclass
from pathlib import Path

from .fields import DiskFiles, JsonField, SceneError, SceneFiles


@dataclass
class SceneDocument:
    root: JsonField  # path "scene" for the file given, "<file>: scene" for a file it includes
    files: SceneFiles  # resolves the paths written in this document


def read_document(path: str | os.PathLike):
    """The parsed JSON of a scene file."""
    try:
        with open(path, encoding="utf-8") as file:
            return json.load(file)
    except OSError as error:
        raise SceneError(str(path), f"cannot open the scene file ({error.strerror or error})") from None
    except (json.JSONDecodeError, UnicodeDecodeError) as error:
        raise SceneError(str(path), f"not a JSON file: {error}") from None


class _SceneLoader:
    def __init__(self, source: DiskFiles) -> None:
        self.source = source
        self.opened: list[Path] = []  # the chain of files being read, outermost first
        self.loaded: list[Path] = []
        self.documents: list[SceneDocument] = []

    def add(self, path: str | os.PathLike, root_path: str) -> None:
        identity = Path(path).resolve()
        self.opened.append(identity)
        document = SceneDocument(JsonField(read_document(self.source.local(Path(path))), root_path),
                                 SceneFiles(path, self.source))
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
        if not self.source.exists(path):
            name.fail(f"cannot open the scene file {path}")
        if identity not in self.loaded:
            self.add(path, f"{path}: scene")


def load_documents(path: str | os.PathLike, source: DiskFiles | None = None) -> list[SceneDocument]:
    """The included documents first, the scene file itself last, read from `source` (default:
    the file system)."""
    loader = _SceneLoader(source or DiskFiles())
    loader.add(path, "scene")
    return loader.documents
