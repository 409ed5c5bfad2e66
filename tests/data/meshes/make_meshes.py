"""Writes the unit cube of the mesh-format tests in every format the readers take: six quads
(OBJ, PLY) or their twelve triangles (STL, glTF, VTU), cut the way the readers cut a quad, with
the vertices in the order the triangles first name them, so every reader yields the same arrays.
The glTF files place the cube by two nodes whose transforms cancel exactly (translations in the
.gltf, matrices in the .glb), so that the node transforms are applied and the arrays stay equal.
Run with /usr/bin/python3 (numpy and meshio) from this folder."""

import base64
import json
import struct

import meshio
import numpy as np

VERTICES = np.array([[0, 0, 0], [0, 1, 0], [1, 1, 0], [1, 0, 0],
                     [0, 0, 1], [1, 0, 1], [1, 1, 1], [0, 1, 1]], dtype=np.float32)
QUADS = [[0, 1, 2, 3], [4, 5, 6, 7], [0, 3, 5, 4], [3, 2, 6, 5], [2, 1, 7, 6], [1, 0, 4, 7]]
TRIANGLES = [[q[0], q[k], q[k + 1]] for q in QUADS for k in (1, 2)]


def obj():
    lines = ["# the unit cube"] + [f"v {x:g} {y:g} {z:g}" for x, y, z in VERTICES]
    lines += ["f " + " ".join(str(i + 1) for i in quad) for quad in QUADS]
    return "\n".join(lines) + "\n"


def ply_header(form):
    return (f"ply\nformat {form} 1.0\ncomment the unit cube\nelement vertex {len(VERTICES)}\n"
            "property float x\nproperty float y\nproperty float z\n"
            f"element face {len(QUADS)}\nproperty list uchar int vertex_indices\nend_header\n")


def ply_ascii():
    rows = [f"{x:g} {y:g} {z:g}" for x, y, z in VERTICES] + [f"4 {' '.join(map(str, q))}" for q in QUADS]
    return ply_header("ascii") + "\n".join(rows) + "\n"


def ply_binary():
    body = VERTICES.astype("<f4").tobytes()
    body += b"".join(struct.pack("<B4i", 4, *q) for q in QUADS)
    return ply_header("binary_little_endian").encode() + body


def facet_normal(t):
    a, b, c = VERTICES[t]
    n = np.cross(b - a, c - a)
    return n / np.linalg.norm(n)


def stl_ascii():
    lines = ["solid cube"]
    for t in TRIANGLES:
        lines += ["  facet normal %g %g %g" % tuple(facet_normal(t)), "    outer loop"]
        lines += ["      vertex %g %g %g" % tuple(VERTICES[i]) for i in t]
        lines += ["    endloop", "  endfacet"]
    return "\n".join(lines + ["endsolid cube"]) + "\n"


def stl_binary():
    data = b"the unit cube".ljust(80, b" ") + struct.pack("<I", len(TRIANGLES))
    for t in TRIANGLES:
        data += struct.pack("<12fH", *facet_normal(t), *VERTICES[t].reshape(-1), 0)
    return data


def gltf_document(buffer):
    """The glTF JSON of the cube whose positions and indices are the `buffer` given."""
    return {
        "asset": {"version": "2.0"},
        "scene": 0,
        "scenes": [{"nodes": [0]}],
        "nodes": [{"translation": [0.5, 0, 0.25], "children": [1]}, {"translation": [-0.5, 0, -0.25], "mesh": 0}],
        "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "indices": 1}]}],
        "buffers": [buffer],
        "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 96},
                        {"buffer": 0, "byteOffset": 96, "byteLength": 72}],
        "accessors": [{"bufferView": 0, "componentType": 5126, "count": 8, "type": "VEC3",
                       "min": [0, 0, 0], "max": [1, 1, 1]},
                      {"bufferView": 1, "componentType": 5123, "count": 36, "type": "SCALAR"}],
    }


def gltf_data():
    return VERTICES.astype("<f4").tobytes() + np.array(TRIANGLES, dtype="<u2").tobytes()


def gltf():
    data = gltf_data()
    uri = "data:application/octet-stream;base64," + base64.b64encode(data).decode()
    return json.dumps(gltf_document({"byteLength": len(data), "uri": uri}), indent=1) + "\n"


def glb():
    data = gltf_data()
    document = gltf_document({"byteLength": len(data)})
    document["nodes"] = [{"matrix": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 2, 0, 1], "children": [1]},
                         {"matrix": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -2, 0, 1], "mesh": 0}]
    text = json.dumps(document).encode()
    text += b" " * (-len(text) % 4)
    chunks = struct.pack("<II", len(text), 0x4E4F534A) + text + struct.pack("<II", len(data), 0x004E4942) + data
    return struct.pack("<III", 0x46546C67, 2, 12 + len(chunks)) + chunks


if __name__ == "__main__":
    open("cube.obj", "w").write(obj())
    open("cube_ascii.ply", "w").write(ply_ascii())
    open("cube_binary.ply", "wb").write(ply_binary())
    open("cube_ascii.stl", "w").write(stl_ascii())
    open("cube_binary.stl", "wb").write(stl_binary())
    open("cube.gltf", "w").write(gltf())
    open("cube.glb", "wb").write(glb())
    meshio.write("cube.vtu", meshio.Mesh(VERTICES, [("triangle", np.array(TRIANGLES))]), binary=False)
