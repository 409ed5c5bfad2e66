// The readers of qr7-render's input files: .npy arrays, OBJ meshes and the numeric arrays of a
// scene, inline or from files.
#include "numeric_arrays.h"
#include "npy_reader.h"
#include "obj_reader.h"
#include "scene_error.h"

#include "temporary_directory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace qr7render;
using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;

// A version-1 .npy file: the header padded with spaces so the data starts on a 64-byte boundary.
std::string npyBytes(const std::string& descr, const std::string& shape, const void* data, size_t bytes,
                     const std::string& order = "False") {
    // The header is a Python dictionary in text. `descr` and `shape` go in as given and are not
    // checked against the data, so a test can declare more than it writes.
    std::string header = "{'descr': '" + descr + "', 'fortran_order': " + order + ", 'shape': " + shape + ", }";
    // 10 bytes come before the header: 8 of magic and version and 2 of length. A text of 58
    // characters gives 68 % 64 = 4, so 59 spaces and the newline follow, and 10 + 58 + 59 + 1 =
    // 128.
    header += std::string(63 - (10 + header.size()) % 64, ' ') + "\n";
    // The length is given because the version ends in a zero byte, where a plain C string would
    // stop.
    std::string file = std::string("\x93NUMPY\x01\x00", 8);
    // The padded header's length as 16 bits, low byte first: 118 becomes the bytes 118 and 0.
    file += static_cast<char>(header.size() & 0xFF);
    file += static_cast<char>(header.size() >> 8);
    return file + header + std::string(static_cast<const char*>(data), bytes);
}

// `descr` must name the type T, as nothing here compares them. The values are copied in the host's
// byte order, so "<" is true on a little-endian host.
template <typename T>
std::string npyOf(const std::string& descr, const std::string& shape, const std::vector<T>& values) {
    return npyBytes(descr, shape, values.data(), values.size() * sizeof(T));
}

// Returns the message of the SceneError that `read` throws. Without an error it returns a text
// that none of the expected messages occurs in, so the check fails readably. An exception of
// another type passes through and fails the test.
std::string failureOf(const std::function<void()>& read) {
    try {
        read();
    } catch (const SceneError& error) {
        return error.what();
    }
    return "no error";
}

// The three files differ in element type and in shape: two dimensions, the one-element tuple
// "(3,)" and a single row. Doubles come back as floats, and int32 values as unsigned indices.
TEST(NpyReader, ReadsEveryElementTypeInCOrder) {
    TemporaryDirectory directory;
    const auto f4 = directory.write("f4.npy", npyOf<float>("<f4", "(2, 2)", {1.5f, -2.0f, 3.0f, 4.25f}));
    const auto f8 = directory.write("f8.npy", npyOf<double>("<f8", "(3,)", {0.5, 1e3, -7.0}));
    const auto i4 = directory.write("i4.npy", npyOf<int32_t>("<i4", "(1, 3)", {0, 7, 2}));

    const NpyArray floats = readNpy(f4);
    EXPECT_THAT(floats.shape, ElementsAre(2u, 2u));
    EXPECT_THAT(floats.floats(f4), ElementsAre(1.5f, -2.0f, 3.0f, 4.25f));
    EXPECT_THAT(readNpy(f8).floats(f8), ElementsAre(0.5f, 1000.0f, -7.0f));
    EXPECT_THAT(readNpy(i4).indices(i4), ElementsAre(0u, 7u, 2u));
}

TEST(NpyReader, RefusesWhatItCannotRead) {
    TemporaryDirectory directory;
    // 16 bytes, enough for the four floats that two of the cases declare. The truncated case
    // declares 8 floats, or 32 bytes, over the same data.
    const float data[4] = {};
    const struct {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"magic.npy", "not an array at all", "not a .npy file"},
        {"fortran.npy", npyBytes("<f4", "(2, 2)", data, sizeof data, "True"), "Fortran-order"},
        {"big_endian.npy", npyBytes(">f4", "(4,)", data, sizeof data), "unsupported .npy element type '>f4'"},
        {"truncated.npy", npyBytes("<f4", "(8,)", data, sizeof data), "fewer elements than its shape"},
    };
    for (const auto& each : cases) {
        const auto file = directory.write(each.name, each.bytes);
        EXPECT_THAT(failureOf([&] { readNpy(file); }), HasSubstr(each.message)) << each.name;
    }
    // A missing file must end in a SceneError as well, not in an empty array.
    EXPECT_THAT(failureOf([&] { readNpy(directory.path() / "absent.npy"); }), HasSubstr("cannot open"));
}

// The bad value stands second in both files, so "element 1" also shows that elements count from 0.
// Converted without a check, -1 would become 4294967295 and 1.5 would become 1.
TEST(NpyReader, IndexArraysRefuseNegativeAndFractionalValues) {
    TemporaryDirectory directory;
    const auto negative = directory.write("negative.npy", npyOf<int32_t>("<i4", "(2,)", {1, -1}));
    const auto fractional = directory.write("fractional.npy", npyOf<float>("<f4", "(2,)", {1.0f, 1.5f}));
    EXPECT_THAT(failureOf([&] { readNpy(negative).indices(negative); }), HasSubstr("element 1"));
    EXPECT_THAT(failureOf([&] { readNpy(fractional).indices(fractional); }), HasSubstr("element 1"));
}

