// Geometry element sizes, element counts, indices and upload arrays are checked against what the
// kernels, builds and programs read: a refusal carries a message, and nothing is read outside the
// host's arrays or the device buffers.
#include "api_helpers.h"

#include <quillray7/records.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using qr7test::capturedStdout;
using qr7test::createTracer;

// Returned by the geometry set-up calls on refusal. Materials, instances and uploads report
// failure with 0 instead, so the two checks must not be mixed up.
constexpr uint32_t kNoGeometry = 0xFFFFFFFFu;
constexpr const char* kDummy = "dummy7_chit.cu::__closesthit__dummy";
constexpr const char* kDummyIntersection = "dummy7_isec.cu::__intersection__dummy";

// Three packed floats, 12 bytes, so a vector of these can be uploaded as it is to a buffer
// declared with 12-byte elements.
struct Float3 {
    float x, y, z;
};

// Gives each test an instance of its own with one material, so geometry never carries over from
// one test to the next. A fatal failure in SetUp() skips the test body, but TearDown() still runs.
// The calls share `error`, so its text has to be checked before the next call that may write to
// it.
class BoundsApiTest : public testing::Test {
protected:
    void SetUp() override {
        id = createTracer();
        ASSERT_NE(0u, id);
        material = ApiSetupMaterial(id, kDummy, kDummy, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0,
                                    nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, 0, error);
        ASSERT_NE(0u, material) << error;
    }
    void TearDown() override { ApiDestroyPathTracer(id, nullptr); }

    // Returns the new geometry, or kNoGeometry with the reason in `error`. The console output is
    // captured and dropped. googletest allows one stdout capture at a time, so this must not be
    // called from inside another capturedStdout().
    uint32_t primitives(uint32_t kind, const std::vector<uint32_t>& ids, const std::vector<uint32_t>& sizes) {
        uint32_t geometry = 0;
        capturedStdout([&] {
            geometry = ApiSetupPrimitivesGeometry(id, kind, kDummyIntersection, ids.data(), sizes.data(),
                                                  uint32_t(ids.size()), material, error);
        });
        return geometry;
    }

    // Does not capture the console, unlike primitives(). `ids` and `sizes` are parallel arrays and
    // only the length of `ids` is passed on, so `sizes` must be at least as long.
    uint32_t mesh(const std::vector<uint32_t>& ids, const std::vector<uint32_t>& sizes) {
        return ApiSetupTrianglesGeometry(id, quillray::KindMesh, ids.data(), sizes.data(), uint32_t(ids.size()),
                                         material, error);
    }

    // Curves of `kind` with buffers 0, 2, 4 and `more`, and four control points on the x axis.
    uint32_t fourPointCurves(uint32_t kind, const std::vector<uint32_t>& more = {}) {
        // Only buffers 0 and 4 receive data in this helper; buffer 2 and the extra ones are
        // declared and left for the test to fill.
        std::vector<uint32_t> ids = {0, 2, 4}, sizes = {12, 4, 4};
        for (uint32_t extra : more) {
            ids.push_back(extra);
            sizes.push_back(12);
        }
        const uint32_t curves =
            ApiSetupBSplinesGeometry(id, kind, ids.data(), sizes.data(), uint32_t(ids.size()), material, error);
        // A refused declaration goes back to the caller, whose ASSERT_NE prints `error`; there is
        // no geometry to upload to.
        if (curves == kNoGeometry)
            return curves;
        const uint32_t pointIds[] = {0, 4};
        const void* pointData[] = {kFourPoints, kFourWidths};
        // The count of 4 applies to both buffers: 48 bytes of points and 16 bytes of widths.
        // EXPECT is used because googletest's ASSERT macros need a function that returns void.
        EXPECT_EQ(1u, ApiUploadGeometryBuffers(id, curves, 4, pointIds, pointData, 2, error)) << error;
        return curves;
    }

