"""PLY files, ASCII or binary (either byte order), read as qr7-render reads them: the vertex
element's x, y, z and, when present, nx, ny, nz and texture coordinates (u v, s t, texture_u
texture_v or texture_s texture_t), and the face element's vertex_indices (or vertex_index) lists,
faces of more than three corners cut into a fan of triangles. Other elements and properties are
skipped. Texture coordinates count v up from the image's bottom row, as OBJ does; they are turned
over for the library."""

from __future__ import annotations

from dataclasses import dataclass, field
from pathlib import Path

import numpy as np

from .errors import SceneError
from .mesh_files import MAX_MESH_ELEMENTS, check_element_count, number_text, read_mesh_bytes
from .obj_reader import TriangleMesh

_TYPES = {name: np.dtype(code) for names, code in [
    (("char", "int8"), "i1"), (("uchar", "uint8"), "u1"), (("short", "int16"), "i2"), (("ushort", "uint16"), "u2"),
    (("int", "int32"), "i4"), (("uint", "uint32"), "u4"), (("float", "float32"), "f4"),
    (("double", "float64"), "f8")] for name in names}
_FORMATS = {"ascii": None, "binary_little_endian": "<", "binary_big_endian": ">"}
_UV_NAMES = [("u", "v"), ("s", "t"), ("texture_u", "texture_v"), ("texture_s", "texture_t")]
_TRUNCATED = "the file ends before its PLY data does"


@dataclass
class _Property:
    name: str
    type: np.dtype
    count_type: np.dtype | None = None  # set for a list


@dataclass
class _Element:
    name: str
    count: int
    properties: list[_Property] = field(default_factory=list)

    def scalars(self, names) -> list[int] | None:
        """The indices of the named scalar properties, or None unless the element has all."""
        found = []
        for name in names:
            index = next((i for i, p in enumerate(self.properties) if p.name == name), None)
            if index is None or self.properties[index].count_type is not None:
                return None
            found.append(index)
        return found

    def find(self, name: str) -> int | None:
        return next((i for i, p in enumerate(self.properties) if p.name == name), None)


class _Values:
    """The values of the body in the file's order, whatever its format."""

    def __init__(self, path: Path, body: bytes, byte_order: str | None) -> None:
        self.path = path
        self.order = byte_order
        self.body = body
        self.words = body.split() if byte_order is None else None
        self.position = 0

    def fail(self, reason: str):
        raise SceneError(str(self.path), reason)

    def take(self, dtype: np.dtype, count: int) -> np.ndarray:
        """The next `count` values of the type, as float64."""
        if self.words is None:
            dtype = dtype.newbyteorder(self.order)
            if len(self.body) - self.position < dtype.itemsize * count:
                self.fail(_TRUNCATED)
            values = np.frombuffer(self.body, dtype, count, self.position)
            self.position += dtype.itemsize * count
            return values.astype(np.float64)
        words = self.words[self.position:self.position + count]
        values = []
        for word in words:
            text = word.decode("latin-1")
            value = number_text(text)
            if value is None:
                self.fail(f"bad PLY value '{text[:64]}'")
            values.append(value)
        if len(words) < count:
            self.fail(_TRUNCATED)
        self.position += count
        return np.asarray(values, dtype=np.float64)

    def rows(self, types: list[np.dtype], count: int) -> np.ndarray:
        """`count` rows of scalars, (count, len(types)) float64."""
        if self.words is not None:
            return self.take(types[0], count * len(types)).reshape(count, len(types))
        row = np.dtype([(f"p{i}", t.newbyteorder(self.order)) for i, t in enumerate(types)])
        if len(self.body) - self.position < row.itemsize * count:
            self.fail(_TRUNCATED)
        records = np.frombuffer(self.body, row, count, self.position)
        self.position += row.itemsize * count
        return np.stack([records[f"p{i}"].astype(np.float64) for i in range(len(types))], axis=1).reshape(
            count, len(types))

    def whole(self, dtype: np.dtype, count: int, what: str) -> np.ndarray:
        """Whole numbers from 0 to 2^32 - 1: list lengths, vertex indices."""
        values = self.take(dtype, count)
        if not ((values >= 0) & (values <= 4294967295.0) & (np.floor(values) == values)).all():
            self.fail(f"bad PLY {what}")
        return values.astype(np.int64)


