// The exported geometry functions of the built libquillray7.so: ids, unknown instances and
// geometries, reported failures, and what deletion leaves behind.
#include "api/api_helpers.h"

#include <qr7cpu/runtime.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace {

using qr7test::capturedStdout;

// Functions that create a geometry return this value on failure, while uploads, setters, downloads
// and deletions answer 0, so the expectations below must not mix the two.
constexpr uint32_t kFailed = 0xFFFFFFFFu;
// A program name joins a file and an entry point with "::". An intersection program name without
// that separator is rejected, which the first test relies on.
constexpr const char* kProgram = "dummy7_chit.cu::__closesthit__dummy";
constexpr const char* kIntersection = "dummy7_isec.cu::__intersection__dummy";

// Gives a test its own instance with one material on two CPU devices. TearDown destroys the
// instance first and then requires both devices to hold no bytes, so a test that makes the library
// leak device memory fails there even if its own checks pass.
class GeometryApiTest : public testing::Test {
protected:
    void SetUp() override {
        // Has to be set before the tracer is created, because the tests and TearDown read the
        // memory counters of devices 0 and 1.
        setenv("QUILLRAY_CPU_DEVICES", "2", 1);
        capturedStdout([&] {
            id = qr7test::createTracer();
            material = ApiSetupMaterial(id, kProgram, kProgram, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr,
                                        nullptr, 0, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                                        0, 0, nullptr);
        });
        // Checked outside the lambda on purpose: a fatal assertion inside it would return from the
        // lambda alone and SetUp would carry on.
        ASSERT_NE(0u, id);
        ASSERT_NE(0u, material);
    }

    void TearDown() override {
        EXPECT_EQ(1u, ApiDestroyPathTracer(id, nullptr));
        for (int device = 0; device < 2; ++device)
            EXPECT_EQ(0u, qr7cpu::liveDeviceBytes(device)) << "device " << device;
    }

    // The two vectors run in parallel, a buffer id and its element size in bytes, so they must
    // have equal length. The default declares buffer 0 with three floats per vertex and buffer 2
    // with three 32-bit indices per face.
    uint32_t triangles(std::vector<uint32_t> ids = {0, 2}, std::vector<uint32_t> sizes = {12, 12}) {
        return ApiSetupTrianglesGeometry(id, 10, ids.data(), sizes.data(), uint32_t(ids.size()), material, nullptr);
    }
    // By default a particle has a 12-byte centre in buffer 0 and a 4-byte radius in buffer 4;
    // buffer 2 stays undeclared, which the read-back test uses.
    uint32_t particles(std::vector<uint32_t> ids = {0, 4}, std::vector<uint32_t> sizes = {12, 4}) {
        return ApiSetupPrimitivesGeometry(id, 1, kIntersection, ids.data(), sizes.data(), uint32_t(ids.size()),
                                          material, nullptr);
    }

    uint32_t id = 0;
    uint32_t material = 0;
    // Starts non-empty so that an empty string after a call proves the call cleared the text,
    // rather than never having touched it.
    char error[16384] = "stale";
};

