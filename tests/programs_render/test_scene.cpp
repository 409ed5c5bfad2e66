/*
 * Builds one path-tracer instance through the exported functions and wraps its setup, launch and
 * read-back in calls that work on vectors and return ids. The constructor creates the instance,
 * makes a pinhole camera current and sets the miss program; a test then makes a material, passes
 * its id to a geometry call, calls render() and reads pixels or whole images. The calls share the
 * instance id, and failed setup is reported through gtest expectations that print the error text
 * and let the test go on. pixelOf() and planePoint() recompute the view from the constants that
 * placed the camera, so they hold just for that camera.
 */
#include "test_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace qr7test {
namespace {

// Used both to set up the camera and to map pixels to the plane z = 0, so the two stay in step.
// Half the visible height at the origin is 5 · tan(17.5°), about 1.58.
constexpr float kEyeDistance = 5.0f;
constexpr float kFovDegrees = 35.0f;
// Geometry ids are checked against this value instead of 0, so a geometry id of 0 passes as valid.
constexpr uint32_t kNoGeometry = 0xFFFFFFFFu;

// Starts as an empty string, so streaming it after a call that wrote no message prints nothing.
// The conversion lets the object be passed directly as the error argument; the pointer is into the
// object, which therefore has to outlive the call.
struct ErrorText {
    char text[16384] = "";
    operator char*() { return text; }
};

// Copies a whole image out of the instance, so the result stays valid after later launches or the
// instance's end. The getter reports a size in bytes: 33 × 33 pixels of four floats are 17424
// bytes, hence 4356 floats. If the getter leaves its outputs untouched, the null pointer and zero
// size give an empty vector.
template <class T>
std::vector<T> copyOf(uint32_t (*get)(uint32_t, void**, uint32_t*, char*), uint32_t id) {
    void* pixels = nullptr;
    uint32_t bytes = 0;
    EXPECT_EQ(1u, get(id, &pixels, &bytes, nullptr));
    const auto* values = static_cast<const T*>(pixels);
    return std::vector<T>(values, values + bytes / sizeof(T));
}

}  // namespace

TestScene::TestScene(const SceneOptions& options) : m_options(options) {
    const char* float3Names[] = {"ambient_color", "bg_color"};
    // Same order as the names above. The call receives the address of the first float, so the two
    // colours have to lie in memory as six consecutive floats.
    const float3 float3Values[] = {options.ambient, options.background};
    ErrorText error;
    testing::internal::CaptureStdout();  // the device list
    m_id = ApiCreatePathTracer(options.width, options.height, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr,
                               nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, float3Names, &float3Values[0].x,
                               2, nullptr, 0, 0, error);
    testing::internal::GetCapturedStdout();
    EXPECT_NE(0u, m_id) << error.text;

    const float eye[3] = {0.0f, 0.0f, kEyeDistance}, target[3] = {0.0f, 0.0f, 0.0f}, up[3] = {0.0f, 1.0f, 0.0f};
    const uint32_t camera = ApiSetupCamera(m_id, "camera.cu::__raygen__pinhole", eye, target, up, kFovDegrees, 0.0f,
                                           0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0, nullptr, 0);
    // Setting up a camera does not select it; it has to be made current before the launch.
    EXPECT_EQ(1u, ApiSetCurrentCamera(m_id, camera, error)) << error.text;
    EXPECT_EQ(1u, ApiSetMissProgram(m_id, options.miss, error)) << error.text;
}

TestScene::~TestScene() {
    // An id of 0 means that creation failed, so there is nothing to destroy.
    if (m_id)
        ApiDestroyPathTracer(m_id, nullptr);
}

uint32_t TestScene::diffuse(float3 colour, float emission) { return material("diffuse", colour, emission); }

uint32_t TestScene::mirror(float3 colour) { return material("metal", colour, 0.0f); }

// A material of Quillray's image `image`.cu: its radiance and occlusion programs.
uint32_t TestScene::material(const char* image, float3 colour, float emission) {
    // For "diffuse" this gives "diffuse.cu::__closesthit__diffuse" and, below,
    // "diffuse.cu::__closesthit__occlusion".
    const std::string radiance = std::string(image) + ".cu::__closesthit__" + image;
    const std::string occlusion = std::string(image) + ".cu::__closesthit__occlusion";
    const char* floatNames[] = {"light_emission"};
    const char* float3Names[] = {"base_color"};
    ErrorText error;
    const uint32_t material =
        ApiSetupMaterial(m_id, radiance.c_str(), occlusion.c_str(), nullptr, nullptr, 0, floatNames, &emission, 1,
                         float3Names, &colour.x, 1, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                         0, error);
    EXPECT_NE(0u, material) << error.text;
    return material;
}