TEST(ObjReader, CutsPolygonsIntoFansAndResolvesRelativeIndices) {
    TemporaryDirectory directory;
    // The first face mixes the corner forms v/vt/vn, v//vn and v. In the second, negative indices
    // count back from the last of the 4 vertices: -4, -2 and -1 are 0, 2 and 3. The `g` and
    // `usemtl` lines must not disturb the reading.
    const auto file = directory.write("quad.obj",
                                      "# a quad and a triangle given with relative indices\n"
                                      "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                                      "vt 0 0\nvn 0 0 1\n"
                                      "g quad\nusemtl none\n"
                                      "f 1/1/1 2/1/1 3//1 4\n"
                                      "f -4 -2 -1\n");
    const TriangleMesh mesh = readObj(file);
    EXPECT_EQ(12u, mesh.vertices.size());
    // The quad becomes (0, 1, 2) and (0, 2, 3), a fan around its first corner; the last three
    // indices are the triangle.
    EXPECT_THAT(mesh.faces, ElementsAre(0u, 1u, 2u, 0u, 2u, 3u, 0u, 2u, 3u));
}

TEST(ObjReader, ReadsNormalsAndTextureCoordinatesWithTheirOwnIndices) {
    TemporaryDirectory directory;
    // A corner is vertex/texture coordinate/normal. In the last one, -1 is the fourth texture
    // coordinate and -2 the first of two normals.
    const auto file = directory.write("quad.obj",
                                      "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                                      "vn 0 0 1\nvn 0 1 0\n"
                                      "vt 0 0\nvt 1 0\nvt 1 1\nvt 0.25 0.75\n"
                                      "f 1/1/2 2/2/1 3/3/1 4/-1/-2\n");
    const TriangleMesh mesh = readObj(file);
    EXPECT_THAT(mesh.faces, ElementsAre(0u, 1u, 2u, 0u, 2u, 3u));
    EXPECT_THAT(mesh.normals, ElementsAre(0, 0, 1, 0, 1, 0));
    // The quad's corners use normals 1, 0, 0, 0, and these are cut into the same fan as the
    // vertices: (1, 0, 0) and (1, 0, 0).
    EXPECT_THAT(mesh.normalFaces, ElementsAre(1u, 0u, 0u, 1u, 0u, 0u));
    EXPECT_THAT(mesh.uvFaces, ElementsAre(0u, 1u, 2u, 0u, 2u, 3u));
    // v is stored as 1 - v: the file's (0.25, 0.75) becomes (0.25, 0.25).
    EXPECT_THAT(mesh.uvs, ElementsAre(0, 1, 1, 1, 1, 0, 0.25f, 0.25f)) << "v counts down from the top row";
}

TEST(ObjReader, DropsNormalsOrTextureCoordinatesThatSomeCornerLacks) {
    TemporaryDirectory directory;
    // There is one normal and one texture coordinate, so an index of 2 names something that is not
    // there.
    const std::string vertices = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvn 0 0 1\nvt 0 0\n";
    // One corner without an attribute drops it for the whole mesh: in the second case the first
    // face has both, the second face has neither, and both are gone. The two attributes are judged
    // apart, as the last four cases show.
    const struct {
        const char* faces;
        bool normals, uvs;
    } cases[] = {
        {"f 1/1/1 2/1/1 3/1/1\n", true, true},
        {"f 1/1/1 2/1/1 3/1/1\nf 1 3 4\n", false, false},
        {"f 1//1 2//1 3//1 4//1\n", true, false},
        {"f 1/1 2/1 3/1\n", false, true},
        {"f 1/1/1 2/1/1 3/1/2\n", false, true},  // names a normal that is not there
        {"f 1/2/1 2/1/1 3/1/1\n", true, false},
    };
    for (const auto& each : cases) {
        const TriangleMesh mesh = readObj(directory.write("mesh.obj", vertices + each.faces));
        // The values and their index lists must go together, since indices without values would
        // point at nothing.
        EXPECT_EQ(each.normals, !mesh.normals.empty()) << each.faces;
        EXPECT_EQ(each.normals, !mesh.normalFaces.empty()) << each.faces;
        EXPECT_EQ(each.uvs, !mesh.uvs.empty()) << each.faces;
        EXPECT_EQ(each.uvs, mesh.uvFaces.size() == mesh.faces.size()) << each.faces;
    }
}