// The id sequence is the point: the first mesh is 1, the curve with a bad material uses up 2, the
// next mesh is 3, two failed primitives use up 4 and 5, and the particles get 6. An out-of-range
// buffer id is refused before an id is taken, so the last mesh is 7. Reordering or adding
// creations shifts these numbers.
TEST_F(GeometryApiTest, IdsStartAtOneAndFailedCreationsConsumeTheirs) {
    EXPECT_EQ(1u, triangles());
    const uint32_t ids[] = {0}, sizes[] = {12};

    // A failed creation is reported twice: on stdout with an "err: " prefix and a newline, and in
    // the caller's buffer as the bare message.
    EXPECT_EQ("err: Material not found.\n", capturedStdout([&] {
                  EXPECT_EQ(kFailed, ApiSetupBSplinesGeometry(id, 11, ids, sizes, 1, material + 100, error));
              }));
    EXPECT_STREQ("Material not found.", error);
    EXPECT_EQ(3u, triangles());

    EXPECT_EQ("err: IS program name not valid.\n", capturedStdout([&] {
                  EXPECT_EQ(kFailed, ApiSetupPrimitivesGeometry(id, 1, "no_separator", ids, sizes, 1, material, error));
              }));
    EXPECT_STREQ("IS program name not valid.", error);
    capturedStdout([&] {
        EXPECT_EQ(kFailed, ApiSetupPrimitivesGeometry(id, 1, "absent_file.cu::__intersection__x", ids, sizes, 1,
                                                      material, error));
    });
    EXPECT_STRNE("", error) << "the program lookup's failure";
    EXPECT_EQ(6u, particles());

    // The valid buffer 0 beside the bad id shows that one bad entry rejects the whole declaration.
    const uint32_t badIds[] = {0, 7}, badSizes[] = {12, 4};
    EXPECT_EQ("err: Buffer id 7 is out of range (0 to 6).\n", capturedStdout([&] {
                  EXPECT_EQ(kFailed, ApiSetupTrianglesGeometry(id, 10, badIds, badSizes, 2, material, error));
              }));
    EXPECT_STREQ("Buffer id 7 is out of range (0 to 6).", error);
    EXPECT_EQ(7u, triangles()) << "a rejected declaration takes no id";
}

TEST_F(GeometryApiTest, AnUnknownInstanceChangesNothingAndSaysNothing) {
    const uint32_t other = id + 1;
    const uint32_t ids[] = {0}, sizes[] = {12}, bufferIds[] = {0};
    const float point[3] = {};
    const void* data[] = {point};
    const std::string printed = capturedStdout([&] {
        // This call gets the stale text and must empty it; the other creations pass a null error
        // pointer, which has to be accepted as well.
        EXPECT_EQ(kFailed, ApiSetupTrianglesGeometry(other, 10, ids, sizes, 1, material, error));
        EXPECT_STREQ("", error);
        EXPECT_EQ(kFailed, ApiSetupBSplinesGeometry(other, 11, ids, sizes, 1, material, nullptr));
        EXPECT_EQ(kFailed, ApiSetupPrimitivesGeometry(other, 1, kIntersection, ids, sizes, 1, material, nullptr));
        EXPECT_EQ(0u, ApiUploadGeometryMeshFaces(other, 1, point, 1, nullptr, 0, nullptr));
        EXPECT_EQ(0u, ApiUploadGeometryMeshNormals(other, 1, point, 1, nullptr, 0, nullptr));
        EXPECT_EQ(0u, ApiUploadGeometryMeshTexCoords(other, 1, point, 1, nullptr, 0, nullptr));
        EXPECT_EQ(0u, ApiUploadGeometryBSplineIdx(other, 1, point, 1, nullptr));
        EXPECT_EQ(0u, ApiUploadGeometryBuffers(other, 1, 1, bufferIds, data, 1, nullptr));
        EXPECT_EQ(0u, ApiDownloadGeometryBuffer(other, 1, 0, 0, nullptr, nullptr));
        EXPECT_EQ(0u, ApiFreeGeometryBuffer(other, 1, 0));
        EXPECT_EQ(0u, ApiSetupConstColor(other, 1, QR7Float3{1, 0, 0}));
        EXPECT_EQ(0u, ApiSetupGeometryMaterial(other, 1, material));
        EXPECT_EQ(0u, ApiSetupDisplacementTexture(other, 1, 1));
        EXPECT_EQ(0u, ApiDeleteGeometry(other, 1, nullptr));
    });
    EXPECT_EQ("", printed);
}