    // Also uploaded as colours by CurveColourTest, which reads up to 4 elements of 12 bytes from
    // it, so it must keep at least 12 floats.
    static constexpr float kFourPoints[12] = {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0};
    static constexpr float kFourWidths[4] = {0.1f, 0.1f, 0.1f, 0.1f};

    uint32_t id = 0;
    uint32_t material = 0;
    char error[16384] = "";
};

// ---- Element sizes ------------------------------------------------------------------------------

struct DeclarationCase {
    // Becomes the suffix of the test name, so googletest needs it unique within the table and free
    // of spaces and punctuation.
    const char* name;
    uint32_t kind;
    // Parallel arrays: sizes[i] is the element size in bytes of buffer ids[i].
    std::vector<uint32_t> ids, sizes;
    const char* message;  // null: accepted
};

// Two rules are covered. The range of 1 to 4096 bytes holds even for a buffer the kind does not
// read, such as buffer 6 in AbsurdUnreadBuffer. The exact size is demanded only of buffers the
// kind reads, so kind 9 may declare 48 and 1. In ZeroSizedRadii the expected text is that of the
// range rule, although 0 also differs from the 4 bytes that SpheresAsRead declares for buffer 4.
const DeclarationCase kDeclarations[] = {
    {"SpheresAsRead", quillray::KindParticleSet, {0, 1, 4}, {12, 12, 4}, nullptr},
    {"FourByteCentres", quillray::KindParticleSet, {0, 4}, {4, 4},
     "Buffer 0 of primitive kind 1 holds 12-byte elements, declared with 4."},
    {"ZeroSizedRadii", quillray::KindParticleSet, {0, 4}, {12, 0},
     "Element size 0 of buffer 4 is out of range (1 to 4096 bytes)."},
    {"AbsurdUnreadBuffer", quillray::KindParticleSet, {0, 4, 6}, {12, 4, 0xFFFFFFF0u},
     "Element size 4294967280 of buffer 6 is out of range (1 to 4096 bytes)."},
    {"AxesOfFourBytes", quillray::KindParticleSetTex, {0, 2, 3, 4}, {12, 12, 4, 4},
     "Buffer 3 of primitive kind 4 holds 12-byte elements, declared with 4."},
    {"BezierRadiiAsOneFloat", quillray::KindBezier, {0, 3, 4, 5, 6}, {12, 12, 4, 12, 12},
     "Buffer 4 of primitive kind 5 holds 8-byte elements, declared with 4."},
    {"ParallelogramEdgeOfEightBytes", quillray::KindParallelograms, {0, 2, 3}, {12, 8, 12},
     "Buffer 2 of primitive kind 7 holds 12-byte elements, declared with 8."},
    {"ParallelepipedW", quillray::KindParallelepipeds, {0, 2, 3, 4}, {12, 12, 12, 16},
     "Buffer 4 of primitive kind 8 holds 12-byte elements, declared with 16."},
    {"ColourOfOneFloat", quillray::KindParallelograms, {0, 1, 2, 3}, {12, 4, 12, 12},
     "Buffer 1 of primitive kind 7 holds 12-byte elements, declared with 4."},
    {"KindWithoutKernelKeepsFreeSizes", 9, {0, 2}, {48, 1}, nullptr},
};

class PrimitiveDeclarationTest : public BoundsApiTest, public testing::WithParamInterface<DeclarationCase> {};

TEST_P(PrimitiveDeclarationTest, SizesMatchWhatTheKindReads) {
    const DeclarationCase& c = GetParam();
    const uint32_t geometry = primitives(c.kind, c.ids, c.sizes);
    // A row without a message has to be accepted; `error` is then printed only if the call refuses
    // after all.
    if (!c.message) {
        EXPECT_NE(kNoGeometry, geometry) << error;
        return;
    }
    EXPECT_EQ(kNoGeometry, geometry);
    // Compares the whole text, so a changed wording, buffer number or size in the library's
    // message fails here.
    EXPECT_STREQ(c.message, error);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PrimitiveDeclarationTest, testing::ValuesIn(kDeclarations),
                         [](const auto& info) { return std::string(info.param.name); });

