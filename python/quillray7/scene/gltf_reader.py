"""glTF 2.0 files, .gltf (JSON) and .glb (binary), read as qr7-render reads them: the triangle
primitives of every mesh the default scene places (the first scene without a default; every mesh
once, unplaced, without scenes), each placed by its node's transform, merged into one mesh.
Positions, normals (NORMAL) and texture coordinates (TEXCOORD_0) are float accessors; indices
unsigned bytes, shorts or ints. Buffers must be embedded: data: URIs, or the .glb's own binary
chunk; a buffer that names another file is refused, so a file reads nothing beside it. Normals
and texture coordinates are kept when every primitive has them."""

from __future__ import annotations

import base64
import binascii
import re
import struct
from pathlib import Path

import numpy as np

from .documents import parse_json_text
from .errors import SceneError
from .mesh_files import MAX_MESH_ELEMENTS, check_element_count, read_mesh_bytes
from .obj_reader import TriangleMesh

_GLB_MAGIC = 0x46546C67  # "glTF"
_JSON_CHUNK = 0x4E4F534A
_BINARY_CHUNK = 0x004E4942
_MAX_ACCESSOR_COUNT = 3 * MAX_MESH_ELEMENTS
_TRIANGLES = 4
_FLOAT = 5126
_COMPONENTS = {5121: np.dtype("<u1"), 5123: np.dtype("<u2"), 5125: np.dtype("<u4"), _FLOAT: np.dtype("<f4")}
_BASE64 = re.compile(r"[A-Za-z0-9+/]*={0,2}")
_IDENTITY = np.eye(4)


def _whole(value) -> bool:
    return isinstance(value, int) and not isinstance(value, bool) and 0 <= value < 2**64


def _number(value) -> bool:
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def _trs(t, q, s) -> np.ndarray:
    """translation * rotation * scale, the quaternion (x, y, z, w) taken as it is written."""
    x, y, z, w = q
    rotation = np.array([[1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w), 0],
                         [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w), 0],
                         [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y), 0],
                         [0, 0, 0, 1]])
    translation = np.eye(4)
    translation[:3, 3] = t
    return _multiply(translation, _multiply(rotation, np.diag([s[0], s[1], s[2], 1.0])))


def _apply(m: np.ndarray, points: np.ndarray, translate: bool) -> np.ndarray:
    """m's upper 3 x 3 (and translation) applied to (N, 3) points, summed in qr7-render's order."""
    x, y, z = points[:, 0], points[:, 1], points[:, 2]
    rows = [m[row, 0] * x + m[row, 1] * y + m[row, 2] * z for row in range(3)]
    return np.stack([value + m[row, 3] for row, value in enumerate(rows)] if translate else rows, axis=1)


def _multiply(a: np.ndarray, b: np.ndarray) -> np.ndarray:
    """a b, each sum in qr7-render's order, so both readers place vertices bit for bit alike."""
    product = np.zeros((4, 4))
    for row in range(4):
        for column in range(4):
            total = 0.0
            for k in range(4):
                total += float(a[row, k]) * float(b[k, column])
            product[row, column] = total
    return product


def _determinant(m: np.ndarray) -> float:
    return (m[0, 0] * (m[1, 1] * m[2, 2] - m[1, 2] * m[2, 1]) - m[0, 1] * (m[1, 0] * m[2, 2] - m[1, 2] * m[2, 0]) +
            m[0, 2] * (m[1, 0] * m[2, 1] - m[1, 1] * m[2, 0]))