// The ids are passed as 4, 0. Taken in the caller's order, the undeclared 4 would stop the upload
// before buffer 0 was filled; finding the centres in buffer 0 afterwards proves the sorting. It
// also shows that a failed upload keeps what was written before the failure.
TEST_F(GeometryApiTest, BuffersGoUpInAscendingOrderUntilOneIsUndeclared) {
    const uint32_t geometry = particles({0}, {12});
    const float centres[6] = {1, 2, 3, 4, 5, 6};
    const uint32_t ids[] = {4, 0};
    const void* data[] = {centres, centres};
    EXPECT_EQ("upload failed.\n",
              capturedStdout([&] { EXPECT_EQ(0u, ApiUploadGeometryBuffers(id, geometry, 2, ids, data, 2, error)); }));
    // An id that is in range but undeclared is reported on stdout alone, and the caller's text is
    // left empty. An out-of-range id, tested further down, fills both.
    EXPECT_STREQ("", error);
    float copy[6] = {};
    EXPECT_EQ(1u, ApiDownloadGeometryBuffer(id, geometry, 0, 0, copy, error));
    // Two centres of three floats make six values, so the last one arriving means both elements
    // were copied.
    EXPECT_EQ(6.0f, copy[5]) << "buffer 0 came first";
}

// Unlike the general buffer upload, which fails on an undeclared buffer, the mesh functions pass
// over it and return 1. Device memory is the evidence, since read-back is refused for meshes.
TEST_F(GeometryApiTest, MeshUploadsSkipUndeclaredBuffersAndStillSucceed) {
    const uint32_t mesh = triangles({0}, {12});
    const float vertices[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const uint32_t faces[3] = {0, 1, 2};
    // Taken after creation and before any upload, so that later growth can come from the uploads
    // alone.
    const size_t empty = qr7cpu::liveDeviceBytes(0);
    EXPECT_EQ("", capturedStdout([&] {
                  EXPECT_EQ(1u, ApiUploadGeometryMeshFaces(id, mesh, vertices, 3, faces, 1, error));
              }));
    EXPECT_STREQ("", error);
    const size_t withVertices = qr7cpu::liveDeviceBytes(0);
    EXPECT_GT(withVertices, empty) << "the declared buffer 0 took the vertices";
    EXPECT_EQ("", capturedStdout([&] {
                  EXPECT_EQ(1u, ApiUploadGeometryMeshNormals(id, mesh, vertices, 3, vertices, 3, error));
                  EXPECT_EQ(1u, ApiUploadGeometryMeshTexCoords(id, mesh, vertices, 3, vertices, 3, error));
              }));
    EXPECT_STREQ("", error);
    EXPECT_EQ(withVertices, qr7cpu::liveDeviceBytes(0)) << "buffers 3 to 6 are not declared";
}

// The range check covers the whole list before any copy starts. Buffer 0 sorts ahead of 7 and
// would otherwise have been filled, as in the ascending-order test.
TEST_F(GeometryApiTest, AnUploadToBufferSevenIsReportedAndUploadsNothing) {
    const uint32_t geometry = particles();
    const float centres[3] = {1, 2, 3};
    const uint32_t ids[] = {0, 7};
    const void* data[] = {centres, centres};
    // The upload path prints the message without the "err: " prefix that failed creations carry.
    EXPECT_EQ("Buffer id 7 is out of range (0 to 6).\n",
              capturedStdout([&] { EXPECT_EQ(0u, ApiUploadGeometryBuffers(id, geometry, 1, ids, data, 2, error)); }));
    EXPECT_STREQ("Buffer id 7 is out of range (0 to 6).", error);
    // The sentinel tells "nothing written" from "zeros written": reading an empty but declared
    // buffer returns 1 and leaves the destination as it was.
    float copy[3] = {-1, -1, -1};
    EXPECT_EQ(1u, ApiDownloadGeometryBuffer(id, geometry, 0, 0, copy, nullptr));
    EXPECT_EQ(-1.0f, copy[0]) << "an empty buffer 0 copies nothing";
}

// The boxes of particles read a centre (buffer 0) and a radius (buffer 4) per particle.
struct MissingRadiiCase {
    // Used as the suffix of the test name, so it must be unique in the table and made of letters,
    // digits and underscores, as GoogleTest requires.
    const char* name;
    uint32_t radiusCount;  // radii uploaded (0: none)
    const char* expected;  // the compile's error text
};

// GoogleTest finds this overload through the argument's namespace, so it must stay beside the
// struct; without it a failing case would be printed as raw bytes.
void PrintTo(const MissingRadiiCase& c, std::ostream* out) { *out << c.name; }

class MissingRadiiTest : public GeometryApiTest, public testing::WithParamInterface<MissingRadiiCase> {};

// Two centres need two radii of 4 bytes, 8 bytes in all. With no radii buffer 4 holds 0 bytes and
// with one it holds 4, and either way the compile names the shortfall. Once both radii are up,
// that complaint has to be gone.
TEST_P(MissingRadiiTest, TheCompileRefusesTheGeometryUntilItsRadiiArrive) {
    const MissingRadiiCase& c = GetParam();
    const uint32_t geometry = particles({0, 4}, {12, 4});
    const float centres[6] = {0, 0, 0, 1, 1, 1}, radii[2] = {0.5f, 0.5f};
    const uint32_t centreId[] = {0}, radiusId[] = {4};
    const void* centreData[] = {centres};
    const void* radiusData[] = {radii};
    ASSERT_EQ(1u, ApiUploadGeometryBuffers(id, geometry, 2, centreId, centreData, 1, error));
    if (c.radiusCount) {
        ASSERT_EQ(1u, ApiUploadGeometryBuffers(id, geometry, c.radiusCount, radiusId, radiusData, 1, error));
    }
    uint32_t compiled = 0;
    const std::string printed = capturedStdout([&] { compiled = ApiCompile(id, error); });
    EXPECT_EQ(0x901u, compiled) << printed;
    EXPECT_STREQ(c.expected, error);
    // The fixture's programs are placeholders, so the compile fails later on; not on the radii.
    ASSERT_EQ(1u, ApiUploadGeometryBuffers(id, geometry, 2, radiusId, radiusData, 1, error));
    capturedStdout([&] { ApiCompile(id, error); });
    EXPECT_EQ(std::string::npos, std::string(error).find("is not built")) << error;
}

// The texts name geometry 1 because each case runs on a new instance, whose ids start at one.
INSTANTIATE_TEST_SUITE_P(
    Table, MissingRadiiTest,
    testing::Values(
        MissingRadiiCase{"NeverUploaded", 0,
                         "Geometry 1 is not built: its buffer 4 holds 0 bytes, its primitives need 8."},
        MissingRadiiCase{"FewerThanTheCentres", 1,
                         "Geometry 1 is not built: its buffer 4 holds 4 bytes, its primitives need 8."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GeometryApiTest, ReadBackServesCustomPrimitivesOnly) {
    const float vertices[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const uint32_t mesh = triangles();
    EXPECT_EQ(1u, ApiUploadGeometryMeshFaces(id, mesh, vertices, 3, nullptr, 0, error));
    float copy[9] = {};
    EXPECT_EQ(0u, ApiDownloadGeometryBuffer(id, mesh, 0, 0, copy, error));
    // The fourth argument is the buffer id: 2 is not among the ids 0 and 4 that particles()
    // declares.
    EXPECT_EQ(0u, ApiDownloadGeometryBuffer(id, particles(), 0, 2, copy, error)) << "an undeclared buffer";
}

// The checks on mesh + 1 must come before the call to particles(), which is given exactly that id
// and would turn the unknown geometry into a known one.
TEST_F(GeometryApiTest, SettersOnKnownAndUnknownGeometries) {
    const uint32_t mesh = triangles();
    EXPECT_EQ(1u, ApiSetupConstColor(id, mesh, QR7Float3{0.2f, 0.4f, 0.6f}));
    EXPECT_EQ(0u, ApiSetupConstColor(id, mesh + 1, QR7Float3{0.2f, 0.4f, 0.6f}));
    EXPECT_EQ(1u, ApiSetupGeometryMaterial(id, mesh, material));
    EXPECT_EQ(0u, ApiSetupGeometryMaterial(id, mesh + 1, material));
    EXPECT_EQ(1u, ApiFreeGeometryBuffer(id, mesh, 5)) << "an undeclared buffer is ignored";
    EXPECT_EQ(0u, ApiFreeGeometryBuffer(id, mesh + 1, 0));
    const unsigned char texel[4] = {};
    const uint32_t textureId = ApiSetupTexture(id, 1, 1, 8, 4, 0, texel, nullptr);
    EXPECT_EQ(0u, ApiSetupDisplacementTexture(id, mesh, textureId)) << "meshes have no displacement";
    EXPECT_EQ(1u, ApiSetupDisplacementTexture(id, particles(), textureId));
    const uint32_t segments[] = {0};
    EXPECT_EQ(0u, ApiUploadGeometryBSplineIdx(id, mesh, segments, 1, error)) << "not a curve geometry";
}

// Covers the three geometry families, with buffers uploaded to each. Deletion must return 1 once
// and 0 the second time, and give back every byte on both devices.
TEST_F(GeometryApiTest, DeletingTwiceAndLeavingNothingBehind) {
    // Measured after the fixture has made its material, so the comparison at the end covers the
    // geometries alone.
    const size_t baseline0 = qr7cpu::liveDeviceBytes(0), baseline1 = qr7cpu::liveDeviceBytes(1);
    const float values[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 1};
    const uint32_t faces[3] = {0, 1, 2};
    const uint32_t mesh = triangles({0, 2, 3}, {12, 12, 12});
    ASSERT_EQ(1u, ApiUploadGeometryMeshFaces(id, mesh, values, 4, faces, 1, nullptr));
    ASSERT_EQ(1u, ApiUploadGeometryMeshNormals(id, mesh, values, 4, nullptr, 0, nullptr));
    const uint32_t curveIds[] = {0, 2, 4}, curveSizes[] = {12, 4, 4};
    const uint32_t curves = ApiSetupBSplinesGeometry(id, 13, curveIds, curveSizes, 3, material, nullptr);
    // With a count of 3, buffer 0 reads 36 of the 48 bytes in values, while buffers 2 and 4 read
    // 12 bytes each, which is all that faces holds.
    const void* curveData[] = {values, faces, values};
    ASSERT_EQ(1u, ApiUploadGeometryBuffers(id, curves, 3, curveIds, curveData, 3, nullptr));
    const uint32_t spheres = particles();
    const uint32_t sphereIds[] = {0, 4};
    const void* sphereData[] = {values, values};
    // Four centres of 12 bytes use up the 48 bytes of values, so a larger count would read past
    // the array.
    ASSERT_EQ(1u, ApiUploadGeometryBuffers(id, spheres, 4, sphereIds, sphereData, 2, nullptr));
    // Without this the final equality could hold trivially; it shows that the uploads reached the
    // second device too.
    EXPECT_LT(baseline1, qr7cpu::liveDeviceBytes(1));

    for (const uint32_t geometry : {mesh, curves, spheres}) {
        // Refilled in each round so that the empty text after the first deletion proves that this
        // call cleared it.
        std::snprintf(error, sizeof error, "stale");
        EXPECT_EQ(1u, ApiDeleteGeometry(id, geometry, error));
        EXPECT_STREQ("", error);
        EXPECT_EQ(0u, ApiDeleteGeometry(id, geometry, error)) << "already deleted";
    }
    EXPECT_EQ(baseline0, qr7cpu::liveDeviceBytes(0));
    EXPECT_EQ(baseline1, qr7cpu::liveDeviceBytes(1));
}

}  // namespace