class _PlyParser:
    def __init__(self, path: Path, data: bytes) -> None:
        self.path = path
        self.data = data
        self.vertices = self.normals = self.uvs = None
        self.triangles: list[np.ndarray] = []
        self.triangle_count = 0

    def fail(self, reason: str):
        raise SceneError(str(self.path), reason)

    def parse(self) -> TriangleMesh:
        elements, byte_order, body_start = self.header()
        values = _Values(self.path, self.data[body_start:], byte_order)
        has_vertices = has_faces = False
        for element in elements:
            if element.name == "vertex" and not has_vertices:
                self.read_vertices(element, values)
                has_vertices = True
            elif element.name == "face" and not has_faces:
                self.read_faces(element, values)
                has_faces = True
            else:
                self.skip(element, values)
        if not has_vertices:
            self.fail("the PLY file has no vertex element with x, y and z")
        faces = np.concatenate(self.triangles) if self.triangles else np.empty((0, 3), np.int64)
        faces = faces.astype(np.uint32).reshape(-1, 3)
        mesh = TriangleMesh(self.vertices, faces)
        if self.normals is not None:
            mesh.normals, mesh.normal_faces = self.normals, faces
        if self.uvs is not None:
            mesh.uvs, mesh.uv_faces = self.uvs, faces
        return mesh

    def header(self) -> tuple[list[_Element], str | None, int]:
        lines, position = [], 0
        while True:
            end = self.data.find(b"\n", position)
            if end < 0:
                self.fail("not a PLY file: its header has no end_header line")
            line = self.data[position:end]
            line = line[:-1] if line.endswith(b"\r") else line
            position = end + 1
            if not lines and line != b"ply":
                self.fail("not a PLY file: it does not start with 'ply'")
            if line == b"end_header":
                break
            lines.append(line)
        elements: list[_Element] = []
        byte_order: list[str | None] = []
        for line in lines[1:]:
            self.header_line(line, elements, byte_order)
        if not byte_order:
            self.fail("the PLY header has no format line")
        return elements, byte_order[-1], position

    def header_line(self, line: bytes, elements: list[_Element], byte_order: list) -> None:
        w = [word.decode("latin-1") for word in line.split()]
        if not w or w[0] in ("comment", "obj_info"):
            return
        if w[0] == "format" and len(w) == 3:
            if w[1] not in _FORMATS:
                self.fail(f"unknown PLY format '{w[1][:64]}'")
            byte_order.append(_FORMATS[w[1]])
        elif w[0] == "element" and len(w) == 3 and w[2].isascii() and w[2].isdigit():
            if len(w[2]) > 9 or int(w[2]) > MAX_MESH_ELEMENTS:
                self.fail(f"the PLY element '{w[1][:64]}' has more than {MAX_MESH_ELEMENTS} entries")
            elements.append(_Element(w[1], int(w[2])))
        elif w[0] == "property" and elements and len(w) == 3 and w[1] in _TYPES:
            elements[-1].properties.append(_Property(w[2], _TYPES[w[1]]))
        elif (w[0] == "property" and elements and len(w) == 5 and w[1] == "list" and w[2] in _TYPES
              and w[3] in _TYPES):
            elements[-1].properties.append(_Property(w[4], _TYPES[w[3]], _TYPES[w[2]]))
        else:
            self.fail(f"bad PLY header line '{line.decode('latin-1')[:64]}'")

    def read_vertices(self, element: _Element, values: _Values) -> None:
        position = element.scalars(("x", "y", "z"))
        if position is None:
            self.fail("the PLY file has no vertex element with x, y and z")
        rows = self.scalar_rows(element, values)
        with np.errstate(over="ignore"):
            self.vertices = np.ascontiguousarray(rows[:, position], dtype=np.float32)
            normal = element.scalars(("nx", "ny", "nz"))
            if normal is not None:
                self.normals = np.ascontiguousarray(rows[:, normal], dtype=np.float32)
            uv = next((found for names in _UV_NAMES if (found := element.scalars(names)) is not None), None)
            if uv is not None:
                uvs = rows[:, uv].astype(np.float32)
                uvs[:, 1] = np.float32(1.0) - uvs[:, 1]
                self.uvs = np.ascontiguousarray(uvs)

    def scalar_rows(self, element: _Element, values: _Values) -> np.ndarray:
        """The element's scalars, (count, properties) float64, its lists read and skipped."""
        if not element.properties:
            return np.zeros((element.count, 0))
        if all(p.count_type is None for p in element.properties):
            return values.rows([p.type for p in element.properties], element.count)
        rows = np.zeros((element.count, len(element.properties)))
        for i in range(element.count):
            for k, p in enumerate(element.properties):
                if p.count_type is None:
                    rows[i, k] = values.take(p.type, 1)[0]
                else:
                    values.take(p.type, int(values.whole(p.count_type, 1, "list length")[0]))
        return rows

    def read_faces(self, element: _Element, values: _Values) -> None:
        index = element.find("vertex_indices")
        index = element.find("vertex_index") if index is None else index
        if index is None or element.properties[index].count_type is None:
            self.fail("the PLY faces have no vertex_indices list")
        if len(element.properties) == 1 and self.uniform_faces(element, values):
            return
        for face in range(element.count):
            for k, p in enumerate(element.properties):
                if p.count_type is None:
                    values.take(p.type, 1)
                    continue
                length = int(values.whole(p.count_type, 1, "list length")[0])
                if k != index:
                    values.take(p.type, length)
                    continue
                self.add_face(face, values.whole(p.type, length, "vertex index"))

    def uniform_faces(self, element: _Element, values: _Values) -> bool:
        """Reads the faces at once when every one has as many corners as the first (the usual
        file); False, with nothing read, when they do not or something is wrong, which the face
        by face reading then finds and names."""
        start = values.position
        prop = element.properties[0]
        try:
            corners = int(values.whole(prop.count_type, 1, "list length")[0]) if element.count else 0
            values.position = start
            if corners < 3:
                return False
            if values.words is None:
                row = np.dtype([("n", prop.count_type.newbyteorder(values.order)),
                                ("i", prop.type.newbyteorder(values.order), corners)])
                if len(values.body) - start < row.itemsize * element.count:
                    return False
                records = np.frombuffer(values.body, row, element.count, start)
                lengths, indices = records["n"].astype(np.float64), records["i"].astype(np.float64)
                values.position = start + row.itemsize * element.count
            else:
                table = values.take(prop.type, element.count * (corners + 1)).reshape(element.count, corners + 1)
                lengths, indices = table[:, 0], table[:, 1:]
            if not ((lengths == corners).all() and ((indices >= 0) & (indices <= 4294967295.0) &
                                                     (np.floor(indices) == indices)).all()):
                raise SceneError("", "not uniform")
        except SceneError:
            values.position = start
            return False
        indices = indices.astype(np.int64)
        self.triangle_count = element.count * (corners - 2)
        check_element_count(self.path, self.triangle_count, "triangles")
        self.triangles.append(np.stack([np.repeat(indices[:, :1], corners - 2, axis=1), indices[:, 1:-1],
                                        indices[:, 2:]], axis=2).reshape(-1, 3))
        return True

    def add_face(self, face: int, corners: np.ndarray) -> None:
        if len(corners) < 3:
            self.fail(f"PLY face {face} has fewer than three corners")
        fan = np.stack([np.full(len(corners) - 2, corners[0]), corners[1:-1], corners[2:]], axis=1)
        self.triangle_count += len(fan)
        check_element_count(self.path, self.triangle_count, "triangles")
        self.triangles.append(fan)

    def skip(self, element: _Element, values: _Values) -> None:
        self.scalar_rows(element, values)


def read_ply(path: Path) -> TriangleMesh:
    return _PlyParser(path, read_mesh_bytes(path)).parse()
