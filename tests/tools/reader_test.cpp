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
using testing::ElementsAre;
using testing::HasSubstr;

// A version-1 .npy file: the header padded with spaces so the data starts on a 64-byte boundary.
std::string npyBytes(const std::string& descr, const std::string& shape, const void* data, size_t bytes,
                     const std::string& order = "False") {
    std::string header = "{'descr': '" + descr + "', 'fortran_order': " + order + ", 'shape': " + shape + ", }";
    header += std::string(63 - (10 + header.size()) % 64, ' ') + "\n";
    std::string file = std::string("\x93NUMPY\x01\x00", 8);
    file += static_cast<char>(header.size() & 0xFF);
    file += static_cast<char>(header.size() >> 8);
    return file + header + std::string(static_cast<const char*>(data), bytes);
}

template <typename T>
std::string npyOf(const std::string& descr, const std::string& shape, const std::vector<T>& values) {
    return npyBytes(descr, shape, values.data(), values.size() * sizeof(T));
}

std::string failureOf(const std::function<void()>& read) {
    try {
        read();
    } catch (const SceneError& error) {
        return error.what();
    }
    return "no error";
}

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
    EXPECT_THAT(failureOf([&] { readNpy(directory.path() / "absent.npy"); }), HasSubstr("cannot open"));
}

TEST(NpyReader, IndexArraysRefuseNegativeAndFractionalValues) {
    TemporaryDirectory directory;
    const auto negative = directory.write("negative.npy", npyOf<int32_t>("<i4", "(2,)", {1, -1}));
    const auto fractional = directory.write("fractional.npy", npyOf<float>("<f4", "(2,)", {1.0f, 1.5f}));
    EXPECT_THAT(failureOf([&] { readNpy(negative).indices(negative); }), HasSubstr("element 1"));
    EXPECT_THAT(failureOf([&] { readNpy(fractional).indices(fractional); }), HasSubstr("element 1"));
}

TEST(ObjReader, CutsPolygonsIntoFansAndResolvesRelativeIndices) {
    TemporaryDirectory directory;
    const auto file = directory.write("quad.obj",
                                      "# a quad and a triangle given with relative indices\n"
                                      "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                                      "vt 0 0\nvn 0 0 1\n"
                                      "g quad\nusemtl none\n"
                                      "f 1/1/1 2/1/1 3//1 4\n"
                                      "f -4 -2 -1\n");
    const TriangleMesh mesh = readObj(file);
    EXPECT_EQ(12u, mesh.vertices.size());
    EXPECT_THAT(mesh.faces, ElementsAre(0u, 1u, 2u, 0u, 2u, 3u, 0u, 2u, 3u));
}

TEST(ObjReader, NamesTheLineOfAMalformedEntry) {
    TemporaryDirectory directory;
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"v 0 0 0\nv 1 0\n", ":2: a vertex needs three finite coordinates"},
        {"v 0 0 0\nv 1 0 0\nf 1 2\n", ":3: a face needs at least three corners"},
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n", ":4: face corner 4 names no vertex"},
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 0\n", ":4: face corner 0 names no vertex"},
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 x\n", ":4: bad face corner 'x'"},
    };
    for (const auto& each : cases) {
        const auto file = directory.write("bad.obj", each.text);
        EXPECT_THAT(failureOf([&] { readObj(file); }), HasSubstr(each.message)) << each.text;
    }
}

class NumericArrays : public testing::Test {
protected:
    std::vector<float> floats(const std::string& json, size_t components) {
        m_json = nlohmann::json::parse(json);
        return readFloats(JsonField(m_json, "scene.data"), components, m_files);
    }
    std::vector<uint32_t> indices(const std::string& json, size_t components) {
        m_json = nlohmann::json::parse(json);
        return readIndices(JsonField(m_json, "scene.data"), components, m_files);
    }

    TemporaryDirectory m_directory;
    SceneFiles m_files{m_directory.path() / "scene.json"};
    nlohmann::json m_json;
};

TEST_F(NumericArrays, InlineArraysAreFlatOrOneInnerArrayPerElement) {
    EXPECT_THAT(floats("[1, 2, 3, 4, 5, 6]", 3), ElementsAre(1, 2, 3, 4, 5, 6));
    EXPECT_THAT(floats("[[1, 2, 3], [4, 5, 6.5]]", 3), ElementsAre(1, 2, 3, 4, 5, 6.5f));
    EXPECT_THAT(indices("[[0, 1, 2], [2, 3, 0]]", 3), ElementsAre(0u, 1u, 2u, 2u, 3u, 0u));
}

TEST_F(NumericArrays, FilesResolveAgainstTheSceneDirectory) {
    const float raw[] = {0.5f, 1.5f};
    m_directory.write("values.f32", std::string(reinterpret_cast<const char*>(raw), sizeof raw));
    m_directory.write("values.npy", npyOf<double>("<f8", "(2,)", {2.5, 3.5}));
    EXPECT_THAT(floats("\"values.f32\"", 1), ElementsAre(0.5f, 1.5f));
    EXPECT_THAT(floats("\"values.npy\"", 2), ElementsAre(2.5f, 3.5f));
}

TEST_F(NumericArrays, ErrorsNameTheJsonPath) {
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
    EXPECT_THAT(failureOf([&] { floats("\"absent.npy\"", 1); }), HasSubstr("absent.npy: cannot open the file"));
}

}  // namespace
