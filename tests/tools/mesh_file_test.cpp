// qr7-render's mesh files beside OBJ (PLY, STL, glTF) and the normals it computes: the test cube in
// every format reads as its OBJ file does, a cube's computed normals are the analytic ones.
#include "mesh_file.h"
#include "scene_error.h"
#include "vertex_normals.h"

#include "temporary_directory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace qr7render;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;

const std::filesystem::path kMeshes = QR7_MESH_DATA;

// Vertices and faces are compared in order and exactly. An STL file repeats the corner positions
// for each triangle, yet it must come out with the vertex list and numbering of the OBJ file.
TEST(MeshFile, EveryFormatOfTheCubeReadsAsItsObjFile) {
    const TriangleMesh expected = readMeshFile(kMeshes / "cube.obj");
    for (const char* name : {"cube_ascii.ply", "cube_binary.ply", "cube_ascii.stl", "cube_binary.stl", "cube.gltf",
                             "cube.glb"}) {
        const TriangleMesh mesh = readMeshFile(kMeshes / name);
        EXPECT_THAT(mesh.vertices, ElementsAreArray(expected.vertices)) << name;
        EXPECT_THAT(mesh.faces, ElementsAreArray(expected.faces)) << name;
        // STL stores a normal for each facet; the reader must not pass it on as mesh normals.
        EXPECT_TRUE(mesh.normals.empty() && mesh.uvs.empty()) << name;
    }
}

TEST(MeshFile, ABigEndianPlyQuadOfDoublesIsAFanWithItsTextureCoordinatesTurnedOver) {
    const TemporaryDirectory directory;
    std::string body;
    // Appends the bytes from last to first, which turns a little-endian host's value into
    // big-endian. Testing i before the decrement lets the unsigned counter reach 0 without
    // wrapping.
    auto bigEndian = [&body](const void* value, size_t bytes) {
        for (size_t i = bytes; i-- > 0;)
            body += static_cast<const char*>(value)[i];
    };
    // Vertex v is (v, v + 0.5, 0) followed by t = v / 4, 32 bytes in all. The reader must step
    // over t to find the next vertex.
    for (int v = 0; v < 4; ++v)
        for (double value : {double(v), double(v) + 0.5, 0.0, v / 4.0}) bigEndian(&value, sizeof value);
    // The uint8 count of the face's list, then four uint16 indices.
    body += '\x04';
    for (uint16_t index : {3, 2, 1, 0})
        bigEndian(&index, sizeof index);
    // The capital extension and the CRLF line ends are part of the test. The body must follow the
    // last line end directly, as binary data starts there.
    const auto file = directory.write("quad.PLY", "ply\r\nformat binary_big_endian 1.0\r\nelement vertex 4\r\n"
                                                  "property double x\r\nproperty double y\r\nproperty double z\r\n"
                                                  "property double t\r\nelement face 1\r\n"
                                                  "property list uint8 uint16 vertex_index\r\nend_header\r\n" +
                                                      body);
    const TriangleMesh mesh = readMeshFile(file);
    // The list 3 2 1 0 is cut into a fan around its first corner: (3, 2, 1) and (3, 1, 0).
    EXPECT_THAT(mesh.faces, ElementsAre(3, 2, 1, 3, 1, 0));
    EXPECT_THAT(mesh.vertices, ElementsAre(0, 0.5, 0, 1, 1.5, 0, 2, 2.5, 0, 3, 3.5, 0));
    EXPECT_TRUE(mesh.uvs.empty());  // t without s is no texture coordinate
}

// The normal each corner gets, 3 floats a corner.
std::vector<float> cornerNormals(const TriangleMesh& mesh) {
    // Writes the normals out in the order of the face corners, so the comparison does not depend
    // on how they are numbered: index 2 copies floats 6 to 8.
    std::vector<float> corners;
    for (uint32_t index : mesh.normalFaces)
        corners.insert(corners.end(), mesh.normals.begin() + 3 * index, mesh.normals.begin() + 3 * index + 3);
    return corners;
}