class _GltfParser:
    def __init__(self, path: Path, data: bytes) -> None:
        self.path = path
        self.data = data
        self.binary_chunk: bytes | None = None
        self.buffers: list[bytes] = []
        self.vertices: list[np.ndarray] = []
        self.normals: list[np.ndarray] = []
        self.uvs: list[np.ndarray] = []
        self.faces: list[np.ndarray] = []
        self.vertex_count = self.triangle_count = 0
        self.every_primitive_has_normals = self.every_primitive_has_uvs = True

    def fail(self, reason: str):
        raise SceneError(str(self.path), reason)

    def malformed(self, kind: str, index: int):
        self.fail(f"glTF {kind} {index} is missing or malformed")

    def parse(self) -> TriangleMesh:
        binary = len(self.data) >= 4 and struct.unpack_from("<I", self.data)[0] == _GLB_MAGIC
        text = self.split_glb() if binary else self.data
        try:
            decoded = text.decode("utf-8-sig")
        except UnicodeDecodeError as error:
            self.fail(f"not a JSON file: {error}")
        self.document = parse_json_text(decoded, self.path)
        if not isinstance(self.document, dict):
            self.fail("not a glTF file: the JSON is not an object")
        self.decode_buffers()
        for mesh, transform in self.placed_meshes():
            self.add_mesh(mesh, transform)
        faces = np.concatenate(self.faces) if self.faces else np.empty(0, np.uint32)
        mesh = TriangleMesh(np.concatenate(self.vertices) if self.vertices else np.empty((0, 3), np.float32),
                            faces.reshape(-1, 3))
        if self.every_primitive_has_normals and self.normals:
            mesh.normals, mesh.normal_faces = np.concatenate(self.normals), mesh.faces
        if self.every_primitive_has_uvs and self.uvs:
            mesh.uvs, mesh.uv_faces = np.concatenate(self.uvs), mesh.faces
        return mesh

    def split_glb(self) -> bytes:
        """The JSON chunk's text; the binary chunk, when there is one, is kept for buffer 0."""
        data, size = self.data, len(self.data)
        if size < 20 or struct.unpack_from("<I", data, 4)[0] != 2 or struct.unpack_from("<I", data, 8)[0] != size:
            self.fail("not a binary glTF file: its header does not match the file")
        json_length, json_type = struct.unpack_from("<II", data, 12)
        if json_type != _JSON_CHUNK:
            self.fail("not a binary glTF file: its first chunk is not JSON")
        if json_length > size - 20:
            self.fail("not a binary glTF file: a chunk runs past the end of the file")
        following = 20 + json_length
        if size - following >= 8:
            binary_length, binary_type = struct.unpack_from("<II", data, following)
            if binary_length > size - following - 8:
                self.fail("not a binary glTF file: a chunk runs past the end of the file")
            if binary_type == _BINARY_CHUNK:
                self.binary_chunk = data[following + 8:following + 8 + binary_length]
        return data[20:following]

    def list(self, name: str) -> list:
        """An array of the document (absent: empty)."""
        entries = self.document.get(name, [])
        if not isinstance(entries, list):
            self.fail(f"glTF {name} is not an array")
        return entries

    def entry(self, list_name: str, kind: str, index) -> dict:
        if not _whole(index):
            self.fail(f"a glTF {kind} index is not a whole number")
        entries = self.list(list_name)
        if index >= len(entries) or not isinstance(entries[index], dict):
            self.malformed(kind, index)
        return entries[index]

    def whole(self, entry: dict, name: str, fallback, kind: str, index: int) -> int:
        """An unsigned member of the entry (of `kind` `index`), or `fallback` when it is absent."""
        if name not in entry and fallback is not None:
            return fallback
        if not _whole(entry.get(name)):
            self.malformed(kind, index)
        return entry[name]

    def numbers(self, node: dict, name: str, fallback, index: int) -> list[float]:
        if name not in node:
            return fallback
        values = node[name]
        if not isinstance(values, list) or len(values) != len(fallback) or not all(map(_number, values)):
            self.malformed("node", index)
        return [float(value) for value in values]

    def decode_buffers(self) -> None:
        for i in range(len(self.list("buffers"))):
            buffer = self.entry("buffers", "buffer", i)
            length = self.whole(buffer, "byteLength", None, "buffer", i)
            data = self.buffer_data(buffer, i)
            if len(data) < length:
                self.fail(f"glTF buffer {i} holds fewer bytes than its byteLength")
            self.buffers.append(data[:length])

    def buffer_data(self, buffer: dict, index: int) -> bytes:
        if "uri" not in buffer:
            if index != 0 or self.binary_chunk is None:
                self.fail(f"glTF buffer {index} has no data")
            return self.binary_chunk
        uri = buffer["uri"]
        if not isinstance(uri, str):
            self.malformed("buffer", index)
        if not uri.startswith("data:"):
            self.fail(f"glTF buffer {index} names a file; only embedded buffers are read (data: URIs, or a .glb's "
                      "binary chunk)")
        header, comma, text = uri.partition(",")
        if not comma or not header.endswith(";base64") or len(text) % 4 or not _BASE64.fullmatch(text):
            self.fail(f"glTF buffer {index} is not base64 data")
        try:
            return base64.b64decode(text, validate=True)
        except binascii.Error:
            self.fail(f"glTF buffer {index} is not base64 data")

    def placed_meshes(self) -> list[tuple[int, np.ndarray]]:
        """The meshes the scene places, each with its node's transform from the root."""
        if not self.list("scenes"):
            return [(mesh, _IDENTITY) for mesh in range(len(self.list("meshes")))]
        scene_index = self.document.get("scene", 0)
        scene = self.entry("scenes", "scene", scene_index)
        roots = scene.get("nodes", [])
        if not isinstance(roots, list):
            self.malformed("scene", scene_index)
        pending = [(root, _IDENTITY) for root in reversed(roots)]
        reached = [False] * len(self.list("nodes"))
        placed = []
        while pending:
            index, parent = pending.pop()
            node = self.entry("nodes", "node", index)
            if reached[index]:
                self.fail(f"glTF node {index} is reached twice (nodes must form trees)")
            reached[index] = True
            transform = _multiply(parent, self.local(node, index))
            if "mesh" in node:
                placed.append((self.whole(node, "mesh", None, "node", index), transform))
            children = node.get("children", [])
            if not isinstance(children, list):
                self.malformed("node", index)
            pending += [(child, transform) for child in reversed(children)]
        return placed

    def local(self, node: dict, index: int) -> np.ndarray:
        if "matrix" in node:
            return np.array(self.numbers(node, "matrix", [0.0] * 16, index)).reshape(4, 4).T  # column-major
        return _trs(self.numbers(node, "translation", [0.0, 0.0, 0.0], index),
                    self.numbers(node, "rotation", [0.0, 0.0, 0.0, 1.0], index),
                    self.numbers(node, "scale", [1.0, 1.0, 1.0], index))

    def add_mesh(self, index: int, transform: np.ndarray) -> None:
        mesh = self.entry("meshes", "mesh", index)
        primitives = mesh.get("primitives")
        if not isinstance(primitives, list):
            self.malformed("mesh", index)
        for primitive in primitives:
            if not isinstance(primitive, dict):
                self.malformed("mesh", index)
            if self.whole(primitive, "mode", _TRIANGLES, "mesh", index) == _TRIANGLES:
                self.add_primitive(primitive, index, transform)

    def add_primitive(self, primitive: dict, mesh_index: int, transform: np.ndarray) -> None:
        attributes = primitive.get("attributes")
        if not isinstance(attributes, dict) or "POSITION" not in attributes:
            self.malformed("mesh", mesh_index)
        positions = self.accessor(attributes["POSITION"], (_FLOAT,), 3, "VEC3", "floats")
        first_vertex = self.vertex_count
        check_element_count(self.path, first_vertex + len(positions), "vertices")
        self.vertex_count += len(positions)
        with np.errstate(over="ignore", invalid="ignore"):
            self.vertices.append(_apply(transform, positions, translate=True).astype(np.float32))
        self.add_normals(attributes, len(positions), transform)
        self.add_uvs(attributes, len(positions))
        self.add_triangles(primitive, first_vertex, len(positions), _determinant(transform) < 0)

    def has_floats(self, attributes: dict, name: str, kind: str) -> bool:
        """Whether the primitive has the attribute as float elements of `kind`; others
        (normalised integer texture coordinates) are left out as if absent."""
        if name not in attributes:
            return False
        accessor = self.entry("accessors", "accessor", attributes[name])
        component = accessor.get("componentType")
        return _whole(component) and component == _FLOAT and accessor.get("type") == kind

    def attribute(self, attributes: dict, name: str, components: int, kind: str, count: int) -> np.ndarray:
        values = self.accessor(attributes[name], (_FLOAT,), components, kind, "floats")
        if len(values) != count:
            self.fail(f"glTF accessor {attributes[name]} does not have one element per position")
        return values

    def add_normals(self, attributes: dict, count: int, m: np.ndarray) -> None:
        """Normals turn by the inverse transpose: det * A^-T has the columns a1 x a2, a2 x a0,
        a0 x a1, and the normalisation removes det but for its sign."""
        self.every_primitive_has_normals = self.every_primitive_has_normals and self.has_floats(
            attributes, "NORMAL", "VEC3")
        if not self.every_primitive_has_normals:
            return
        normals = self.attribute(attributes, "NORMAL", 3, "VEC3", count)
        a = m[:3, :3]
        cofactor = np.eye(4)
        cofactor[:3, :3] = np.stack([np.cross(a[:, 1], a[:, 2]), np.cross(a[:, 2], a[:, 0]),
                                     np.cross(a[:, 0], a[:, 1])], axis=1)
        sign = -1.0 if _determinant(m) < 0 else 1.0
        with np.errstate(over="ignore", invalid="ignore"):
            turned = _apply(cofactor, sign * normals, translate=False)
            lengths = np.linalg.norm(turned, axis=1, keepdims=True)
            turned = np.divide(turned, lengths, out=turned.copy(), where=lengths > 0)
        self.normals.append(turned.astype(np.float32))

    def add_uvs(self, attributes: dict, count: int) -> None:
        self.every_primitive_has_uvs = self.every_primitive_has_uvs and self.has_floats(
            attributes, "TEXCOORD_0", "VEC2")
        if self.every_primitive_has_uvs:
            # v = 0 is the top row, as the library's.
            self.uvs.append(self.attribute(attributes, "TEXCOORD_0", 2, "VEC2", count).astype(np.float32))

    def add_triangles(self, primitive: dict, first_vertex: int, vertex_count: int, mirrored: bool) -> None:
        """A primitive's indices name its own vertices; a mirroring transform turns the triangles
        over so that they keep facing out."""
        if "indices" in primitive:
            corners = self.accessor(primitive["indices"], (5121, 5123, 5125), 1, "SCALAR",
                                    "unsigned integers").reshape(-1).astype(np.int64)
            beyond = np.flatnonzero(corners >= vertex_count)
            if beyond.size:
                self.fail(f"glTF accessor {primitive['indices']} names vertex {int(corners[beyond[0]])}, but its "
                          f"primitive has {vertex_count} vertices")
        else:
            corners = np.arange(vertex_count, dtype=np.int64)
        triangles = corners[:len(corners) // 3 * 3].reshape(-1, 3)
        self.triangle_count += len(triangles)
        check_element_count(self.path, self.triangle_count, "triangles")
        if mirrored:
            triangles = triangles[:, [0, 2, 1]]
        self.faces.append((triangles + first_vertex).astype(np.uint32).reshape(-1))

    def accessor(self, index, component_types, components: int, kind: str, of: str) -> np.ndarray:
        """The accessor's elements as (count, components) float64."""
        accessor = self.entry("accessors", "accessor", index)
        if "sparse" in accessor:
            self.fail(f"glTF accessor {index} is sparse, which is not read")
        count = self.whole(accessor, "count", None, "accessor", index)
        if count > _MAX_ACCESSOR_COUNT:
            self.fail(f"glTF accessor {index} has more than {_MAX_ACCESSOR_COUNT} elements")
        component = self.whole(accessor, "componentType", None, "accessor", index)
        if component not in component_types or accessor.get("type") != kind:
            self.fail(f"glTF accessor {index} is not {kind} of {of}")
        dtype = _COMPONENTS[component]
        if "bufferView" not in accessor:
            self.fail(f"glTF accessor {index} has no buffer view")
        view_index = accessor["bufferView"]
        view = self.entry("bufferViews", "buffer view", view_index)
        buffer = self.whole(view, "buffer", None, "buffer view", view_index)
        view_offset = self.whole(view, "byteOffset", 0, "buffer view", view_index)
        view_length = self.whole(view, "byteLength", None, "buffer view", view_index)
        element_bytes = components * dtype.itemsize
        stride = self.whole(view, "byteStride", element_bytes, "buffer view", view_index)
        if buffer >= len(self.buffers) or stride < element_bytes or stride > 252:
            self.malformed("buffer view", view_index)
        data = self.buffers[buffer]
        if view_offset > len(data) or view_length > len(data) - view_offset:
            self.fail(f"glTF buffer view {view_index} reaches beyond its buffer")
        offset = self.whole(accessor, "byteOffset", 0, "accessor", index)
        if count > 0 and (offset > view_length or (count - 1) * stride + element_bytes > view_length - offset):
            self.fail(f"glTF accessor {index} reaches beyond its buffer view")
        if count == 0:
            return np.empty((0, components))
        start = view_offset + offset
        rows = np.lib.stride_tricks.as_strided(
            np.frombuffer(data, np.uint8, count=(count - 1) * stride + element_bytes if count else 0, offset=start),
            shape=(count, element_bytes), strides=(stride, 1))
        return np.ascontiguousarray(rows).view(dtype).reshape(count, components).astype(np.float64)


def read_gltf(path: Path) -> TriangleMesh:
    return _GltfParser(path, read_mesh_bytes(path)).parse()
