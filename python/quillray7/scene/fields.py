"""The JSON values of a scene file together with their paths in it ("scene.geometries[2].radii").

Every accessor checks the value's type and raises a SceneError naming the path, so reading a
scene never trips over a wrong type and its errors tell the user where to look.
"""

from __future__ import annotations

import math
import os
from pathlib import Path
from typing import Callable, Iterator, NoReturn, TypeVar

from .errors import SceneError
from .input_files import cannot_open, errno_reason, file_name_problem

_FLOAT_MAX = 3.4028234663852886e38
_INT32 = (-(2**31), 2**31 - 1)

T = TypeVar("T")


def is_number(value) -> bool:
    """A JSON number: Python's json gives int or float, and bool is an int it must not pass for."""
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def is_index(value) -> bool:
    return isinstance(value, int) and not isinstance(value, bool) and 0 <= value <= 0xFFFFFFFF


class JsonField:
    def __init__(self, value, path: str) -> None:
        self.value = value
        self.path = path

    def fail(self, reason: str) -> NoReturn:
        raise SceneError(self.path, reason)

    # ---- objects --------------------------------------------------------------------------------

    def expect_object(self) -> None:
        if not isinstance(self.value, dict):
            self.fail("expected an object")

    def optional(self, name: str) -> JsonField | None:
        self.expect_object()
        return JsonField(self.value[name], f"{self.path}.{name}") if name in self.value else None

    def member(self, name: str) -> JsonField:
        found = self.optional(name)
        if found is None:
            raise SceneError(f"{self.path}.{name}", "missing field")
        return found

    def items(self) -> Iterator[tuple[str, JsonField]]:
        self.expect_object()
        for name, value in self.value.items():
            yield name, JsonField(value, f"{self.path}.{name}")

    # ---- arrays ---------------------------------------------------------------------------------

    def elements(self) -> list[JsonField]:
        if not isinstance(self.value, list):
            self.fail("expected an array")
        return [JsonField(value, f"{self.path}[{index}]") for index, value in enumerate(self.value)]

    # ---- values ---------------------------------------------------------------------------------

    def number(self) -> float:
        if not is_number(self.value):
            self.fail("expected a number")
        if not (math.isfinite(self.value) and abs(self.value) <= _FLOAT_MAX):
            self.fail("expected a finite number in the range of a float")
        return float(self.value)

    def integer(self) -> int:
        if not (isinstance(self.value, int) and not isinstance(self.value, bool)
                and _INT32[0] <= self.value <= _INT32[1]):
            self.fail("expected a 32-bit integer")
        return self.value

    def string(self) -> str:
        if not isinstance(self.value, str):
            self.fail("expected a string")
        return self.value

    def numbers(self, count: int) -> list[float]:
        if not (isinstance(self.value, list) and len(self.value) == count):
            self.fail(f"expected an array of {count} numbers")
        return [element.number() for element in self.elements()]

    def int2(self) -> list[int]:
        if not (isinstance(self.value, list) and len(self.value) == 2):
            self.fail("expected an array of 2 integers")
        return [element.integer() for element in self.elements()]

    # ---- optional members with defaults ---------------------------------------------------------

    def number_or(self, name: str, fallback: float) -> float:
        field = self.optional(name)
        return fallback if field is None else field.number()

    def string_or(self, name: str, fallback: str) -> str:
        field = self.optional(name)
        return fallback if field is None else field.string()

    def vec3_or(self, name: str, fallback: tuple[float, float, float]) -> list[float]:
        field = self.optional(name)
        return list(fallback) if field is None else field.numbers(3)


class DiskFiles:
    """Where the files a scene names are read from: here, the file system itself. Another source
    (quillray7.distributed's shipped files) hands out local copies of the same files."""

    def local(self, path: Path) -> Path:
        """The file to read for `path`."""
        return path


class SceneFiles:
    """Files a scene refers to: relative paths resolve against the scene file's directory, so a
    scene loads the same from any working directory."""

    def __init__(self, scene_file: str | os.PathLike, source: DiskFiles | None = None) -> None:
        self.directory = Path(os.path.abspath(scene_file)).parent
        self.source = source or DiskFiles()

    def resolve(self, field: JsonField) -> Path:
        """The path the field names; a relative one joined to the directory lexically (".." is
        not looked up), as qr7-render does."""
        path = Path(field.string())
        resolved = path if path.is_absolute() else Path(os.path.normpath(self.directory / path))
        problem = file_name_problem(str(resolved))
        if problem is not None:
            field.fail(problem)
        return resolved

    def read(self, field: JsonField, reader: Callable[[Path], T]) -> T:
        """`reader(path)` of the file the field names; its errors name the field as well."""
        path = self.resolve(field)
        try:
            return reader(self.source.local(path))
        except SceneError as error:
            raise SceneError(field.path, str(error)) from None
        except OSError as error:
            raise SceneError(field.path, cannot_open("file", path, errno_reason(error.errno))) from None