TEST(VertexNormals, ACubeIsFlatBelowItsRightAnglesAndRoundAtItsCornersWhenSmooth) {
    // One outward axis per side of the cube, in the order in which the file lists the sides.
    const std::vector<float> axes = {0, 0, -1, 0, 0, 1, 0, -1, 0, 1, 0, 0, 0, 1, 0, -1, 0, 0};
    std::vector<float> flat;
    // Two triangles in a row form one side: t = 4 and t = 5 both take axis 2, (0, -1, 0). That
    // makes 12 x 3 x 3 = 108 floats.
    for (size_t t = 0; t < 12; ++t)
        for (int corner = 0; corner < 3; ++corner)
            flat.insert(flat.end(), axes.begin() + 3 * (t / 2), axes.begin() + 3 * (t / 2) + 3);
    // The sides of a cube meet at 90 degrees, so a crease angle of 0 or 89 must keep them apart
    // just as the flat rule does.
    for (const NormalRule rule : {NormalRule{NormalRule::Kind::Flat}, NormalRule{NormalRule::Kind::Crease, 0.0},
                                  NormalRule{NormalRule::Kind::Crease, 89.0}}) {
        // The mesh is read anew for each rule, because computeNormals writes into it and keeps
        // normals that are already there.
        TriangleMesh cube = readMeshFile(kMeshes / "cube_binary.stl");
        // computeNormals returns an empty string on success and a message otherwise.
        ASSERT_EQ("", computeNormals(cube, rule));
        const std::vector<float> corners = cornerNormals(cube);
        ASSERT_EQ(corners.size(), flat.size());
        for (size_t i = 0; i < flat.size(); ++i)
            EXPECT_NEAR(corners[i], flat[i], 1e-6) << i;
    }
    TriangleMesh cube = readMeshFile(kMeshes / "cube.obj");
    ASSERT_EQ("", computeNormals(cube, {NormalRule::Kind::Smooth}));
    // The loop below reads normal i as that of vertex i, so there must be one for each vertex. At
    // (1, 1, 1) the expected component is 0.5 / sqrt(0.75) = 0.577.
    ASSERT_EQ(cube.normals.size(), cube.vertices.size());
    for (size_t i = 0; i < cube.vertices.size(); ++i)  // along the diagonal from the centre
        EXPECT_NEAR(cube.normals[i], (cube.vertices[i] - 0.5f) / std::sqrt(0.75f), 1e-6) << i;
}

TEST(VertexNormals, AMeshWithNormalsKeepsThem) {
    // The normal (0, 0.6, 0.8) differs from the triangle's own, (0, 0, 1), so computing it anew
    // would show.
    TriangleMesh mesh{{0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, {0, 0.6f, 0.8f}, {0, 0, 0}, {}, {}};
    ASSERT_EQ("", computeNormals(mesh, {NormalRule::Kind::Smooth}));
    EXPECT_THAT(mesh.normals, ElementsAre(0, 0.6f, 0.8f));
    EXPECT_THAT(mesh.normalFaces, ElementsAre(0, 0, 0));
}

TEST(VertexNormals, ACreaseAngleRefusesAVertexSharedByTooManyTriangles) {
    TriangleMesh fan;  // 2^14 + 1 triangles around vertex 0: more than 2^28 corner pairs there
    // 16385 squared is 268,468,225, just above the limit of 268,435,456.
    const uint32_t triangles = (1u << 14) + 1;
    // Runs up to triangles + 1 inclusive, since the last triangle names that vertex. Vertex 0 is
    // the tip, lifted to z = 1.
    for (uint32_t v = 0; v <= triangles + 1; ++v)
        fan.vertices.insert(fan.vertices.end(), {std::cos(v * 1e-4f), std::sin(v * 1e-4f), v == 0 ? 1.0f : 0.0f});
    for (uint32_t t = 0; t < triangles; ++t)
        fan.faces.insert(fan.faces.end(), {0, t + 1, t + 2});
    EXPECT_THAT(computeNormals(fan, {NormalRule::Kind::Crease, 30.0}), HasSubstr("more than 268435456"));
    // The limit belongs to the crease rule: the same mesh passes with the smooth one, even after
    // the refused call.
    EXPECT_EQ("", computeNormals(fan, {NormalRule::Kind::Smooth}));
}

}  // namespace