// Declares the buffers first, then uploads their contents under the geometry id that the
// declaration returned. The descriptions are split into parallel arrays because the exported calls
// take ids, sizes and pointers separately. `count` applies to the whole upload, so each buffer
// must hold at least that many elements.
uint32_t TestScene::primitives(uint32_t kind, const char* intersection, uint32_t material,
                               const std::vector<GeometryBuffer>& buffers, uint32_t count) {
    std::vector<uint32_t> ids, sizes;
    std::vector<const void*> data;
    for (const GeometryBuffer& buffer : buffers) {
        ids.push_back(buffer.id);
        sizes.push_back(buffer.elementSize);
        data.push_back(buffer.data);
    }
    const auto n = static_cast<uint32_t>(buffers.size());
    ErrorText error;
    const uint32_t geometry =
        ApiSetupPrimitivesGeometry(m_id, kind, intersection, ids.data(), sizes.data(), n, material, error);
    EXPECT_NE(kNoGeometry, geometry) << error.text;
    EXPECT_EQ(1u, ApiUploadGeometryBuffers(m_id, geometry, count, ids.data(), data.data(), n, error)) << error.text;
    return geometry;
}

// The number of colours is uploaded as the element count of buffer 1 and may differ from that of
// the other buffers, as with one colour per triangle. With no colours, the callers have not
// declared buffer 1, so nothing may be uploaded to it.
void TestScene::uploadColours(uint32_t geometry, const std::vector<float3>& colours) {
    if (colours.empty())
        return;
    const uint32_t ids[] = {1};
    const void* data[] = {colours.data()};
    ErrorText error;
    EXPECT_EQ(1u, ApiUploadGeometryBuffers(m_id, geometry, static_cast<uint32_t>(colours.size()), ids, data, 1, error))
        << error.text;
}

uint32_t TestScene::mesh(uint32_t material, const std::vector<float3>& vertices, const std::vector<uint32_t>& faces,
                         const std::vector<float3>& colours) {
    // Buffer 1, the colours, comes last so that passing a count of 2 instead of 3 leaves it out.
    const uint32_t ids[] = {0, 2, 1}, sizes[] = {sizeof(float3), 3 * sizeof(uint32_t), sizeof(float3)};
    ErrorText error;
    const uint32_t geometry =
        ApiSetupTrianglesGeometry(m_id, quillray::KindMesh, ids, sizes, colours.empty() ? 2 : 3, material, error);
    EXPECT_NE(kNoGeometry, geometry) << error.text;
    // `faces` is a flat list with three vertex indices per triangle: 6 indices make 2 triangles.
    EXPECT_EQ(1u, ApiUploadGeometryMeshFaces(m_id, geometry, vertices.data(), static_cast<uint32_t>(vertices.size()),
                                             faces.data(), static_cast<uint32_t>(faces.size() / 3), error))
        << error.text;
    uploadColours(geometry, colours);
    return geometry;
}

uint32_t TestScene::curves(uint32_t kind, uint32_t material, const std::vector<float3>& points,
                           const std::vector<float>& widths, const std::vector<uint32_t>& segments,
                           const std::vector<float3>& colours) {
    // Points, segment indices, widths, then colours; the optional colours are last so that a count
    // of 3 drops them.
    const uint32_t ids[] = {0, 2, 4, 1}, sizes[] = {sizeof(float3), sizeof(uint32_t), sizeof(float), sizeof(float3)};
    ErrorText error;
    const uint32_t geometry = ApiSetupBSplinesGeometry(m_id, kind, ids, sizes, colours.empty() ? 3 : 4, material, error);
    EXPECT_NE(kNoGeometry, geometry) << error.text;
    // Points and widths share one upload, so `widths` needs an entry for each point. The segment
    // indices have a count of their own and go up separately below.
    const uint32_t pointIds[] = {0, 4};
    const void* pointData[] = {points.data(), widths.data()};
    EXPECT_EQ(1u, ApiUploadGeometryBuffers(m_id, geometry, static_cast<uint32_t>(points.size()), pointIds, pointData,
                                           2, error))
        << error.text;
    EXPECT_EQ(1u, ApiUploadGeometryBSplineIdx(m_id, geometry, segments.data(), static_cast<uint32_t>(segments.size()),
                                              error))
        << error.text;
    uploadColours(geometry, colours);
    return geometry;
}