// The range rule applies to the other two set-up functions as well. The mesh has its second buffer
// at fault and the curves their first, which shows that the message names the offending buffer and
// not a fixed one.
TEST_F(BoundsApiTest, MeshesAndCurvesRefuseZeroAndAbsurdSizes) {
    EXPECT_EQ(kNoGeometry, mesh({0, 2}, {12, 0}));
    EXPECT_STREQ("Element size 0 of buffer 2 is out of range (1 to 4096 bytes).", error);
    const uint32_t ids[] = {0, 2}, sizes[] = {0xFFFFFFF0u, 4};
    capturedStdout([&] { EXPECT_EQ(kNoGeometry, ApiSetupBSplinesGeometry(id, 11, ids, sizes, 2, material, error)); });
    EXPECT_STREQ("Element size 4294967280 of buffer 0 is out of range (1 to 4096 bytes).", error);
}

// ---- Element counts at compile time -------------------------------------------------------------

struct CountCase {
    const char* name;
    uint32_t centres, radii, colours;  // elements uploaded; radii 0: buffer 4 never uploaded
    const char* line;                  // the compile's error text; null: the builds succeed
};

// Each row declares 4-byte radii and 12-byte colours, and the need follows the 3 centres: 3 * 4 =
// 12 bytes of radii and 3 * 12 = 36 bytes of colours. One radius gives 4 bytes and two colours
// give 24, so both are refused. Colours may be left out altogether, but not uploaded in part;
// radii may not be missing at all.
const CountCase kCounts[] = {
    {"EveryBufferPerPrimitive", 3, 3, 3, nullptr},
    {"NoColours", 3, 3, 0, nullptr},
    {"FewerRadii", 3, 1, 0, "Geometry 1 is not built: its buffer 4 holds 4 bytes, its primitives need 12."},
    {"NoRadii", 3, 0, 0, "Geometry 1 is not built: its buffer 4 holds 0 bytes, its primitives need 12."},
    {"FewerColours", 3, 3, 2, "Geometry 1 is not built: its buffer 1 holds 24 bytes, its primitives need 36."},
};

class PrimitiveCountTest : public BoundsApiTest, public testing::WithParamInterface<CountCase> {};

// Uploads accept any count, so a mismatch between buffers can only show once the geometry is
// built. The test therefore uploads the row's counts first and looks for the refusal in the
// compile.
TEST_P(PrimitiveCountTest, EveryBufferTheKernelReadsHoldsOneElementPerPrimitive) {
    const CountCase& c = GetParam();
    const uint32_t geometry = primitives(quillray::KindParticleSet, {0, 1, 4}, {12, 12, 4});
    ASSERT_NE(kNoGeometry, geometry) << error;
    // Serves as centres and as colours, so a row may ask for at most 3 of either.
    const std::vector<Float3> points(3, Float3{1, 2, 3});
    const std::vector<float> radii(3, 0.5f);
    // The ASSERT inside returns from the lambda only: after a failed upload the test is marked as
    // failed but goes on to the next call.
    const auto upload = [&](uint32_t bufferId, const void* data, uint32_t count) {
        if (count == 0)
            return;
        // The addresses of `bufferId` and `data` act as arrays of one entry, matching the buffer
        // count of 1.
        ASSERT_EQ(1u, ApiUploadGeometryBuffers(id, geometry, count, &bufferId, &data, 1, error)) << error;
    };
    upload(0, points.data(), c.centres);
    upload(4, radii.data(), c.radii);
    upload(1, points.data(), c.colours);
    uint32_t result = 0;
    const std::string console = capturedStdout([&] { result = ApiCompile(id, error); });
    // Without a camera the compile fails later, at the pipeline; the builds come first.
    if (!c.line) {
        // The return value cannot tell success here, so the absence of the build failure line on
        // the console is what counts.
        EXPECT_EQ(std::string::npos, console.find("preprocessing/GAS failed")) << console;
        return;
    }
    EXPECT_EQ(0x901u, result) << console;
    EXPECT_STREQ(c.line, error);
}

