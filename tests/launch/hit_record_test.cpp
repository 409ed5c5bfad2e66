// The whole way from the exported setters to what a hit program reads in its record.
#include "../api/api_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Sets up a scene through the exported functions, launches it once and checks that the hit program
// saw the same values. The probe raygen sends one ray per sample slot down the z axis, and the
// closest-hit program returns geometry id, kind, constant colour x and base colour y as payloads.
// The raygen stores these four as one pixel, which the host reads from the raw output buffer.
TEST(HitRecordTest, ProgramsSeeTheGeometryAndMaterialTheHostSet) {
    uint32_t id = 0;
    qr7test::capturedStdout([&] { id = qr7test::createTracer({}, nullptr, 8, 8); });
    ASSERT_NE(0u, id);
    char error[16384];
    // The probe derives its rays from the pixel position alone, so this camera pose does not
    // influence the image.
    const float eye[3] = {0.5f, 0.5f, 5}, target[3] = {0.5f, 0.5f, 0}, up[3] = {0, 1, 0};
    const uint32_t camera = ApiSetupCamera(id, "qr7test_record_probe.cu::__raygen__probe", eye, target, up, 35.0f,
                                           0, 0, 1, 0, 0, 1, 0, nullptr, 0);
    ASSERT_EQ(1u, ApiSetCurrentCamera(id, camera, error)) << error;
    ASSERT_EQ(1u, ApiSetMissProgram(id, "qr7test_record_probe.cu::__miss__probe", error)) << error;

    const char* float4Names[] = {"base_color"};
    const float float4Values[] = {0.25f, 0.5f, 0.75f, 1.0f};
    const uint32_t material = ApiSetupMaterial(id, "qr7test_record_probe.cu::__closesthit__record",
                                               "qr7test_record_probe.cu::__closesthit__record", nullptr, nullptr, 0,
                                               nullptr, nullptr, 0, nullptr, nullptr, 0, float4Names, float4Values, 1,
                                               nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, 0, error);
    ASSERT_NE(0u, material) << error;

    // Two parallelograms side by side at z = 0, each with a colour of its own: the second
    // geometry's instance must use the second pair of hit records.
    const uint32_t bufferIds[] = {0, 2, 3}, sizes[] = {12, 12, 12};
    const float u[3] = {0.5f, 0, 0}, v[3] = {0, 1, 0};
    // With u = 0.5 the first parallelogram spans x from 0 to 0.5 and the second from 0.5 to 1.
    const float corners[2][3] = {{0, 0, 0}, {0.5f, 0, 0}};
    const float colours[2] = {0.125f, 0.375f};
    uint32_t geometries[2];
    for (int g = 0; g < 2; ++g) {
        geometries[g] = ApiSetupPrimitivesGeometry(id, 7, "primitives.cu::__intersection__parallelogram", bufferIds,
                                                   sizes, 3, material, error);
        ASSERT_NE(0xFFFFFFFFu, geometries[g]) << error;
        const void* data[] = {corners[g], u, v};
        ASSERT_EQ(1u, ApiUploadGeometryBuffers(id, geometries[g], 1, bufferIds, data, 3, error)) << error;
        ASSERT_EQ(1u, ApiSetupConstColor(id, geometries[g], QR7Float3{colours[g], 1.0f, 1.0f}));
    }

    // The probe overwrites its slot instead of adding to it, so a single subframe keeps the
    // averaged output equal to the reported values.
    ASSERT_EQ(0u, ApiLaunch(id, 1, 10, error)) << error;
    void* pixels = nullptr;
    uint32_t bytes = 0;
    ASSERT_EQ(1u, ApiGetRawOutputBuffer(id, &pixels, &bytes, nullptr));
    const auto* image = static_cast<const float*>(pixels);
    for (size_t p = 0; p < 64; ++p) {
        // Pixel centres lie at (column + 0.5) / 8: column 3 is at 0.4375 on the first geometry,
        // column 4 at 0.5625 on the second.
        const int g = p % 8 < 4 ? 0 : 1;
        ASSERT_EQ(float(geometries[g]), image[4 * p]) << p;
        ASSERT_EQ(7.0f, image[4 * p + 1]) << p;
        ASSERT_EQ(colours[g], image[4 * p + 2]) << p;
        ASSERT_EQ(0.5f, image[4 * p + 3]) << p;
    }
    EXPECT_EQ(1u, ApiDestroyPathTracer(id, nullptr));
}

}  // namespace