void TestScene::lights(const std::vector<quillray::LightData>& lights) {
    EXPECT_EQ(1u, ApiSetupLights(m_id, lights.data(), static_cast<uint32_t>(lights.size())));
}

// Launches again while the status is 0 and returns once it is 1. Printed output is captured on
// each pass and shown just when the status is something else.
void TestScene::render(uint32_t samples, uint32_t subframes) {
    for (;;) {
        ErrorText error;
        testing::internal::CaptureStdout();
        const uint32_t status = ApiLaunch(m_id, subframes, samples, error);
        const std::string output = testing::internal::GetCapturedStdout();
        // A failed assertion returns from this void function, which also ends the loop on an error
        // status.
        ASSERT_TRUE(status == 0 || status == 1) << "status " << status << ": " << error.text << output;
        if (status == 1)
            return;
    }
}

// Maps the visible range -halfWidth..halfWidth to 0..width and flips y, since rows count from the
// top. At 33 × 33 the origin gives 16.5 in both directions, truncated to pixel (16, 16). The point
// has to lie inside the view: x = halfWidth already gives column 33, one past the last.
TestScene::Pixel TestScene::pixelOf(float x, float y) const {
    const float halfHeight = kEyeDistance * std::tan(kFovDegrees * 0.5f * std::numbers::pi_v<float> / 180.0f);
    const float halfWidth = halfHeight * static_cast<float>(m_options.width) / static_cast<float>(m_options.height);
    const float column = (x / halfWidth + 1.0f) * 0.5f * static_cast<float>(m_options.width);
    const float row = (1.0f - y / halfHeight) * 0.5f * static_cast<float>(m_options.height);
    return {static_cast<uint32_t>(column), static_cast<uint32_t>(row)};
}

// Inverse of pixelOf() for pixel centres, which is why 0.5 is added. At width 33, column 16 gives
// 16.5 / 33 = 0.5 and so x = 0; row 0 gives a positive y.
std::pair<float, float> TestScene::planePoint(Pixel pixel) const {
    const float halfHeight = kEyeDistance * std::tan(kFovDegrees * 0.5f * std::numbers::pi_v<float> / 180.0f);
    const float halfWidth = halfHeight * static_cast<float>(m_options.width) / static_cast<float>(m_options.height);
    const float column = (static_cast<float>(pixel.x) + 0.5f) / static_cast<float>(m_options.width);
    const float row = (static_cast<float>(pixel.y) + 0.5f) / static_cast<float>(m_options.height);
    return {(2.0f * column - 1.0f) * halfWidth, (1.0f - 2.0f * row) * halfHeight};
}

// Copies the full image for one pixel, so loops over many pixels do better with one rawImage()
// call. Pixels are stored row by row with four floats each: at width 33, pixel (2, 1) starts at
// (33 + 2) · 4 = 140. The pixel must lie inside the image.
float4 TestScene::colour(Pixel pixel) const {
    const std::vector<float> image = rawImage();
    const size_t at = (static_cast<size_t>(pixel.y) * m_options.width + pixel.x) * 4;
    return {image[at], image[at + 1], image[at + 2], image[at + 3]};
}

// The four values are taken in the field order of Pick. The status is not checked; entries that
// the call does not write stay 0.
Pick TestScene::pick(Pixel pixel) const {
    uint32_t out[4] = {};
    ApiReadGeomIdAtPoint(m_id, pixel.x, pixel.y, out);
    return {out[0], out[1], out[2], out[3]};
}

float4 TestScene::hitPosition(Pixel pixel) const {
    float out[4] = {};
    ApiReadHitPosAtPoint(m_id, pixel.x, pixel.y, out);
    return {out[0], out[1], out[2], out[3]};
}

std::vector<float> TestScene::rawImage() const { return copyOf<float>(ApiGetRawOutputBuffer, m_id); }
std::vector<uint64_t> TestScene::idImage() const { return copyOf<uint64_t>(ApiGetIdBuffer, m_id); }
std::vector<float> TestScene::hitPositions() const { return copyOf<float>(ApiGetHitPosBuffer, m_id); }
std::vector<float> TestScene::albedoImage() const { return copyOf<float>(ApiGetAlbedoBuffer, m_id); }

}  // namespace qr7test