INSTANTIATE_TEST_SUITE_P(Buffers, PrimitiveCountTest, testing::ValuesIn(kCounts),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Indices ------------------------------------------------------------------------------------

using AttributeUpload = uint32_t (*)(uint32_t, uint32_t, const void*, uint32_t, const void*, uint32_t, char*);

struct AttributeCase {
    const char* name;
    AttributeUpload upload;
    // Bytes per value, 12 for normals and 8 for texture coordinates; it sets how many floats the
    // test allocates.
    uint32_t valueBytes;
    bool valuesInTheSameCall;  // else uploaded first, on their own
    // The test always passes a count of 2 triangles, so each row needs exactly six indices.
    std::vector<uint32_t> corners;
    const char* message;  // null: accepted
};

// Four values are uploaded, so 3 is the highest valid index. Corner i belongs to triangle i / 3:
// the 4 in NormalBeyondTheNormals is corner 4, hence triangle 1. HugeNormalIndex guards against a
// check written as index + 1 > count, where 0xFFFFFFFF + 1 wraps to 0 and passes.
const AttributeCase kAttributes[] = {
    {"NormalsInRange", ApiUploadGeometryMeshNormals, 12, true, {0, 1, 2, 3, 2, 1}, nullptr},
    {"NormalBeyondTheNormals", ApiUploadGeometryMeshNormals, 12, true, {0, 1, 2, 3, 4, 1},
     "Normal index 4 of triangle 1 is out of range (4 normals)."},
    {"NormalIndexAgainstNormalsUploadedBefore", ApiUploadGeometryMeshNormals, 12, false, {0, 1, 2, 0, 0, 9},
     "Normal index 9 of triangle 1 is out of range (4 normals)."},
    {"HugeNormalIndex", ApiUploadGeometryMeshNormals, 12, true, {0xFFFFFFFFu, 1, 2, 0, 1, 2},
     "Normal index 4294967295 of triangle 0 is out of range (4 normals)."},
    {"TexCoordsInRange", ApiUploadGeometryMeshTexCoords, 8, false, {3, 2, 1, 0, 0, 0}, nullptr},
    {"TexCoordBeyondTheTexCoords", ApiUploadGeometryMeshTexCoords, 8, true, {0, 1, 2, 3, 7, 1},
     "Texture coordinate index 7 of triangle 1 is out of range (4 texture coordinates)."},
};

class MeshAttributeTest : public BoundsApiTest, public testing::WithParamInterface<AttributeCase> {};

// Indices are checked against the values given in the same call or, if that call brings none,
// against those already stored. The row's flag selects which of the two ways is used.
TEST_P(MeshAttributeTest, CornerIndicesNameUploadedValues) {
    const AttributeCase& c = GetParam();
    const uint32_t geometry = mesh({0, 2, 3, 4, 5, 6}, {12, 12, 12, 12, 8, 12});
    ASSERT_NE(kNoGeometry, geometry) << error;
    const std::vector<Float3> vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    const uint32_t faces[] = {0, 1, 2, 3, 2, 1};
    ASSERT_EQ(1u, ApiUploadGeometryMeshFaces(id, geometry, vertices.data(), 4, faces, 2, error)) << error;
    // 4 * 12 / 4 = 12 floats for normals and 4 * 8 / 4 = 8 for texture coordinates. Their contents
    // do not matter, only how many there are.
    const std::vector<float> values(4 * c.valueBytes / sizeof(float), 0.5f);
    if (!c.valuesInTheSameCall) {
        ASSERT_EQ(1u, c.upload(id, geometry, values.data(), 4, nullptr, 0, error)) << error;
    }
    // With the values uploaded before, this call passes null and 0 for them, which must leave the
    // stored four in place for the index check.
    const uint32_t result = c.upload(id, geometry, c.valuesInTheSameCall ? values.data() : nullptr,
                                     c.valuesInTheSameCall ? 4 : 0, c.corners.data(), 2, error);
    if (!c.message) {
        EXPECT_EQ(1u, result) << error;
        return;
    }
    EXPECT_EQ(0u, result);
    EXPECT_STREQ(c.message, error);
}

INSTANTIATE_TEST_SUITE_P(Attributes, MeshAttributeTest, testing::ValuesIn(kAttributes),
                         [](const auto& info) { return std::string(info.param.name); });

// What the upload of an attribute cannot see: later uploads, the faces standing in for missing
// corner triplets, uploads through the generic function. The compile checks what the programs read.
struct MeshReadCase {
    const char* name;
    // Taken from the four vertices, so at most 4; the same limit holds for `normalsAfter` and
    // `colours`.
    uint32_t normals;                 // normals uploaded first
    std::vector<uint32_t> corners;    // their corner triplets (buffer 4), empty: none
    uint32_t normalsAfter;            // normals uploaded again afterwards, 0: none
    std::vector<uint32_t> uvCorners;  // written to buffer 6 through ApiUploadGeometryBuffers
    uint32_t colours;                 // buffer 1
    // Searched for within the console output, so it can leave out the start of the line.
    const char* line;                 // null: the attributes are in range
};

// The faces are {0, 1, 2} and {3, 2, 1}. Without corner triplets they index the normals too, so
// with 3 normals the 3 at corner 0 of triangle 1 is the first index out of range. With explicit
// corners and the normals cut to 2, the first is already the 2 at corner 2 of triangle 0.
const MeshReadCase kMeshReads[] = {
    {"Consistent", 4, {0, 1, 2, 3, 2, 1}, 0, {0, 1, 2, 3, 2, 1}, 2, nullptr},
    {"FacesIndexTheNormals", 4, {}, 0, {}, 0, nullptr},
    {"FewerNormalsThanTheFacesName", 3, {}, 0, {}, 0,
     "corner 0 of triangle 1 names element 3 of buffer 3, which holds 3."},
    {"NormalsShrunkAfterTheirCorners", 4, {0, 1, 2, 3, 2, 1}, 2, {}, 0,
     "corner 2 of triangle 0 names element 2 of buffer 3, which holds 2."},
    {"TexCoordCornersThroughTheGenericUpload", 4, {}, 0, {0, 1, 2, 9, 2, 1}, 0,
     "corner 0 of triangle 1 names element 9 of buffer 5, which holds 4."},
    {"FewerColoursThanTriangles", 4, {}, 0, {}, 1, "buffer 1 holds fewer colours than the 2 triangles."},
};

class MeshReadTest : public BoundsApiTest, public testing::WithParamInterface<MeshReadCase> {};

// Every upload must succeed, even those that leave the mesh inconsistent; the refusal is expected
// from the compile alone.
TEST_P(MeshReadTest, TheCompileRefusesReadsOutsideTheBuffers) {
    const MeshReadCase& c = GetParam();
    const uint32_t geometry = mesh({0, 1, 2, 3, 4, 5, 6}, {12, 12, 12, 12, 12, 8, 12});
    ASSERT_NE(kNoGeometry, geometry) << error;
    const std::vector<Float3> vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    const uint32_t faces[] = {0, 1, 2, 3, 2, 1};
    ASSERT_EQ(1u, ApiUploadGeometryMeshFaces(id, geometry, vertices.data(), 4, faces, 2, error)) << error;
    // The upload takes the number of triplets, so six corner indices become 2, and an empty list
    // becomes 0.
    ASSERT_EQ(1u, ApiUploadGeometryMeshNormals(id, geometry, vertices.data(), c.normals, c.corners.data(),
                                               uint32_t(c.corners.size() / 3), error))
        << error;
    // Replaces the normals but passes no corners, so the triplets stored before now point past the
    // shorter buffer.
    if (c.normalsAfter != 0) {
        ASSERT_EQ(1u, ApiUploadGeometryMeshNormals(id, geometry, vertices.data(), c.normalsAfter, nullptr, 0, error));
    }
    const std::vector<float> uvs(8, 0.5f);
    if (!c.uvCorners.empty()) {
        const uint32_t ids[] = {5, 6};
        ASSERT_EQ(1u, ApiUploadGeometryMeshTexCoords(id, geometry, uvs.data(), 4, nullptr, 0, error)) << error;
        const void* data[] = {c.uvCorners.data()};
        // `ids + 1` selects buffer 6 alone, with 2 elements of three indices each. This route
        // accepts the index 9 although buffer 5 holds 4 pairs, which leaves it for the compile to
        // find.
        ASSERT_EQ(1u, ApiUploadGeometryBuffers(id, geometry, 2, ids + 1, data, 1, error)) << error;
    }
    if (c.colours != 0) {
        const uint32_t colourId = 1;
        const void* data[] = {vertices.data()};
        ASSERT_EQ(1u, ApiUploadGeometryBuffers(id, geometry, c.colours, &colourId, data, 1, error)) << error;
    }
    uint32_t result = 0;
    const std::string console = capturedStdout([&] { result = ApiCompile(id, error); });
    if (!c.line) {
        // As no camera is set, the result is not tested for accepted rows; only the attribute
        // message must be absent.
        EXPECT_EQ(std::string::npos, console.find("mesh attributes out of range")) << console;
        return;
    }
    // Out-of-range attributes make the compile return 0, unlike a failed build, which
    // PrimitiveCountTest sees as 0x901. The details are looked up on the console.
    EXPECT_EQ(0u, result) << error;
    EXPECT_NE(std::string::npos, console.find(c.line)) << console;
    EXPECT_NE(std::string::npos, console.find("compile: mesh attributes out of range.")) << console;
}

INSTANTIATE_TEST_SUITE_P(Meshes, MeshReadTest, testing::ValuesIn(kMeshReads),
                         [](const auto& info) { return std::string(info.param.name); });

struct SegmentCase {
    uint32_t kind;
    // Equals 4 minus the points a segment uses: 2 for linear (two points), 1 for quadratic
    // (three), 0 for cubic (four).
    uint32_t lastStart;    // of four control points: the last segment start that fits
};

class SegmentStartTest : public BoundsApiTest, public testing::WithParamInterface<SegmentCase> {};

// Tests both sides of the limit: the last start that fits is accepted and the next one refused.
// For linear curves, start 2 uses points 2 and 3, while start 3 would need point 4, which does not
// exist.
TEST_P(SegmentStartTest, SegmentsLeaveRoomForTheirControlPoints) {
    const SegmentCase& c = GetParam();
    const uint32_t curves = fourPointCurves(c.kind);
    ASSERT_NE(kNoGeometry, curves) << error;

    // For the cubic kind both starts are 0, so repeated starts have to be accepted too.
    const uint32_t fitting[] = {0, c.lastStart};
    EXPECT_EQ(1u, ApiUploadGeometryBSplineIdx(id, curves, fitting, 2, error)) << error;
    const uint32_t beyond[] = {0, c.lastStart + 1};
    capturedStdout([&] { EXPECT_EQ(0u, ApiUploadGeometryBSplineIdx(id, curves, beyond, 2, error)); });
    // For linear curves this gives "Segment 1 starts at control point 3: its 2 points run past the
    // 4 control points."
    const std::string expected = "Segment 1 starts at control point " + std::to_string(c.lastStart + 1) + ": its " +
                                 std::to_string(4 - c.lastStart) + " points run past the 4 control points.";
    EXPECT_EQ(expected, error);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SegmentStartTest,
                         testing::Values(SegmentCase{quillray::KindCurvesLinear, 2},
                                         SegmentCase{quillray::KindBSplineQuadratic, 1},
                                         SegmentCase{quillray::KindBSplineCubic, 0}, SegmentCase{14, 2}),
                         [](const auto& info) { return "Kind" + std::to_string(info.param.kind); });

// Buffer 1 of curves holds a colour per control point (as many as the points) or else one per
// segment; the compile refuses fewer than the segments, which the programs would read past.
struct CurveColourCase {
    const char* name;
    // At most 4, because the colours are read from kFourPoints.
    uint32_t colours;
    bool accepted;
};

class CurveColourTest : public BoundsApiTest, public testing::WithParamInterface<CurveColourCase> {};

TEST_P(CurveColourTest, TheCompileRefusesFewerColoursThanSegments) {
    const CurveColourCase& c = GetParam();
    const uint32_t curves = fourPointCurves(quillray::KindCurvesLinear, {1});
    ASSERT_NE(kNoGeometry, curves) << error;
    // Linear segments over four points can start at 0, 1 and 2. Three segments against four points
    // keep the two accepted colour counts, 4 and 3, apart.
    const uint32_t segments[] = {0, 1, 2};
    ASSERT_EQ(1u, ApiUploadGeometryBSplineIdx(id, curves, segments, 3, error)) << error;
    const uint32_t colourId = 1;
    const void* colours[] = {kFourPoints};
    ASSERT_EQ(1u, ApiUploadGeometryBuffers(id, curves, c.colours, &colourId, colours, 1, error)) << error;
    uint32_t result = 0;
    const std::string console = capturedStdout([&] { result = ApiCompile(id, error); });
    const std::string line = "Curves " + std::to_string(curves) + ": buffer 1 holds fewer colours than the 3 segments.";
    if (c.accepted) {
        // Looks for any mention of buffer 1, so a complaint with another wording fails an accepted
        // row as well.
        EXPECT_EQ(std::string::npos, console.find("buffer 1")) << console;
        return;
    }
    EXPECT_EQ(0u, result) << error;
    EXPECT_NE(std::string::npos, console.find(line)) << console;
}

INSTANTIATE_TEST_SUITE_P(Curves, CurveColourTest,
                         testing::Values(CurveColourCase{"OnePerPoint", 4, true},
                                         CurveColourCase{"OnePerSegment", 3, true},
                                         CurveColourCase{"FewerThanTheSegments", 2, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Null arrays --------------------------------------------------------------------------------

TEST_F(BoundsApiTest, UploadsRefuseAMissingArrayWithElements) {
    // Buffer 4 is not declared, yet the normals call below must name it: a missing array is
    // reported ahead of a missing declaration.
    const uint32_t geometry = mesh({0, 2, 3}, {12, 12, 12});
    const Float3 vertex{0, 0, 0};
    const uint32_t face[] = {0, 0, 0};
    capturedStdout([&] {
        EXPECT_EQ(0u, ApiUploadGeometryMeshFaces(id, geometry, nullptr, 3, face, 1, error));
        EXPECT_STREQ("Buffer 0: no data for 3 elements.", error);
        EXPECT_EQ(0u, ApiUploadGeometryMeshNormals(id, geometry, &vertex, 1, nullptr, 1, error));
        EXPECT_STREQ("Buffer 4: no data for 1 elements.", error);
        const uint32_t bufferId = 3;
        // The array of pointers itself is present here; it is its single entry that is null.
        const void* data = nullptr;
        EXPECT_EQ(0u, ApiUploadGeometryBuffers(id, geometry, 2, &bufferId, &data, 1, error));
        EXPECT_STREQ("Buffer 3: no data for 2 elements.", error);
    });
    // The count decides: a null array is accepted as long as it comes with 0 elements.
    EXPECT_EQ(1u, ApiUploadGeometryMeshFaces(id, geometry, nullptr, 0, nullptr, 0, error)) << "nothing to read";
}

}  // namespace