TEST(ObjReader, NamesTheLineOfAMalformedEntry) {
    TemporaryDirectory directory;
    // Lines count from 1, and the message names the line of the bad entry, not the last one read.
    // OBJ indices count from 1 too, so 0 names no vertex, and neither does 4 when there are three.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"v 0 0 0\nv 1 0\n", ":2: a vertex needs three finite coordinates"},
        {"v 0 0 0\nv 1 0 0\nf 1 2\n", ":3: a face needs at least three corners"},
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n", ":4: face corner 4 names no vertex"},
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 0\n", ":4: face corner 0 names no vertex"},
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 x\n", ":4: bad face corner 'x'"},
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3/x\n", ":4: bad face corner '3/x'"},
        {"v 0 0 0\nvn 0 1\n", ":2: a normal needs three finite coordinates"},
        {"v 0 0 0\nvt 0\n", ":2: a texture coordinate needs two finite numbers"},
    };
    for (const auto& each : cases) {
        const auto file = directory.write("bad.obj", each.text);
        EXPECT_THAT(failureOf([&] { readObj(file); }), HasSubstr(each.message)) << each.text;
    }
}

// Parses a JSON text and hands it to the array readers under the path "scene.data", with which the
// expected messages begin. Googletest builds a new fixture for each test, so no files carry over.
class NumericArrays : public testing::Test {
protected:
    // The parsed value goes into a member, not a local, so it is still there after the call.
    // `components` is the number of values per element, such as 3 for a position.
    std::vector<float> floats(const std::string& json, size_t components) {
        m_json = nlohmann::json::parse(json);
        return readFloats(JsonField(m_json, "scene.data"), components, m_files);
    }
    std::vector<uint32_t> indices(const std::string& json, size_t components) {
        m_json = nlohmann::json::parse(json);
        return readIndices(JsonField(m_json, "scene.data"), components, m_files);
    }

    // Must stay above m_files, which is built from its path: members are initialised in the order
    // of declaration.
    TemporaryDirectory m_directory;
    // No scene.json is written by these tests; the path gives the folder against which file names
    // are resolved.
    SceneFiles m_files{m_directory.path() / "scene.json"};
    nlohmann::json m_json;
};

// Both ways of writing give the same flat list; the inner arrays leave no trace in the result.
TEST_F(NumericArrays, InlineArraysAreFlatOrOneInnerArrayPerElement) {
    EXPECT_THAT(floats("[1, 2, 3, 4, 5, 6]", 3), ElementsAre(1, 2, 3, 4, 5, 6));
    EXPECT_THAT(floats("[[1, 2, 3], [4, 5, 6.5]]", 3), ElementsAre(1, 2, 3, 4, 5, 6.5f));
    EXPECT_THAT(indices("[[0, 1, 2], [2, 3, 0]]", 3), ElementsAre(0u, 1u, 2u, 2u, 3u, 0u));
}

TEST_F(NumericArrays, FilesResolveAgainstTheSceneDirectory) {
    // The .f32 file is bare floats without a header, while the .npy file holds doubles that are
    // narrowed. The values are exact in both types, so they can be compared exactly.
    const float raw[] = {0.5f, 1.5f};
    m_directory.write("values.f32", std::string(reinterpret_cast<const char*>(raw), sizeof raw));
    m_directory.write("values.npy", npyOf<double>("<f8", "(2,)", {2.5, 3.5}));
    EXPECT_THAT(floats("\"values.f32\"", 1), ElementsAre(0.5f, 1.5f));
    EXPECT_THAT(floats("\"values.npy\"", 2), ElementsAre(2.5f, 3.5f));
}

TEST_F(NumericArrays, ErrorsNameTheJsonPath) {
    // `integral` picks the index reader, which has stricter rules. 4294967296 is 2^32, one more
    // than a uint32_t can hold. The path ends in the position of the bad element, counted from 0,
    // or names the whole array when its length is wrong.
    const struct {
        const char* json;
        size_t components;
        bool integral;
        const char* message;
    } cases[] = {
        {"{\"x\": 1}", 1, false, "scene.data: expected an array of numbers"},
        {"[1, \"two\"]", 1, false, "scene.data[1]: expected a number"},
        {"[[1, 2], [3, 4]]", 3, false, "scene.data[0]: expected an array of 3 numbers"},
        {"[1, 2, 3, 4]", 3, false, "scene.data: expected a multiple of 3 values, found 4"},
        {"[0, -1, 2]", 3, true, "scene.data[1]: expected a non-negative integer"},
        {"[0, 1.5, 2]", 3, true, "scene.data[1]: expected a non-negative integer"},
        {"[0, 1, 4294967296]", 3, true, "scene.data[2]: expected a non-negative integer"},
    };
    for (const auto& each : cases) {
        const std::string failure = failureOf([&] {
            if (each.integral)
                indices(each.json, each.components);
            else
                floats(each.json, each.components);
        });
        EXPECT_THAT(failure, HasSubstr(each.message)) << each.json;
    }
    // The error of a missing file carries the JSON path as well as the file's name.
    EXPECT_THAT(failureOf([&] { floats("\"absent.npy\"", 1); }),
                AllOf(HasSubstr("scene.data: cannot open the file '"),
                      HasSubstr("absent.npy': no such file or directory")));
}

}  // namespace
